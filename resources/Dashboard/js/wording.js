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
    apple_inbox: 'Apple Mail konnte den Posteingang nicht lesen.'
  };

  function codeText(code) {
    var c = typeof code === 'string' ? code : String(code);
    if (Object.prototype.hasOwnProperty.call(CODE_TEXTS, c)) return CODE_TEXTS[c];
    var status = /^keychain_(-?\d+)$/.exec(c);
    if (status) return 'Der Schlüsselbund hat einen Fehler gemeldet (Status ' + status[1] + ').';
    return 'Ein unbekannter Fehler ist aufgetreten (Code „' + c + '“).';
  }

  var STATUSES = [
    { key: 'urgent', label: 'Dringend' },
    { key: 'open', label: 'Offen' },
    { key: 'routine', label: 'Routine' },
    { key: 'info', label: 'Info' },
    { key: 'done', label: 'Erledigt' }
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
  function areaLabel(key) { return labelOf(AREAS, key); }

  var PROVIDERS = { gmx: 'GMX', imap: 'IMAP', apple: 'Apple Mail' };
  function providerLabel(key) { return PROVIDERS[key] || key; }

  // "1 Tag" / "3 Tagen" style counting, with the noun forms given.
  function count(n, one, many) { return n + ' ' + (n === 1 ? one : many); }

  function importSummary(result) {
    var r = result || {};
    return (r.read || 0) + ' gelesen, ' + (r.added || 0) + ' neu, ' + (r.skipped || 0) + ' übersprungen';
  }

  // The state of an account in words: the error first, then activity.
  function accountState(account) {
    if (account.error) return { tone: 'error', text: codeText(account.error) };
    if (!account.active) return { tone: 'muted', text: 'Abgemeldet' };
    if (account.sessionOnly) return { tone: 'warn', text: 'Nur für diese Sitzung angemeldet' };
    return { tone: 'ok', text: 'Aktiv' };
  }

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

  var api = {
    shortText: shortText,
    summaryText: summaryText,
    CODE_TEXTS: CODE_TEXTS,
    codeText: codeText,
    STATUSES: STATUSES,
    AREAS: AREAS,
    statusLabel: statusLabel,
    areaLabel: areaLabel,
    providerLabel: providerLabel,
    count: count,
    importSummary: importSummary,
    accountState: accountState,
    LIMITED_TEXT: 'Ältere Nachrichten wurden wegen einer Grenze ausgelassen.'
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else (root.QH = root.QH || {}).wording = api;
})(this);
