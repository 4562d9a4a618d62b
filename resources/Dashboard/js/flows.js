// The ways in and the account actions: GMX sign-in with the mailed code,
// IMAP connection, Apple Mail accounts, file import, and the accounts view
// with "Passwort merken", sign-out and removal (behind a confirmation).
// A typed password stays in its field while the sign-in may still succeed
// (after a network or server error it can be sent again); a refused login
// and the closing of the dialog clear it. It is kept nowhere else.
(function (root) {
  'use strict';

  var QH = root.QH;
  var el = QH.dom.el;
  var W = QH.wording;
  var app = null;
  var fieldError = QH.forms.fieldError, clearFieldErrors = QH.forms.clearFieldErrors;
  var showPassword = QH.forms.showPassword, missingPassword = QH.forms.missingPassword;

  function $(id) { return document.getElementById(id); }

  function showError(scope, code) {
    var p = scope.querySelector('.form-error');
    p.textContent = code ? W.codeText(code) : '';
    p.hidden = !code;
  }

  function onMac() { return root.QuellhafenPlatform === 'macos'; }

  // Codes that mean the server refused the password: only then is the
  // typed password wrong and cleared.
  var REFUSED = ['imap_login', 'app_password', 'imap_password', 'smtp_auth'];

  function openDialog(dialog) {
    Array.prototype.forEach.call(dialog.querySelectorAll('.form-error'), function (p) { p.hidden = true; });
    clearFieldErrors(dialog);
    Array.prototype.forEach.call(dialog.querySelectorAll('.pw-toggle'), function (b) { showPassword(b, false); });
    if (!dialog.open) dialog.showModal();
  }

  function help(name, button) {
    QH.dom.whileBusy(button, app.bridge.request('open_help', { name: name })).then(function (res) {
      if (!res.ok) QH.dom.toast('Die Hilfe konnte nicht geöffnet werden. ' + W.codeText(res.code), { error: true });
    });
  }

  // After a sign-in: the account is connected; offer to keep the password.
  function connected(account) {
    var text = (account.email || account.label) + ' ist verbunden.';
    if (account.sessionOnly && (account.provider === 'gmx' || account.provider === 'imap')) {
      QH.dom.toast(text + ' Das Passwort gilt nur bis zum Beenden.', { action: { label: 'Passwort merken',
        run: function () { remember(account, null); } } });
    } else {
      QH.dom.toast(text);
    }
  }

  function remember(account, button) {
    return QH.dom.whileBusy(button, app.bridge.request('remember', { id: account.id })).then(function (res) {
      QH.dom.toast(res.ok ? 'Das Passwort ist im Schlüsselbund gesichert.'
        : 'Das Passwort wurde nicht gesichert. ' + W.codeText(res.code), { error: !res.ok });
    });
  }

  // --- GMX -----------------------------------------------------------------

  var challenge = null;
  var resendTimer = null;

  function gmxStep(confirming) {
    $('gmx-start').hidden = confirming;
    $('gmx-confirm').hidden = !confirming;
    showError($('gmx-start'), null);
    showError($('gmx-confirm'), null);
    (confirming ? $('gmx-code') : $('gmx-email').value ? $('gmx-password') : $('gmx-email')).focus();
  }

  function resendTick() {
    var button = $('gmx-resend');
    if (button.getAttribute('aria-busy')) return;
    var left = challenge ? Math.ceil((Date.parse(challenge.resendAt) - Date.now()) / 1000) : 0;
    button.disabled = left > 0;
    button.textContent = left > 0 ? 'Neuen Code senden (' + left + ' s)' : 'Neuen Code senden';
    if (left <= 0 && resendTimer) { clearInterval(resendTimer); resendTimer = null; }
  }

  function takeChallenge(view) {
    challenge = view;
    var until = new Date(view.expires);
    $('gmx-sent').textContent = 'Wir haben einen sechsstelligen Code an ' + view.address + ' geschickt. Er gilt bis ' +
      until.toLocaleTimeString('de-DE', { hour: '2-digit', minute: '2-digit' }) + ' Uhr.';
    if (resendTimer) clearInterval(resendTimer);
    resendTimer = setInterval(resendTick, 1000);
    resendTick();
  }

  // A stored account whose password is in the keychain signs in again
  // without typing it.
  function keychainHint(input, account) {
    input.placeholder = account && !account.sessionOnly ? 'Leer lassen für das gemerkte Passwort' : '';
  }

  function openGmx(email, account) {
    challenge = null;
    $('gmx-email').value = email || '';
    $('gmx-password').value = '';
    keychainHint($('gmx-password'), account);
    $('gmx-code').value = '';
    openDialog($('gmx-dialog'));
    gmxStep(false);
  }

  function gmxStart(ev) {
    ev.preventDefault();
    var form = $('gmx-start');
    var email = $('gmx-email').value.trim();
    var password = $('gmx-password').value;
    showError(form, null);
    clearFieldErrors(form);
    if (!email) { fieldError($('gmx-email'), 'Bitte gib deine GMX-Adresse ein.'); $('gmx-email').focus(); return; }
    if (missingPassword($('gmx-password'))) {
      fieldError($('gmx-password'), 'Bitte gib dein Passwort ein.');
      $('gmx-password').focus();
      return;
    }
    QH.dom.whileBusy(form.querySelector('[type=submit]'), app.bridge.request('code_start',
      { email: email, password: password })).then(function (res) {
      password = null;
      if (!res.ok) {
        if (res.code === 'address') {
          gmxAddressHint(W.codeText('address'));
          $('gmx-email').focus();
        } else if (REFUSED.indexOf(res.code) >= 0) {
          $('gmx-password').value = '';
          fieldError($('gmx-password'), W.codeText(res.code));
          $('gmx-password').focus();
        } else {
          showError(form, res.code);
        }
        return;
      }
      $('gmx-password').value = '';
      takeChallenge(res.data);
      $('gmx-code').value = '';
      gmxStep(true);
    });
  }

  function gmxConfirm(ev) {
    ev.preventDefault();
    var form = $('gmx-confirm');
    if (!challenge) return;
    var code = $('gmx-code').value.trim();
    showError(form, null);
    clearFieldErrors(form);
    if (!code) { fieldError($('gmx-code'), 'Bitte gib den Code aus der E-Mail ein.'); $('gmx-code').focus(); return; }
    QH.dom.whileBusy(form.querySelector('[type=submit]'), app.bridge.request('code_confirm',
      { email: challenge.address, token: challenge.token, code: code })).then(function (res) {
      if (!res.ok) {
        showError(form, res.code);
        $('gmx-code').select();
        return;
      }
      challenge = null;
      $('gmx-dialog').close();
      connected(res.data);
    });
  }

  function gmxResend() {
    var form = $('gmx-confirm');
    if (!challenge) return;
    showError(form, null);
    var button = $('gmx-resend');
    QH.dom.whileBusy(button, app.bridge.request('code_resend',
      { email: challenge.address, token: challenge.token })).then(function (res) {
      if (res.ok) {
        takeChallenge(res.data);
        QH.dom.toast('Ein neuer Code ist unterwegs.');
      } else {
        showError(form, res.code);
        resendTick();
      }
    });
  }

  // A non-GMX address in the GMX form: offer the IMAP form instead.
  function gmxAddressHint(text) {
    var email = $('gmx-email').value.trim();
    var s = QH.providers.suggest(email);
    fieldError($('gmx-email'), text, s && s.way === 'imap' ? { label: 'Als IMAP-Konto verbinden', run: function () {
      $('gmx-dialog').close();
      openImap(null, { email: email, preset: s.preset });
    } } : null);
  }

  // --- IMAP ----------------------------------------------------------------

  function fillPresets(selected) {
    var select = $('imap-preset');
    QH.dom.clear(select);
    app.view().presets.forEach(function (p) {
      select.appendChild(el('option', { value: p.id, text: p.label + ' (' + p.server + ')' }));
    });
    select.appendChild(el('option', { value: '', text: 'Anderer Anbieter: Server und Port eingeben' }));
    select.value = selected === undefined ? (select.options[0] ? select.options[0].value : '') : selected;
    $('imap-server-row').hidden = select.value !== '';
  }

  // account: an account to sign in again; start: {email, preset} suggested
  // from an address.
  function openImap(account, start) {
    var a = account || {};
    fillPresets(account ? a.imapPreset || '' : start ? start.preset : undefined);
    if (start) a = { email: start.email };
    $('imap-server').value = a.imapPreset ? '' : a.imapServer || '';
    $('imap-port').value = a.imapPort && !a.imapPreset ? String(a.imapPort) : '993';
    $('imap-email').value = a.email || '';
    $('imap-username').value = a.imapUsername && a.imapUsername !== a.email ? a.imapUsername : '';
    $('imap-password').value = '';
    keychainHint($('imap-password'), account);
    openDialog($('imap-dialog'));
    (a.email ? $('imap-password') : $('imap-preset')).focus();
  }

  // The address names its provider: choose its preset, or point a GMX
  // address to the GMX way.
  function imapAddressChanged() {
    var email = $('imap-email').value.trim();
    var s = QH.providers.suggest(email);
    if (s && s.way === 'gmx') {
      fieldError($('imap-email'), 'GMX-Adressen verbindest du über den GMX-Weg mit Code.', { label: 'Zum GMX-Weg',
        run: function () { $('imap-dialog').close(); openGmx(email); } });
      return;
    }
    if ($('imap-email').getAttribute('aria-invalid')) fieldError($('imap-email'), '');
    var select = $('imap-preset');
    if (s && s.preset && select.querySelector('option[value="' + s.preset + '"]') && select.value !== s.preset) {
      select.value = s.preset;
      $('imap-server-row').hidden = true;
    }
  }

  function imapConnect(ev) {
    ev.preventDefault();
    var form = $('imap-form');
    var preset = $('imap-preset').value;
    var args = { email: $('imap-email').value.trim(), username: $('imap-username').value.trim(),
      password: $('imap-password').value };
    showError(form, null);
    clearFieldErrors(form);
    var missing = null;
    if (!preset) {
      args.server = $('imap-server').value.trim();
      args.port = QH.providers.portOf($('imap-port').value);
      if (args.port === null) missing = ['imap-port', 'Der Port ist eine Zahl von 1 bis 65535, meist 993.'];
      if (!args.server) missing = ['imap-server', 'Bitte gib den IMAP-Server ein, zum Beispiel imap.example.org.'];
    } else {
      args.preset = preset;
    }
    if (!missing && missingPassword($('imap-password'))) missing = ['imap-password', 'Bitte gib dein Passwort ein.'];
    if (!args.email) missing = ['imap-email', 'Bitte gib deine E-Mail-Adresse ein.'];
    if (missing) { fieldError($(missing[0]), missing[1]); $(missing[0]).focus(); return; }
    var server = args.server;
    QH.dom.whileBusy(form.querySelector('[type=submit]'), app.bridge.request('imap_connect', args)).then(function (res) {
      args = null;
      if (!res.ok) {
        var field = null, text = W.codeText(res.code);
        if (res.code === 'imap_address') field = 'imap-email';
        else if (res.code === 'imap_server') field = preset ? 'imap-preset' : 'imap-server';
        else if (res.code === 'network' && !preset) {
          field = 'imap-server';
          text = 'Den Server „' + server + '“ erreicht Quellhafen nicht. Prüfe den Servernamen und den Port.';
        } else if (REFUSED.indexOf(res.code) >= 0) {
          field = 'imap-password';
          $('imap-password').value = '';
        }
        if (field) { fieldError($(field), text); $(field).focus(); } else showError(form, res.code);
        return;
      }
      $('imap-dialog').close();
      connected(res.data);
    });
  }

  // --- Apple Mail ----------------------------------------------------------

  function appleList() {
    var form = $('apple-form');
    var list = $('apple-list');
    var submit = form.querySelector('[type=submit]');
    submit.disabled = true;
    list.hidden = true;
    showError(form, null);
    $('apple-status').textContent = 'Konten werden aus Apple Mail gelesen …';
    QH.dom.whileBusy($('apple-reload'), app.bridge.request('apple_accounts')).then(function (res) {
      Array.prototype.slice.call(list.querySelectorAll('label')).forEach(function (n) { list.removeChild(n); });
      if (!res.ok) {
        $('apple-status').textContent = 'Die Konten konnten nicht gelesen werden.';
        showError(form, res.code);
        return;
      }
      var accounts = Array.isArray(res.data) ? res.data : [];
      $('apple-status').textContent = accounts.length ? 'Wähle das Konto, das Quellhafen lesen soll.'
        : 'In Apple Mail ist kein Konto eingerichtet.';
      accounts.forEach(function (a, i) {
        var radio = el('input', { type: 'radio', name: 'apple', value: a.id });
        radio.addEventListener('change', function () { submit.disabled = false; });
        if (i === 0) { radio.checked = true; submit.disabled = false; }
        list.appendChild(el('label', { class: 'choice' }, [radio,
          el('span', { class: 'choice-text' }, [el('strong', { text: a.label }), el('span', { text: a.email })])]));
      });
      list.hidden = !accounts.length;
      if (accounts.length) list.querySelector('input:checked').focus();
    });
  }

  function openApple() {
    openDialog($('apple-dialog'));
    appleList();
  }

  function appleAttach(ev) {
    ev.preventDefault();
    var form = $('apple-form');
    var chosen = form.querySelector('input[name=apple]:checked');
    if (!chosen) return;
    showError(form, null);
    QH.dom.whileBusy(form.querySelector('[type=submit]'), app.bridge.request('apple_attach', { id: chosen.value }))
      .then(function (res) {
        if (!res.ok) { showError(form, res.code); return; }
        $('apple-dialog').close();
        connected(res.data);
      });
  }

  // --- Import --------------------------------------------------------------

  // One import at a time: the shell shows one panel (or takes one drop).
  var importing = null;
  function importFiles(button) {
    if (importing) return importing;
    importing = QH.dom.whileBusy(button || $('import-btn'), app.bridge.request('file_import')).then(function (res) {
      importing = null;
      if (res.ok && res.data && res.data.cancelled) return;
      if (res.ok) {
        var report = W.importReport(res.data);
        QH.dom.toast(report.text, { lines: report.lines, sticky: report.sticky, group: 'import' });
      } else {
        QH.dom.toast('Der Import ist fehlgeschlagen. ' + W.codeText(res.code), { error: true, group: 'import' });
      }
    });
    return importing;
  }

  // --- The four ways in ----------------------------------------------------

  var WAYS = [
    { key: 'gmx', title: 'GMX-Konto', text: 'Mit Adresse und Passwort, bestätigt durch einen Code per E-Mail.',
      run: function () { openGmx(''); } },
    { key: 'imap', title: 'Anderes Konto (IMAP)', text: 'WEB.DE, iCloud, Yahoo, mailbox.org, Telekom oder ein eigener Server.',
      run: function () { openImap(null); } },
    { key: 'apple', title: 'Apple Mail', text: 'Ein Konto wählen, das in Apple Mail eingerichtet ist.',
      run: function () { openApple(); }, mac: true },
    { key: 'import', title: 'Dateien importieren', text: '.eml-, .emlx- und .mbox-Dateien einmalig auswerten.',
      run: function (button) { importFiles(button); } }
  ];

  function fillWays(container, before) {
    QH.dom.clear(container);
    WAYS.forEach(function (w) {
      if (w.mac && !onMac()) return;
      var button = el('button', { type: 'button', class: 'way way-' + w.key, 'data-way': w.key }, [
        el('span', { class: 'way-icon', 'aria-hidden': 'true' }),
        el('span', { class: 'way-title', text: w.title }), el('span', { class: 'way-text', text: w.text })]);
      button.addEventListener('click', function () { if (before) before(); w.run(button); });
      container.appendChild(button);
    });
  }

  // --- Confirmation ----------------------------------------------------------

  function confirmAction(opts) {
    var dialog = $('confirm-dialog');
    $('confirm-title').textContent = opts.title;
    $('confirm-text').textContent = opts.text;
    var old = $('confirm-ok');
    var ok = old.cloneNode(false);
    ok.textContent = opts.ok;
    old.parentNode.replaceChild(ok, old);
    ok.addEventListener('click', function () {
      showError(dialog, null);
      QH.dom.whileBusy(ok, opts.run()).then(function (res) {
        if (res.ok) { dialog.close(); if (opts.done) opts.done(res); } else showError(dialog, res.code);
      });
    });
    openDialog(dialog);
    dialog.querySelector('[data-close]').focus();
  }

  // --- Accounts view ---------------------------------------------------------

  function reconnect(a) {
    if (a.provider === 'gmx') openGmx(a.email, a);
    else if (a.provider === 'imap') openImap(a);
    else if (onMac()) openApple();
  }

  function accountCard(a, now) {
    var state = W.accountState(a);
    var name = a.email || a.label;
    var actions = el('div', { class: 'card-actions' });
    function action(label, cls, run) {
      var b = el('button', { type: 'button', class: 'btn small' + (cls ? ' ' + cls : ''), text: label,
        'aria-label': label + ': ' + name });
      b.addEventListener('click', function () { run(b); });
      actions.appendChild(b);
    }
    if (a.active && a.sessionOnly && (a.provider === 'gmx' || a.provider === 'imap')) {
      action('Passwort merken', 'primary', function (b) { remember(a, b); });
    }
    if ((!a.active || a.error) && (a.provider !== 'apple' || onMac())) action('Erneut anmelden', a.active ? '' : 'primary', function () { reconnect(a); });
    if (a.active) {
      action('Abmelden', '', function () {
        confirmAction({ title: name + ' abmelden?', ok: 'Abmelden',
          text: 'Das Konto wird nicht mehr aktualisiert und seine Nachrichten werden ausgeblendet, bis du dich wieder anmeldest. Ein gemerktes Passwort bleibt im Schlüsselbund.',
          run: function () { return app.bridge.request('sign_out', { id: a.id }); } });
      });
    }
    action('Entfernen', 'danger-text', function () {
      confirmAction({ title: name + ' entfernen?', ok: 'Entfernen',
        text: 'Das Konto und alle seine ausgewerteten Nachrichten werden aus Quellhafen gelöscht; ein gemerktes Passwort wird aus dem Schlüsselbund entfernt. Die Nachrichten im Postfach selbst bleiben unberührt.',
        run: function () { return app.bridge.request('remove_account', { id: a.id }); } });
    });
    var body = [
      el('div', { class: 'card-head' }, [el('h3', { text: name }),
        el('span', { class: 'provider', text: a.label && a.label !== name ? a.label : W.providerLabel(a.provider) })]),
      el('p', { class: 'acc-state tone-' + state.tone }, [el('span', { class: 'dot tone-' + state.tone, 'aria-hidden': 'true' }),
        state.text])
    ];
    if (a.active) body.push(el('p', { class: 'acc-sub', text: QH.dates.lastSyncText(a.last, now) }));
    if (a.limited) body.push(el('p', { class: 'acc-sub', text: W.LIMITED_TEXT }));
    body.push(actions);
    return el('article', { class: 'account-card', 'data-account': a.id }, body);
  }

  // The imported messages as one block, removable as a whole.
  function importsCard(view) {
    var total = view.records.filter(function (r) { return r.account === QH.model.IMPORT_ACCOUNT; }).length;
    var open = view.counts.account[QH.model.IMPORT_ACCOUNT] || 0;
    var remove = el('button', { type: 'button', class: 'btn small danger-text', text: 'Importierte entfernen',
      'aria-label': 'Alle importierten Nachrichten entfernen' });
    remove.addEventListener('click', function () {
      confirmAction({ title: 'Importierte Nachrichten entfernen?', ok: 'Entfernen',
        text: W.count(total, 'importierte Nachricht wird', 'importierte Nachrichten werden') +
          ' aus Quellhafen gelöscht, erledigte eingeschlossen. Die Dateien selbst bleiben, wo sie sind; ' +
          'Nachrichten deiner Konten bleiben unberührt.',
        run: function () { return app.bridge.request('import_remove'); },
        done: function (res) {
          var n = res.data && typeof res.data.removed === 'number' ? res.data.removed : total;
          QH.dom.toast(W.count(n, 'importierte Nachricht', 'importierte Nachrichten') + ' entfernt.');
        } });
    });
    return el('article', { class: 'account-card imports-card', 'data-account': QH.model.IMPORT_ACCOUNT }, [
      el('div', { class: 'card-head' }, [el('h3', { text: 'Importierte Dateien' }),
        el('span', { class: 'provider', text: 'Dateien' })]),
      el('p', { class: 'acc-sub', text: W.count(total, 'Nachricht', 'Nachrichten') + ', davon ' + open + ' unerledigt.' }),
      el('div', { class: 'card-actions' }, [remove])
    ]);
  }

  function renderAccounts(container, view, now) {
    var focusedKey = null;
    if (container.contains(document.activeElement)) {
      var card = document.activeElement.closest('[data-account]');
      focusedKey = card ? [card.getAttribute('data-account'), document.activeElement.textContent] : null;
    }
    var focusedRule = QH.settings.capture(container);
    QH.dom.clear(container);
    if (view.accounts.length) {
      container.appendChild(el('div', { class: 'cards' }, view.accounts.map(function (a) { return accountCard(a, now); })));
    } else {
      container.appendChild(el('p', { class: 'list-empty', text: 'Noch kein Konto verbunden.' }));
    }
    if (view.hasImports) container.appendChild(importsCard(view));
    QH.settings.render(container, view, focusedRule);
    container.appendChild(el('h2', { class: 'section-title', text: 'Konto hinzufügen' }));
    var ways = el('div', { class: 'ways' });
    fillWays(ways);
    container.appendChild(ways);
    if (focusedKey) {
      var again = Array.prototype.filter.call(container.querySelectorAll('[data-account="' + focusedKey[0] + '"] button'),
        function (b) { return b.textContent === focusedKey[1]; })[0];
      if (again) again.focus();
    }
  }

  // --- Wiring ------------------------------------------------------------------

  function init(appApi) {
    app = appApi;
    Array.prototype.forEach.call(document.querySelectorAll('dialog'), function (d) {
      d.addEventListener('click', function (ev) {
        var t = ev.target;
        if (t.closest('[data-close]')) d.close();
        var h = t.closest('[data-help]');
        if (h) help(h.getAttribute('data-help'), h);
      });
    });
    $('gmx-start').addEventListener('submit', gmxStart);
    $('gmx-confirm').addEventListener('submit', gmxConfirm);
    $('gmx-resend').addEventListener('click', gmxResend);
    $('gmx-dialog').addEventListener('close', function () {
      $('gmx-password').value = '';
      if (resendTimer) { clearInterval(resendTimer); resendTimer = null; }
    });
    $('imap-dialog').addEventListener('close', function () { $('imap-password').value = ''; });
    $('imap-preset').addEventListener('change', function () {
      $('imap-server-row').hidden = $('imap-preset').value !== '';
    });
    $('imap-form').addEventListener('submit', imapConnect);
    $('imap-email').addEventListener('change', imapAddressChanged);
    $('gmx-email').addEventListener('change', function () {
      var s = QH.providers.suggest($('gmx-email').value);
      if (s && s.way === 'imap') gmxAddressHint('Das ist keine GMX-Adresse.');
      else if ($('gmx-email').getAttribute('aria-invalid')) fieldError($('gmx-email'), '');
    });
    Array.prototype.forEach.call(document.querySelectorAll('.pw-toggle'), function (b) {
      b.addEventListener('click', function () { showPassword(b, b.getAttribute('aria-pressed') !== 'true'); });
    });
    $('add-form').addEventListener('submit', function (ev) {
      ev.preventDefault();
      var email = $('add-email').value.trim();
      var s = QH.providers.suggest(email);
      if (!s) {
        fieldError($('add-email'), email ? 'Das sieht nicht wie eine E-Mail-Adresse aus.' : 'Bitte gib deine E-Mail-Adresse ein.');
        $('add-email').focus();
        return;
      }
      $('add-dialog').close();
      if (s.way === 'gmx') openGmx(email);
      else openImap(null, { email: email, preset: s.preset });
    });
    $('apple-form').addEventListener('submit', appleAttach);
    $('apple-reload').addEventListener('click', appleList);
    fillWays($('welcome-ways'));
    fillWays($('add-ways'), function () { $('add-dialog').close(); });
    var keys = $('help-keys');
    QH.keys.HELP.forEach(function (k) {
      keys.appendChild(el('div', { class: 'key-row' }, [el('dt', null, [el('kbd', { text: k[0] })]), el('dd', { text: k[1] })]));
    });
    var statuses = $('help-statuses');
    W.STATUSES.forEach(function (st) {
      statuses.appendChild(el('div', { class: 'key-row' }, [el('dt', null, [el('span', { class: 'chip status status-' + st.key,
        text: st.label })]), el('dd', { text: st.hint })]));
    });
  }

  QH.flows = {
    init: init,
    openAdd: function () { $('add-email').value = ''; openDialog($('add-dialog')); $('add-email').focus(); },
    openHelp: function () { openDialog($('help-dialog')); }, renderAccounts: renderAccounts, importFiles: importFiles
  };
})(this);
