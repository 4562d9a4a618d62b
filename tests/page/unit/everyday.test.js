// The wording of import reports, pass summaries and the stopped core; the
// provider suggested by an address; search highlights; the shortcut table.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const js = (name) => require(path.join(__dirname, '../../../resources/Dashboard/js', name));
const wording = js('wording.js');
const model = js('model.js');
const search = js('search.js');
const providers = js('providers.js');
const keys = js('keys.js');

test('import reports count files and messages apart, name unread files, and stay when something was skipped', () => {
  const cases = [
    [{ read: 11, added: 11, skipped: 1, files: 4, failed: [{ name: 'notes.txt', reason: 'unknown_kind' }], limited: false },
      'Import: 11 Nachrichten aus 3 Dateien, alle neu.',
      ['Eine Datei konnte nicht gelesen werden:', '• notes.txt: keine E-Mail-Datei (.eml, .emlx oder .mbox).'], true],
    [{ read: 1, added: 1, skipped: 0, files: 1, failed: [], limited: false }, 'Import: 1 Nachricht aus 1 Datei, neu.', [], false],
    [{ read: 5, added: 0, skipped: 0, files: 2, failed: [], limited: false },
      'Import: 5 Nachrichten aus 2 Dateien, alle schon vorhanden.', [], false],
    [{ read: 400, added: 398, skipped: 1, files: 3, failed: [{ name: 'c.eml', reason: 'message_limit' }], limited: true },
      'Import: 400 Nachrichten aus 2 Dateien, davon 398 neu. 2 waren schon da.',
      ['Eine Datei konnte nicht gelesen werden:', '• c.eml: nicht gelesen, weil die Grenze von 400 Nachrichten erreicht war.',
        'Ein Import liest höchstens 400 Nachrichten; der Rest wurde ausgelassen. Importiere ihn in einem zweiten Schritt mit weniger Dateien.'], true],
    [{ read: 0, added: 0, skipped: 2, files: 2, failed: [{ name: 'a', reason: 'missing' }, { name: 'b', reason: 'too_large' }] },
      'Import: Keine der Dateien konnte gelesen werden.',
      ['2 Dateien konnten nicht gelesen werden:', '• a: nicht gefunden.', '• b: zu groß für einen Import.'], true],
    [{ read: 0, added: 0, skipped: 0, files: 1, failed: [] }, 'Import: Keine Nachricht gefunden in 1 Datei.', [], false],
    // A reply without the file members still says what it can.
    [{ read: 11, added: 11, skipped: 1 }, 'Import: 11 Nachrichten, alle neu.', ['Eine Datei konnte nicht gelesen werden.'], true]
  ];
  for (const [result, text, lines, sticky] of cases) {
    assert.deepEqual(wording.importReport(result), { text, lines, sticky }, JSON.stringify(result));
  }
  for (const reason of ['missing', 'unreadable', 'too_large', 'total_limit', 'unknown_kind', 'invalid', 'message_limit']) {
    assert.ok(wording.IMPORT_REASONS[reason], reason);
  }
  assert.match(wording.importReason('new_reason'), /„new_reason“/);
});

test('after a pass: the accounts that failed and what to do; the stopped core in one sentence', () => {
  assert.equal(wording.syncProblems([{ active: true, email: 'a@gmx.de' }, { active: false, email: 'b@x.de', error: 'network' }]), '');
  assert.equal(wording.syncProblems([{ active: true, email: 'a@web.de', error: 'imap_login' }]),
    'Ein Konto wurde nicht aktualisiert: a@web.de (Der Server hat die Anmeldung abgelehnt). ' +
    'Unter „Konten“ kannst du dich erneut anmelden.');
  assert.match(wording.syncProblems([{ active: true, email: 'a@x.de', error: 'timeout' },
    { active: true, email: 'b@x.de', error: 'network' }]), /^2 Konten wurden nicht aktualisiert: a@x\.de .*b@x\.de .*nächsten Aktualisieren/);
  assert.match(wording.stoppedText('worker'), /^Der Hintergrunddienst von Quellhafen ist beendet.*„Neu starten“ startet ihn neu/);
  assert.ok(wording.stoppedText('instance').endsWith(wording.codeText('instance')));
  for (const s of wording.STATUSES) assert.match(wording.statusHint(s.key), /^[A-ZÄÖÜ].*\.$/, s.key);
});

test('the address suggests the way in and the preset; the port is checked', () => {
  const cases = [['jonas@gmx.de', { way: 'gmx' }], ['J@GMX.NET', { way: 'gmx' }], ['a@gmx.ch', { way: 'gmx' }],
    ['a@web.de', { way: 'imap', preset: 'webde' }], ['a@icloud.com', { way: 'imap', preset: 'icloud' }],
    ['a@me.com', { way: 'imap', preset: 'icloud' }], ['a@yahoo.de', { way: 'imap', preset: 'yahoo' }],
    ['a@yahoo.co.uk', { way: 'imap', preset: 'yahoo' }], ['a@mailbox.org', { way: 'imap', preset: 'mailbox' }],
    ['a@t-online.de', { way: 'imap', preset: 'telekom' }], ['a@firma-beispiel.de', { way: 'imap', preset: '' }],
    ['', null], ['kein-at', null], ['a@b', null], ['a b@c.de', null]];
  for (const [email, want] of cases) assert.deepEqual(providers.suggest(email), want, email);
  for (const [text, want] of [['993', 993], [' 143 ', 143], ['1', 1], ['65535', 65535], ['0', null], ['65536', null],
    ['99a', null], ['', null], ['-1', null]]) assert.equal(providers.portOf(text), want, text);
});

test('search finds every text field, across views with done briefs, and marks the words', () => {
  const records = [
    { id: 'a', subject: 'Termin', sender: 'x', summary: 's', action: 'Zahlung prüfen', excerpt: '', evidence: '', status: 'open' },
    { id: 'b', subject: 'b', sender: 'x', summary: 's', excerpt: 'im Auszug steht Straßenfest', status: 'info', done: true },
    { id: 'c', subject: 'c', sender: 'x', summary: 's', evidence: 'bitte bis zum 3. Mai zahlen', status: 'info', account: 'import' }
  ];
  const view = model.buildView({ records });
  const ids = (q) => model.selectRecords(view, { kind: 'any' }, q).map((r) => r.id);
  assert.deepEqual(ids('zahlung'), ['a']);
  assert.deepEqual(ids('strassenfest'), ['b'], 'excerpt, and done briefs too');
  assert.deepEqual(ids('mai zahlen'), ['c'], 'the deadline sentence');
  assert.deepEqual(model.selectRecords(view, { kind: 'all' }, 'strassenfest'), [], 'the views keep done briefs out');

  const marks = (text, q) => search.pieces(text, model.queryTerms(q)).filter((p) => p.hit).map((p) => p.text);
  assert.deepEqual(marks('Grüße aus Müllers Straße', 'mueller strasse gruss'), ['Grüß', 'Müller', 'Straße']);
  assert.deepEqual(marks('Rechnung, RECHNUNG', 'rechnung'), ['Rechnung', 'RECHNUNG']);
  assert.deepEqual(marks('Café', 'cafe'), ['Café']);
  assert.deepEqual(marks('Blues', 'blu'), ['Blue'], 'ue folds to u as the search folds it');
  assert.deepEqual(search.pieces('ohne Treffer', ['xyz']), [{ text: 'ohne Treffer', hit: false }]);
  assert.equal(search.pieces('𝄞 Noten 𝄞', ['noten']).map((p) => p.text).join(''), '𝄞 Noten 𝄞', 'text stays whole');
});

test('desktop chords and the shortcuts help naming each area', () => {
  assert.deepEqual(['o', 'O', 'f', 'z', 'q', 'a'].map(keys.chord), ['import', 'import', 'search', 'undo', null, null]);
  const help = new Map(keys.HELP);
  wording.AREAS.forEach((a, i) => assert.equal(help.get(String(i + 1)), 'In den Bereich ' + a.label));
  assert.equal(help.get('r'), 'Postfächer aktualisieren', 'the menu\'s name for the action');
  assert.equal(help.get('g dann a'), 'Unerledigt');
  assert.ok(help.has('Strg+O') && help.has('u / Strg+Z') && help.has('/ / Strg+F'));
});
