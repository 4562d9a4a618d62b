// Every German text that names a code, a status, an area or an account state.
// The core and the shell send only short codes; this is the one table that
// words them. Unknown codes get a general sentence that still shows the code.
(function (root) {
  'use strict';

  // One wording per code of the core's replies, account errors and fatal
  // events, and of the shell's refusals.
  var CODE_TEXTS = {
    bad_request: 'Die Anfrage wurde nicht verstanden.',
    busy: 'Gerade läuft schon ein Vorgang. Bitte versuche es gleich noch einmal.',
    internal: 'Ein interner Fehler ist aufgetreten.',
    storage: 'Die lokalen Daten konnten nicht gespeichert werden. Prüfe den freien Speicherplatz.',
    instance: 'Quellhafen läuft bereits in einem anderen Fenster oder Prozess.',
    worker: 'Der Hintergrunddienst von Quellhafen läuft nicht.',
    file_limit: 'Bitte wähle höchstens 100 Dateien auf einmal.',
    record_missing: 'Diese Nachricht gibt es nicht mehr.',
    account_missing: 'Dieses Konto gibt es nicht mehr.',
    account_limit: 'Es können höchstens 16 Konten verbunden sein.',
    address: 'Das ist keine GMX-Adresse (gmx.de, gmx.net, gmx.at oder gmx.ch).',
    send_limit: 'Es wurden zu viele Codes verschickt. Bitte warte einige Minuten.',
    resend_wait: 'Ein neuer Code kann erst eine Minute nach dem letzten angefordert werden.',
    code_invalid: 'Der Code stimmt nicht. Bitte prüfe ihn noch einmal.',
    code_attempts: 'Der Code wurde zu oft falsch eingegeben. Bitte fordere einen neuen an.',
    code_expired: 'Der Code ist abgelaufen. Bitte fordere einen neuen an.',
    app_password: 'Für dieses GMX-Postfach fehlt ein gültiges Passwort.',
    imap_password: 'Für dieses Postfach fehlt ein gültiges Passwort.',
    imap_address: 'Die E-Mail-Adresse oder der Benutzername ist ungültig.',
    imap_server: 'Der Server oder der Port ist ungültig.',
    imap_login: 'Der Server hat die Anmeldung abgelehnt. Prüfe Benutzername und Passwort und ob IMAP eingeschaltet ist.',
    imap_inbox: 'Der Server hat den Posteingang nicht geöffnet.',
    protocol: 'Die Antwort des Servers war nicht verständlich.',
    network: 'Keine Verbindung zum Server. Prüfe die Internetverbindung.',
    timeout: 'Der Server hat nicht rechtzeitig geantwortet.',
    tls: 'Die sichere Verbindung zum Server ist fehlgeschlagen.',
    smtp_auth: 'Der Mailserver hat die Anmeldung zum Versand des Codes abgelehnt.',
    smtp_send: 'Der Mailserver hat die Code-Mail nicht angenommen.',
    keychain: 'Der Schlüsselbund ist nicht erreichbar.',
    keychain_wait: 'Der Schlüsselbund hat nicht rechtzeitig geantwortet.',
    apple_timeout: 'Apple Mail hat nicht rechtzeitig geantwortet.',
    apple_unavailable: 'Apple Mail ist nicht erreichbar.',
    apple_permission: 'Quellhafen darf nicht auf Apple Mail zugreifen. Erlaube es in den Systemeinstellungen unter Datenschutz & Sicherheit › Automation.',
    apple_inbox: 'Apple Mail konnte den Posteingang nicht lesen.',
    original_missing: 'Die ursprüngliche Nachricht ist nicht mehr da, wo sie war.',
    original_changed: 'Das Postfach wurde neu aufgebaut. Die ursprüngliche Nachricht lässt sich nicht mehr sicher finden.',
    original_too_large: 'Die ursprüngliche Nachricht ist größer als 1 MB und wird nicht angezeigt.',
    original_unavailable: 'Für diese Nachricht ist kein Weg zum Original gespeichert.',
    save_failed: 'Die Datei konnte nicht gesichert werden. Prüfe den Ordner und den freien Speicherplatz.',
    open_failed: 'Die Nachricht ließ sich in Apple Mail nicht öffnen.'
  };

  function codeText(code) {
    var c = typeof code === 'string' ? code : String(code);
    if (Object.prototype.hasOwnProperty.call(CODE_TEXTS, c)) return CODE_TEXTS[c];
    var status = /^keychain_(-?\d+)$/.exec(c);
    if (status) return 'Der Schlüsselbund hat einen Fehler gemeldet (Status ' + status[1] + ').';
    return 'Ein unbekannter Fehler ist aufgetreten (Code „' + c + '“).';
  }

  // Each status with the sentence that explains it where it is chosen or
  // shown (tooltips, the shortcuts help).
  var STATUSES = [
    { key: 'urgent', label: 'Dringend',
      hint: 'Sieht nach Mahnung, Sicherheitswarnung oder ausdrücklicher Eile aus. Zuerst ansehen.' },
    { key: 'open', label: 'Offen', hint: 'Bittet dich um etwas, zum Beispiel zu zahlen, zu antworten oder eine Frist zu halten.' },
    { key: 'routine', label: 'Routine', hint: 'Newsletter, Bestätigungen und ähnliche Post, die nichts von dir will.' },
    { key: 'info', label: 'Info', hint: 'Zur Kenntnis, ohne erkennbare Aufgabe für dich.' },
    { key: 'done', label: 'Erledigt', hint: 'Von dir als erledigt markiert.' }
  ];

  var AREAS = [
    { key: 'privat', label: 'Privat' },
    { key: 'beruf', label: 'Beruf' },
    { key: 'studium', label: 'Studium' },
    { key: 'einkauf', label: 'Einkauf' },
    { key: 'reisen', label: 'Reisen' },
    { key: 'versicherung', label: 'Versicherung' },
    { key: 'finanzen', label: 'Finanzen' }
  ];

  function labelOf(list, key) {
    for (var i = 0; i < list.length; i++) if (list[i].key === key) return list[i].label;
    return key;
  }

  function statusLabel(key) { return labelOf(STATUSES, key); }
  function statusHint(key) {
    for (var i = 0; i < STATUSES.length; i++) if (STATUSES[i].key === key) return STATUSES[i].hint;
    return '';
  }
  function areaLabel(key) { return labelOf(AREAS, key); }

  var PROVIDERS = { gmx: 'GMX', imap: 'IMAP', apple: 'Apple Mail' };
  function providerLabel(key) { return PROVIDERS[key] || key; }

  // "1 Tag" / "3 Tagen" style counting, with the noun forms given.
  function count(n, one, many) { return n + ' ' + (n === 1 ? one : many); }

  // Why a file of an import was not read, in plain words.
  var IMPORT_REASONS = {
    missing: 'nicht gefunden',
    unreadable: 'ließ sich nicht öffnen',
    too_large: 'zu groß für einen Import',
    total_limit: 'nicht gelesen, weil die Dateien zusammen zu groß waren',
    unknown_kind: 'keine E-Mail-Datei (.eml, .emlx oder .mbox)',
    invalid: 'enthält keine lesbare Nachricht',
    message_limit: 'nicht gelesen, weil die Grenze von 400 Nachrichten erreicht war'
  };
  function importReason(code) {
    return Object.prototype.hasOwnProperty.call(IMPORT_REASONS, code) ? IMPORT_REASONS[code]
      : 'nicht gelesen (Grund „' + code + '“)';
  }

  // The report of one import: a headline that counts files and messages
  // apart, one line per file that could not be read, the note on the
  // 400-message limit, and whether it must stay until dismissed. Without
  // the file counts (an older core) it words what there is.
  function importReport(result) {
    var r = result || {};
    var read = r.read || 0, added = r.added || 0;
    var failed = Array.isArray(r.failed) ? r.failed : [];
    var skipped = typeof r.files === 'number' ? failed.length || r.skipped || 0 : r.skipped || 0;
    var files = typeof r.files === 'number' ? r.files : null;
    var from = files === null ? '' : ' aus ' + count(Math.max(0, files - skipped), 'Datei', 'Dateien');
    var text;
    if (files !== null && files - skipped <= 0) text = 'Import: Keine der Dateien konnte gelesen werden.';
    else if (read === 0) text = 'Import: Keine Nachricht gefunden' + (files === null ? '' : ' in ' +
      count(files - skipped, 'Datei', 'Dateien')) + '.';
    else {
      text = 'Import: ' + count(read, 'Nachricht', 'Nachrichten') + from +
        (added === read ? (read === 1 ? ', neu.' : ', alle neu.')
          : added === 0 ? (read === 1 ? ', schon vorhanden.' : ', alle schon vorhanden.') : ', davon ' + added + ' neu.');
      if (added > 0 && added < read) text += ' ' + (read - added === 1 ? 'Eine war' : (read - added) + ' waren') + ' schon da.';
    }
    var lines = [];
    if (skipped) {
      lines.push(skipped === 1 ? 'Eine Datei konnte nicht gelesen werden' + (failed.length ? ':' : '.')
        : skipped + ' Dateien konnten nicht gelesen werden' + (failed.length ? ':' : '.'));
      failed.forEach(function (f) { lines.push('• ' + (f && f.name ? f.name : 'Datei') + ': ' + importReason(f && f.reason) + '.'); });
    }
    if (r.limited) {
      lines.push('Ein Import liest höchstens 400 Nachrichten; der Rest wurde ausgelassen. ' +
        'Importiere ihn in einem zweiten Schritt mit weniger Dateien.');
    }
    return { text: text, lines: lines, sticky: skipped > 0 || !!r.limited };
  }

  // The state of an account in words: the error first, then activity.
  function accountState(account) {
    if (account.error) return { tone: 'error', text: codeText(account.error) };
    if (!account.active) return { tone: 'muted', text: 'Abgemeldet' };
    if (account.sessionOnly) return { tone: 'warn', text: 'Nur für diese Sitzung angemeldet' };
    return { tone: 'ok', text: 'Aktiv' };
  }

  // Codes after which signing in again helps.
  var SIGN_IN_AGAIN = ['app_password', 'imap_password', 'imap_login', 'imap_address', 'keychain', 'keychain_wait'];

  // After a pass: the accounts that failed, each with its reason, and what
  // to do; '' when every active account was read.
  function syncProblems(accounts) {
    var failed = (accounts || []).filter(function (a) { return a.active && a.error; });
    if (!failed.length) return '';
    var names = failed.map(function (a) {
      return (a.email || a.label) + ' (' + shortText(codeText(a.error)).replace(/\.$/, '') + ')';
    });
    var again = failed.some(function (a) { return SIGN_IN_AGAIN.indexOf(a.error) >= 0; });
    return (failed.length === 1 ? 'Ein Konto wurde nicht aktualisiert: ' : failed.length + ' Konten wurden nicht aktualisiert: ') +
      names.join(', ') + '. ' + (again ? 'Unter „Konten“ kannst du dich erneut anmelden.'
        : 'Quellhafen versucht es beim nächsten Aktualisieren wieder.');
  }

  // The banner after the core ended: what happened and what "Neu starten"
  // does, in one sentence, with the reason when the core gave one.
  function stoppedText(code) {
    var reason = code && code !== 'worker' ? ' ' + codeText(code) : '';
    return 'Der Hintergrunddienst von Quellhafen ist beendet, darum kannst du gerade nichts ändern; ' +
      '„Neu starten“ startet ihn neu und lädt die Übersicht wieder.' + reason;
  }
  var STOPPED_EDIT = 'Gerade kann nichts gespeichert werden, weil der Hintergrunddienst nicht läuft. Wähle oben „Neu starten“.';

  // The first sentence of a wording, for narrow places such as the sidebar.
  function shortText(text) {
    var end = text.indexOf('. ');
    return end < 0 ? text : text.slice(0, end + 1);
  }

  // A brief's summary as the list shows it: with a capital first letter,
  // since it often begins in the middle of a letter ("bitte senden Sie ...").
  // The stored summary stays as the analysis wrote it.
  function summaryText(summary) {
    var text = String(summary || '');
    if (!text) return text;
    var first = String.fromCodePoint(text.codePointAt(0));
    return first.toLocaleUpperCase('de-DE') + text.slice(first.length);
  }

  // The confirmation after deadlines went into a calendar file.
  function calendarSaved(n) { return n === 1 ? 'Frist gesichert' : n + ' Fristen gesichert'; }

  var api = {
    calendarSaved: calendarSaved,
    shortText: shortText,
    summaryText: summaryText,
    CODE_TEXTS: CODE_TEXTS,
    codeText: codeText,
    STATUSES: STATUSES,
    AREAS: AREAS,
    statusLabel: statusLabel,
    statusHint: statusHint,
    syncProblems: syncProblems,
    stoppedText: stoppedText,
    STOPPED_EDIT: STOPPED_EDIT,
    importReport: importReport,
    importReason: importReason,
    IMPORT_REASONS: IMPORT_REASONS,
    areaLabel: areaLabel,
    providerLabel: providerLabel,
    count: count,
    accountState: accountState,
    LIMITED_TEXT: 'Ältere Nachrichten wurden wegen einer Grenze ausgelassen.'
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else (root.QH = root.QH || {}).wording = api;
})(this);
