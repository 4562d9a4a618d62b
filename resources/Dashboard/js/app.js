// The dashboard controller: asks for state after "ready" and every
// "changed", shows the views, applies done and area changes with undo, runs
// the keyboard shortcuts, and reports syncing, storage errors and the end of
// the core.
(function (root) {
  'use strict';

  if (root.QUELLHAFEN_APP !== true) return; // outside the application only the notice shows

  var QH = root.QH;
  var W = QH.wording;
  var el = QH.dom.el;
  function $(id) { return document.getElementById(id); }

  $('outside').hidden = true;
  $('app').hidden = false;
  // The shell names its platform; the style sheet shows Mac-only parts by it.
  document.documentElement.setAttribute('data-platform', root.QuellhafenPlatform === 'macos' ? 'macos' : 'other');

  var handler = root.webkit && root.webkit.messageHandlers && root.webkit.messageHandlers.quellhafen;
  var bridge = QH.bridge.createBridge(function (message) { handler.postMessage(message); });
  // Without the native shell (a plain browser) nothing that the shell
  // answers itself is offered: the original, calendar files.
  var hasShell = !!(handler && typeof handler.postMessage === 'function');
  document.documentElement.setAttribute('data-shell', hasShell ? 'native' : 'none');
  root.Quellhafen = { receive: bridge.receive };

  var snapshot = null;
  var view = QH.model.buildView(null);
  var loaded = false;
  var current = 'all';
  var query = '';
  var syncing = false;
  var stopped = null;
  var undo = QH.undo.createUndoStack();
  // Whether the next state should be checked for accounts that failed:
  // after each pass, and at the first state (its pass may have ended before
  // the page was there to see it).
  var passEnded = true;
  var keys = QH.keys.createKeyInterpreter();
  var list = QH.list.createList($('list'), $('main'), { done: function (id, v) { edit(id, 'done', v); },
    area: function (id, a) { edit(id, 'area', a); },
    senderRule: function (id, a) { rememberSender(id, a); },
    original: function (id, button) { showOriginal(id, button); },
    calendar: function (id, button) { calendarSave([id], button); } });

  // --- State -------------------------------------------------------------------

  // Edits not yet visible in a state reply: the core runs requests
  // concurrently, so only a state asked for after an edit's reply surely
  // holds it. Until then the edit is laid over every snapshot.
  var overlays = new Map(); // 'id|field' -> {id, field, value, settledAfter}
  var stateSeq = 0;

  // Records of a state reply are shared with later replies (an unchanged
  // record comes back as the same frozen object), so an edit is laid over a
  // copy that takes the record's place.
  function overlay(records) {
    if (!overlays.size) return;
    for (var i = 0; i < records.length; i++) {
      var r = records[i];
      ['done', 'area'].forEach(function (field) {
        var o = overlays.get(r.id + '|' + field);
        if (o) r = withField(r, field, o.value);
      });
      records[i] = r;
    }
  }

  var stateRunning = false, stateAgain = false;
  function refresh() {
    if (stateRunning) { stateAgain = true; return; }
    stateRunning = true;
    var seq = ++stateSeq;
    bridge.request('state').then(function (res) {
      stateRunning = false;
      if (res.ok && res.data) {
        loaded = true;
        overlays.forEach(function (o, key) { if (seq > o.settledAfter) overlays.delete(key); });
        if (Array.isArray(res.data.records)) overlay(res.data.records);
        snapshot = res.data;
        view = QH.model.buildView(snapshot);
        syncing = view.syncing;
        undo.prune(function (id) { return view.byId.has(id); });
        renderAll();
        if (passEnded) { passEnded = false; passSummary(); }
        if (noticeTarget) showNoticeTarget();
      } else if (!res.ok) {
        stoppedBanner(res.code);
      }
      if (stateAgain) { stateAgain = false; refresh(); }
    });
  }
  // Ask at once: the core answers while the rest of the page is set up and
  // draws its first frame.
  refresh();

  // --- Views -------------------------------------------------------------------

  function filterOf(key) {
    var i = key.indexOf(':');
    var kind = i < 0 ? key : key.slice(0, i), rest = i < 0 ? '' : key.slice(i + 1);
    return kind === 'account' ? { kind: kind, id: rest } : { kind: kind, key: rest };
  }

  function titleOf(key) {
    var f = filterOf(key);
    if (f.kind === 'fristen') return 'Fristen';
    if (f.kind === 'accounts') return 'Konten';
    if (f.kind === 'status') return W.statusLabel(f.key);
    if (f.kind === 'area') return W.areaLabel(f.key);
    if (f.kind === 'account') {
      if (f.id === QH.model.IMPORT_ACCOUNT) return 'Importierte Dateien';
      var a = view.accountsById.get(f.id);
      return a ? a.email || a.label : 'Konto';
    }
    return 'Unerledigt';
  }

  function setView(key) {
    if (filterOf(key).kind === 'account' && key !== 'account:' + QH.model.IMPORT_ACCOUNT &&
        !view.accountsById.has(filterOf(key).id)) key = 'all';
    current = key;
    $('app').classList.remove('nav-open');
    $('nav-btn').setAttribute('aria-expanded', 'false');
    renderAll();
    $('main').scrollTop = 0;
  }

  function renderChrome(now) {
    var box = $('overview');
    QH.dom.clear(box);
    box.hidden = !loaded || view.empty;
    QH.model.overviewParts(QH.model.overview(view, now)).forEach(function (part) {
      box.appendChild(el('button', { type: 'button', class: 'pill tone-' + part.tone, 'data-view': part.view },
        [el('span', { class: 'pill-dot', 'aria-hidden': 'true' }), part.text]));
    });
    QH.sidebar.render($('sidebar'), view, current, now);
    renderSync();
  }

  function renderMain(now) {
    var f = filterOf(current);
    var showAccounts = f.kind === 'accounts';
    var showWelcome = !showAccounts && loaded && view.empty && f.kind === 'all' && !query;
    var searching = !showAccounts && !!query.trim();
    $('view-title').textContent = searching ? 'Suche in allen Nachrichten' : titleOf(current);
    $('density-btn').hidden = showAccounts;
    var exportable = f.kind === 'fristen' && hasShell && !query.trim();
    $('export-btn').hidden = !exportable;
    $('export-btn').disabled = !!stopped || !view.counts.deadlines || exporting;
    document.querySelector('.view-head').hidden = showWelcome;
    $('overview').hidden = $('overview').hidden || showAccounts;
    $('accounts-view').hidden = !showAccounts;
    $('welcome').hidden = !showWelcome;
    $('list').hidden = showAccounts || showWelcome;
    if (showAccounts) {
      QH.flows.renderAccounts($('accounts-view'), view, now);
      $('view-count').textContent = W.count(view.accounts.length, 'Konto verbunden', 'Konten verbunden');
      $('list-empty').hidden = true;
      return;
    }
    // A search looks through every brief, done ones included.
    var records = showWelcome ? [] : QH.model.selectRecords(view, searching ? { kind: 'any' } : f, query);
    var groups = f.kind === 'fristen' && !searching ? QH.model.fristenGroups(records, now) : null;
    var hide = searching ? {} : { status: f.kind === 'status' ? f.key : null,
      imported: f.kind === 'account' && f.id === QH.model.IMPORT_ACCOUNT };
    list.render(records, groups, { now: now, accounts: view.accountsById, known: view.byId,
      terms: searching ? QH.model.queryTerms(query) : [], hide: hide, locked: !!stopped, shell: hasShell,
      senderAreas: view.senderAreas });
    $('view-count').textContent = showWelcome || !loaded ? '' : query.trim()
      ? W.count(records.length, 'Treffer', 'Treffer') + ' für „' + query.trim() + '“'
      : W.count(records.length, 'Nachricht', 'Nachrichten');
    var empty = $('list-empty');
    empty.hidden = showWelcome || !loaded || records.length > 0;
    empty.textContent = query.trim() ? 'Keine Nachricht passt zu „' + query.trim() + '“.'
      : f.kind === 'fristen' ? 'Keine offenen Fristen.'
      : f.kind === 'status' && f.key === 'done' ? 'Noch nichts als erledigt markiert.'
      : f.kind === 'account' && view.accountsById.get(f.id) && !view.accountsById.get(f.id).active
        ? 'Dieses Konto ist abgemeldet; seine Nachrichten sind ausgeblendet, bis du dich wieder anmeldest.'
      : 'Hier ist nichts offen.';
  }

  function renderAll() {
    var now = new Date();
    renderChrome(now);
    renderMain(now);
  }

  function renderSync() {
    var button = $('sync-btn');
    $('sync-progress').hidden = !syncing;
    button.classList.toggle('busy', syncing);
    button.textContent = syncing ? 'Wird aktualisiert …' : 'Postfächer aktualisieren';
    if (syncing) button.setAttribute('aria-busy', 'true'); else button.removeAttribute('aria-busy');
    button.disabled = !!stopped;
    $('import-btn').disabled = !!stopped;
    $('add-btn').disabled = !!stopped;
  }

  // --- Edits and undo ------------------------------------------------------------

  function valueOf(r, field) { return field === 'done' ? !!r.done : r.area || ''; }

  // A copy of the record with one field set (an absent field is unset).
  function withField(r, field, value) {
    var copy = Object.assign({}, r);
    if (field === 'done') { if (value) copy.done = true; else delete copy.done; }
    else if (value) copy.area = value; else delete copy.area;
    return copy;
  }

  // Sets a field of the shown snapshot's record by replacing the record.
  function setField(id, field, value) {
    var records = snapshot && snapshot.records;
    if (!Array.isArray(records)) return;
    for (var i = 0; i < records.length; i++) {
      if (records[i].id === id) { records[i] = withField(records[i], field, value); return; }
    }
  }

  function describe(r, field, value) {
    if (field === 'done') return value ? 'Als erledigt markiert.' : 'Wieder offen.';
    return value ? 'Bereich: ' + W.areaLabel(value) + '.' : 'Bereich zurückgesetzt auf ' + W.areaLabel(r.category) + '.';
  }

  // Counts again after a change made on the page itself.
  function rebuild() {
    view = QH.model.buildView(snapshot);
    renderAll();
  }

  // Applies a change at once, sends it, and takes it back if the core refuses.
  function edit(id, field, value, undoing) {
    var r = view.byId.get(id);
    if (!r) return;
    if (stopped) { QH.dom.toast(W.STOPPED_EDIT, { error: true, group: 'edit' }); renderAll(); return; }
    if (field === 'area' && value === r.category) value = '';
    var before = valueOf(r, field);
    if (before === value) { renderAll(); return; }
    setField(id, field, value);
    var key = id + '|' + field;
    var pending = { id: id, field: field, value: value, settledAfter: Infinity };
    overlays.set(key, pending);
    var entry = { id: id, field: field, before: before, after: value };
    if (!undoing) undo.push(entry);
    rebuild();
    QH.dom.toast(undoing ? 'Rückgängig gemacht: ' + describe(r, field, value) : describe(r, field, value),
      undoing ? { group: 'edit' } : { action: { label: 'Rückgängig', run: undoLast }, group: 'edit' });
    var req = field === 'done' ? bridge.request('mark', { id: id, value: value })
      : bridge.request('area', { id: id, area: value });
    req.then(function (res) {
      var mine = overlays.get(key) === pending;
      if (res.ok) { if (mine) pending.settledAfter = stateSeq; return; }
      if (mine) overlays.delete(key);
      if (undo.peek() === entry) undo.pop();
      if (mine && view.byId.has(id)) { setField(id, field, before); rebuild(); }
      QH.dom.toast('Die Änderung wurde nicht gespeichert. ' + W.codeText(res.code), { error: true });
    });
  }

  // Takes back the last change; the restored brief is selected and shown.
  function undoLast() {
    if (stopped) { QH.dom.toast(W.STOPPED_EDIT, { error: true, group: 'edit' }); return; }
    var entry = undo.pop();
    if (!entry) { QH.dom.toast('Nichts rückgängig zu machen.', { group: 'edit' }); return; }
    edit(entry.id, entry.field, entry.before, true);
    if (list.has(entry.id)) list.select(entry.id, true);
  }

  // --- Sender rules, the original, calendar files ------------------------------------

  // "Immer für diesen Absender": the brief takes the area, and new mail of
  // its sender lands there from now on.
  function rememberSender(id, area) {
    var r = view.byId.get(id);
    if (!r) return;
    if (stopped) { QH.dom.toast(W.STOPPED_EDIT, { error: true, group: 'edit' }); return; }
    if (QH.model.effectiveArea(r) !== area) edit(id, 'area', area);
    var address = QH.model.senderKey(r.sender);
    bridge.request('sender_area_set', { sender: r.sender, area: area }).then(function (res) {
      if (res.ok) {
        QH.dom.toast('Neue Nachrichten von ' + address + ' landen ab jetzt in ' + W.areaLabel(area) + '.',
          { group: 'rule' });
      } else {
        QH.dom.toast('Die Regel wurde nicht gespeichert. ' + W.codeText(res.code), { error: true, group: 'rule' });
      }
    });
  }

  function showOriginal(id, button) {
    var r = view.byId.get(id);
    if (!r || !hasShell) return;
    if (stopped) { QH.dom.toast(W.STOPPED_EDIT, { error: true, group: 'edit' }); return; }
    QH.original.show(r, button);
  }

  // Deadlines into a calendar file through the shell's save panel: one
  // brief's (ids) or every open one (no ids). A cancelled panel says nothing.
  var exporting = false;
  function calendarSave(ids, button) {
    if (!hasShell || exporting) return;
    if (stopped) { QH.dom.toast(W.STOPPED_EDIT, { error: true, group: 'edit' }); return; }
    exporting = true;
    $('export-btn').disabled = true;
    QH.dom.whileBusy(button, bridge.request('calendar_save', ids ? { ids: ids } : {})).then(function (res) {
      exporting = false;
      renderMain(new Date());
      if (res.ok && res.data && res.data.saved === true) {
        var n = typeof res.data.count === 'number' ? res.data.count : ids ? ids.length : 0;
        QH.dom.toast(W.calendarSaved(n), { group: 'calendar' });
      } else if (!res.ok) {
        QH.dom.toast((ids ? 'Die Frist wurde nicht gesichert. ' : 'Die Fristen wurden nicht gesichert. ') +
          W.codeText(res.code), { error: true, group: 'calendar' });
      }
    });
  }

  // --- Notifications ------------------------------------------------------------------

  // A clicked notification names a brief or the Fristen view. A brief that
  // the page does not know yet (its state is still on the way) is shown
  // after the next state, if that comes soon.
  var NOTICE_WAIT_MS = 10000;
  var noticeTarget = null;
  var noticeWaits = 0;
  var noticeAt = 0;
  function showNoticeTarget() {
    var id = noticeTarget;
    var r = view.byId.get(id);
    if (!r) {
      // Asked for once; given up after a few states without it.
      if (loaded && noticeWaits === 0) refresh();
      if (++noticeWaits > 3 || Date.now() - noticeAt > NOTICE_WAIT_MS) noticeTarget = null;
      return;
    }
    noticeTarget = null;
    var f = filterOf(current);
    var shown = f.kind !== 'accounts' && (query.trim()
      ? QH.model.matches(r, QH.model.queryTerms(query)) : QH.model.inView(r, f));
    if (!shown || !list.has(id)) {
      if (query) { query = ''; $('search').value = ''; }
      setView(r.done ? 'status:done' : 'all');
    }
    list.open(id);
  }
  bridge.on('notice_opened', function (data) {
    if (!data || typeof data !== 'object') return;
    if (data.view === 'fristen') {
      if (query) { query = ''; $('search').value = ''; }
      setView('fristen');
      list.focus();
    } else if (typeof data.id === 'string' && data.id) {
      noticeTarget = data.id;
      noticeWaits = 0;
      noticeAt = Date.now();
      if (loaded) showNoticeTarget();
    }
  });

  // --- Sync, banners ---------------------------------------------------------------

  function sync() {
    if (stopped) return;
    if (loaded && !view.accounts.some(function (a) { return a.active; })) {
      QH.dom.toast(view.accounts.length ? 'Alle Konten sind abgemeldet; es gibt nichts zu aktualisieren.'
        : 'Es ist noch kein Konto verbunden, das aktualisiert werden könnte. Füge eines über „Konto hinzufügen“ hinzu.',
      { group: 'sync' });
      return;
    }
    bridge.request('sync').then(function (res) {
      if (!res.ok) QH.dom.toast('Die Aktualisierung konnte nicht starten. ' + W.codeText(res.code), { error: true });
    });
  }

  // After a pass: name the accounts that failed, or take the old note away.
  function passSummary() {
    var text = W.syncProblems(view.accounts);
    var old = $('banners').querySelector('[data-kind="sync"]');
    if (!text) { if (old) old.parentNode.removeChild(old); return; }
    var node = banner('sync', text, { label: 'Konten öffnen', run: function () { setView('accounts'); } });
    node.appendChild(el('button', { type: 'button', class: 'btn icon small ghost', 'aria-label': 'Hinweis schließen',
      text: '×', onclick: function () { if (node.parentNode) node.parentNode.removeChild(node); } }));
  }

  function banner(kind, text, action) {
    var box = $('banners');
    var old = box.querySelector('[data-kind="' + kind + '"]');
    if (old) box.removeChild(old);
    var node = el('div', { class: 'banner ' + kind, role: 'alert', 'data-kind': kind }, [
      el('span', { class: 'banner-icon', 'aria-hidden': 'true', text: '!' }),
      el('p', { class: 'banner-text', text: text })]);
    if (action) {
      var b = el('button', { type: 'button', class: 'btn' + (action.primary ? ' primary' : ''), text: action.label });
      b.addEventListener('click', function () { action.run(b, node); });
      node.appendChild(b);
    }
    box.appendChild(node);
    return node;
  }

  function stoppedBanner(code) {
    stopped = code || 'worker';
    bridge.failPending(stopped);
    renderSync();
    $('app').classList.add('stopped');
    renderMain(new Date());
    banner('fatal', W.stoppedText(stopped), { label: 'Neu starten',
      primary: true, run: function (b) {
        b.disabled = true;
        b.setAttribute('aria-busy', 'true');
        b.classList.add('busy');
        bridge.send('restart');
      } });
  }

  bridge.on('ready', refresh);
  bridge.on('changed', refresh);
  bridge.on('syncing', function (v) {
    var was = syncing;
    syncing = v === true;
    renderSync();
    if (was && !syncing) { passEnded = true; refresh(); }
  });
  bridge.on('error', function (code) {
    banner('storage', 'Letzte Aktualisierung: ' + W.codeText(code), {
      label: 'Schließen', run: function (b, node) { node.parentNode.removeChild(node); } });
  });
  bridge.on('fatal', function (code) { stoppedBanner(typeof code === 'string' ? code : ''); });
  bridge.on('manual_sync', sync);
  bridge.on('show_accounts', function () { setView('accounts'); });
  // Files dropped on the window: the shell keeps their paths and answers
  // the next import request with them.
  bridge.on('import_dropped', function () { if (!stopped) QH.flows.importFiles(); });

  // --- Controls and keys ---------------------------------------------------------------

  QH.flows.init({ bridge: bridge, view: function () { return view; } });
  QH.original.init({ bridge: bridge, view: function () { return view; } });
  QH.settings.init({ bridge: bridge, locked: function () { return !!stopped; },
    rerender: function () { renderMain(new Date()); } });
  $('export-btn').addEventListener('click', function () { calendarSave(null, $('export-btn')); });

  $('sync-btn').addEventListener('click', sync);
  $('add-btn').addEventListener('click', QH.flows.openAdd);
  $('help-btn').addEventListener('click', QH.flows.openHelp);
  $('import-btn').addEventListener('click', function () { QH.flows.importFiles($('import-btn')); });
  $('nav-btn').addEventListener('click', function () {
    var open = $('app').classList.toggle('nav-open');
    $('nav-btn').setAttribute('aria-expanded', open ? 'true' : 'false');
    if (open) { var c = $('sidebar').querySelector('[aria-current=page]') || $('sidebar').querySelector('button'); if (c) c.focus(); }
  });

  // Density: a setting of this page, kept in its local storage when there is one.
  var DENSITY_KEY = 'quellhafen.density';
  function readDensity() { try { return root.localStorage.getItem(DENSITY_KEY) === 'compact'; } catch (e) { return false; } }
  function setDensity(compact, keep) {
    list.setCompact(compact);
    $('density-btn').setAttribute('aria-pressed', compact ? 'true' : 'false');
    if (keep) { try { root.localStorage.setItem(DENSITY_KEY, compact ? 'compact' : 'normal'); } catch (e) { /* none */ } }
  }
  $('density-btn').addEventListener('click', function () {
    setDensity($('density-btn').getAttribute('aria-pressed') !== 'true', true);
  });
  setDensity(readDensity(), false);
  function viewClick(ev) {
    var b = ev.target.closest('[data-view]');
    if (b) setView(b.getAttribute('data-view'));
  }
  $('sidebar').addEventListener('click', viewClick);
  // The folded sidebar of a narrow window closes when the list is used.
  $('main').addEventListener('pointerdown', function () {
    if (!$('app').classList.contains('nav-open')) return;
    $('app').classList.remove('nav-open');
    $('nav-btn').setAttribute('aria-expanded', 'false');
  });
  $('overview').addEventListener('click', viewClick);

  var searchQueued = false;
  $('search').addEventListener('input', function () {
    query = $('search').value;
    if (searchQueued) return;
    searchQueued = true;
    requestAnimationFrame(function () { searchQueued = false; renderMain(new Date()); });
  });

  var AREA_KEYS = W.AREAS.map(function (a) { return a.key; });

  function run(command, ev) {
    var r = list.selected();
    switch (command) {
      case 'next': list.move(1); break;
      case 'prev': list.move(-1); break;
      case 'first': list.first(); break;
      case 'last': list.last(); break;
      case 'expand':
        if (ev.target.closest('button, a, select, summary')) return false;
        list.toggle(); list.focus(); break;
      case 'done': if (r) edit(r.id, 'done', !r.done); else return false; break;
      case 'original': if (r && hasShell) showOriginal(r.id, null); else return false; break;
      case 'area-reset': if (r) edit(r.id, 'area', ''); else return false; break;
      case 'search': $('search').focus(); $('search').select(); break;
      case 'view-fristen': setView('fristen'); break;
      case 'view-all': setView('all'); break;
      case 'view-done': setView('status:done'); break;
      case 'view-accounts': setView('accounts'); break;
      case 'sync': sync(); break;
      case 'help': QH.flows.openHelp(); break;
      case 'undo': undoLast(); break;
      case 'import':
        if (stopped) QH.dom.toast(W.STOPPED_EDIT, { error: true, group: 'edit' }); else QH.flows.importFiles();
        break;
      case 'escape': return false;
      default:
        if (command.indexOf('area-') === 0 && r) edit(r.id, 'area', AREA_KEYS[+command.slice(5) - 1]);
        else return false;
    }
    return true;
  }

  document.addEventListener('keydown', function (ev) {
    if (document.querySelector('dialog[open]')) return;
    var t = ev.target;
    var typing = t.matches && t.matches('input:not([type=checkbox]):not([type=radio]), textarea, select');
    // Ctrl (Command) chords: import and search everywhere; undo only where
    // no text field has its own undo.
    var chord = (ev.ctrlKey || ev.metaKey) && !ev.altKey ? QH.keys.chord(ev.key) : null;
    if (chord && !(chord === 'undo' && typing)) {
      run(chord, ev);
      ev.preventDefault();
      return;
    }
    if (ev.key === 'Escape' && $('app').classList.contains('nav-open')) {
      $('app').classList.remove('nav-open');
      $('nav-btn').setAttribute('aria-expanded', 'false');
      $('nav-btn').focus();
      ev.preventDefault();
      return;
    }
    if (typing) {
      if (ev.key === 'Escape' && t.id === 'search') {
        if (t.value) { t.value = ''; query = ''; renderMain(new Date()); } else list.focus();
        ev.preventDefault();
      } else if (t.id === 'search' && (ev.key === 'ArrowDown' || ev.key === 'Enter')) {
        list.focus();
        ev.preventDefault();
      }
      return;
    }
    var command = keys.feed(ev.key, ev.ctrlKey || ev.metaKey || ev.altKey, Date.now());
    if (command && run(command, ev)) ev.preventDefault();
  });

  // Re-word deadline chips after midnight and sync times every minute.
  (function dayTimer() {
    setTimeout(function () { list.invalidate(); renderAll(); dayTimer(); }, QH.dates.msToNextDay(new Date()));
  })();
  setInterval(function () { renderChrome(new Date()); }, 60000);

  renderAll();
})(this);
