// The page's pure logic, loaded from the page's own scripts.
process.env.TZ = 'Europe/Berlin';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const js = (name) => require(path.join(__dirname, '../../../resources/Dashboard/js', name));
const { decodePayload } = js('payload.js');
const wording = js('wording.js');
const dates = js('dates.js');
const model = js('model.js');
const { createUndoStack, inverse } = js('undo.js');
const { createBridge } = js('bridge.js');
const { createKeyInterpreter } = js('keys.js');

const b64 = (value) => Buffer.from(typeof value === 'string' ? value : JSON.stringify(value), 'utf8').toString('base64');

test('payloads decode from Base64 UTF-8 JSON, whatever their text', () => {
  const cases = [
    { id: 1, ok: true, data: { subject: 'Grüße aus Köln – 𝄞 ✓' } },
    { event: 'changed', data: null },
    { id: 2, ok: true, data: { subject: 'Zeile\nzwei "Zitat" \\ Schrägstrich \u2028 <b>' } },
    { id: 3, ok: false, code: 'busy' }
  ];
  for (const value of cases) assert.deepEqual(decodePayload(b64(value)), value);
  // The core escapes <, > and & as \u003c etc.; they arrive as the characters.
  assert.equal(decodePayload(b64('{"event":"x","data":"\\u003cscript\\u003e"}')).data, '<script>');
  for (const bad of ['', '***', b64('[1,2]'), b64('null'), b64('{"a":'), 42, undefined])
    assert.equal(decodePayload(bad), null, String(bad));
  // Invalid UTF-8 becomes U+FFFD instead of failing the whole payload.
  const broken = Buffer.concat([Buffer.from('{"s":"a'), Buffer.from([0xff]), Buffer.from('b"}')]).toString('base64');
  assert.equal(decodePayload(broken).s, 'a\ufffdb');
});

test('every code has one German wording; unknown codes still show the code', () => {
  const codes = ['bad_request', 'busy', 'internal', 'storage', 'instance', 'worker', 'file_limit', 'record_missing',
    'account_missing', 'account_limit', 'address', 'send_limit', 'resend_wait', 'code_invalid', 'code_attempts',
    'code_expired', 'app_password', 'imap_password', 'imap_address', 'imap_server', 'imap_login', 'imap_inbox',
    'protocol', 'network', 'timeout', 'tls', 'smtp_auth', 'smtp_send', 'keychain', 'keychain_wait',
    'apple_timeout', 'apple_unavailable', 'apple_permission', 'apple_inbox', 'original_missing',
    'original_changed', 'original_too_large', 'original_unavailable', 'save_failed', 'open_failed'];
  assert.deepEqual(Object.keys(wording.CODE_TEXTS).sort(), codes.slice().sort());
  const texts = new Set(codes.map(wording.codeText));
  assert.equal(texts.size, codes.length, 'no two codes share a wording');
  for (const t of texts) assert.match(t, /^[A-ZÄÖÜ].*\.$/);
  assert.match(wording.codeText('keychain_-25293'), /Status -25293/);
  assert.match(wording.codeText('strange_new'), /„strange_new“/);
  assert.match(wording.codeText(''), /unbekannter Fehler/);
  assert.match(wording.codeText('constructor'), /„constructor“/, 'no prototype lookups');
  assert.equal(wording.shortText(wording.codeText('imap_login')), 'Der Server hat die Anmeldung abgelehnt.');
  assert.equal(wording.importReport({ read: 12, added: 10, skipped: 2 }).text, 'Import: 12 Nachrichten, davon 10 neu. 2 waren schon da.');
});

test('account states in words', () => {
  const cases = [
    [{ active: true }, 'ok', 'Aktiv'],
    [{ active: true, sessionOnly: true }, 'warn', 'Nur für diese Sitzung angemeldet'],
    [{ active: false }, 'muted', 'Abgemeldet'],
    [{ active: true, error: 'imap_login' }, 'error', wording.codeText('imap_login')]
  ];
  for (const [account, tone, text] of cases) assert.deepEqual(wording.accountState(account), { tone, text });
});

test('deadline chips relative to today, across the change of day and of daylight saving time', () => {
  const at = (s) => new Date(s);
  const cases = [
    ['2026-03-10T12:00:00', '2026-03-10', 'heute', 'today'],
    ['2026-03-10T23:59:59', '2026-03-11', 'morgen', 'soon'],
    ['2026-03-11T00:00:00', '2026-03-11', 'heute', 'today'],
    ['2026-03-10T08:00:00', '2026-03-13', 'in 3 Tagen', 'soon'],
    ['2026-03-10T08:00:00', '2026-03-20', 'in 10 Tagen', 'later'],
    ['2026-03-10T08:00:00', '2026-03-09', 'überfällig seit gestern', 'overdue'],
    ['2026-03-10T08:00:00', '2026-03-08', 'überfällig seit 2 Tagen', 'overdue'],
    ['2026-03-10T08:00:00', '2026-04-15', 'bis 15. April', 'later'],
    ['2026-12-30T08:00:00', '2027-01-20', 'bis 20. Januar 2027', 'later'],
    // Sunday 29 March 2026 has 23 hours in Berlin, Sunday 25 October 25.
    ['2026-03-28T23:30:00', '2026-03-30', 'in 2 Tagen', 'soon'],
    ['2026-03-29T00:30:00', '2026-03-30', 'morgen', 'soon'],
    ['2026-03-29T23:30:00', '2026-03-30', 'morgen', 'soon'],
    ['2026-03-30T00:10:00', '2026-03-29', 'überfällig seit gestern', 'overdue'],
    ['2026-10-25T00:30:00', '2026-10-26', 'morgen', 'soon'],
    ['2026-10-25T23:30:00', '2026-10-25', 'heute', 'today'],
    ['2026-10-26T00:00:00', '2026-10-25', 'überfällig seit gestern', 'overdue']
  ];
  for (const [now, deadline, text, tone] of cases) {
    const chip = dates.deadlineChip(deadline, at(now));
    assert.deepEqual([chip.text, chip.tone], [text, tone], `${deadline} seen at ${now}`);
  }
  assert.equal(dates.deadlineChip('2026-03-10', at('2026-03-08T10:00:00')).title, 'Frist: Dienstag, 10. März 2026');
  for (const bad of ['', '2026-02-30', '2026-3-1', 'morgen']) assert.equal(dates.deadlineChip(bad, new Date()), null);
  // The page re-words its chips just after the next local midnight.
  assert.equal(dates.msToNextDay(at('2026-03-28T23:59:00')), 61000);
  assert.equal(dates.msToNextDay(at('2026-03-29T23:59:00')), 61000);
});

test('last sync and received times in words', () => {
  const now = new Date('2026-03-10T15:00:00');
  const cases = [
    ['0001-01-01T00:00:00Z', 'Noch nicht abgeglichen'],
    ['', 'Noch nicht abgeglichen'],
    ['2026-03-10T14:59:30+01:00', 'Gerade eben abgeglichen'],
    ['2026-03-10T14:35:00+01:00', 'Vor 25 Min. abgeglichen'],
    ['2026-03-10T09:05:00+01:00', 'Heute um 09:05 abgeglichen'],
    ['2026-03-09T22:15:00+01:00', 'Gestern um 22:15 abgeglichen'],
    ['2026-03-01T10:00:00Z', 'Am 01.03.2026 abgeglichen']
  ];
  for (const [iso, text] of cases) assert.equal(dates.lastSyncText(iso, now), text, iso);
  assert.equal(dates.receivedText('2026-03-10T08:07:00Z', now), '09:07');
  assert.equal(dates.receivedText('2026-03-09T08:07:00Z', now), 'gestern');
  assert.equal(dates.receivedText('2026-02-01T08:07:00Z', now), '1. Feb.');
  assert.equal(dates.receivedText('2025-05-01T08:07:00Z', now), '1. Mai 2025');
});

const rec = (id, fields) => Object.assign({ id, account: 'a1', subject: 'Betreff ' + id, sender: 'X <x@example.org>',
  summary: 'Kurz', category: 'privat', status: 'info' }, fields);

const snapshot = {
  imapPresets: [{ id: 'webde', label: 'WEB.DE', server: 'imap.web.de' }],
  accounts: [{ id: 'a1', provider: 'gmx', email: 'a@gmx.de', label: 'GMX', active: true }],
  records: [
    rec('r1', { status: 'urgent', deadline: '2026-03-10', subject: 'Mahnung: Rechnung überfällig' }),
    rec('r2', { status: 'open', deadline: '2026-03-12', category: 'finanzen', area: 'beruf' }),
    rec('r3', { status: 'open', deadline: '2026-03-09', sender: 'Müller GmbH <m@example.org>' }),
    rec('r4', { status: 'routine', account: 'import', summary: 'Grüße vom Straßenfest' }),
    rec('r5', { status: 'urgent', done: true, deadline: '2026-03-11' }),
    rec('r6', { status: 'info', deadline: '2026-03-23', category: 'reisen' }),
    rec('r7', { status: 'open', deadline: '2026-03-16' })
  ]
};

test('counts per status, area and account leave done briefs to Erledigt', () => {
  const view = model.buildView(snapshot);
  assert.equal(view.counts.all, 6);
  assert.deepEqual(view.counts.status, { urgent: 1, open: 3, routine: 1, info: 1, done: 1 });
  assert.deepEqual(view.counts.area, { privat: 4, beruf: 1, studium: 0, einkauf: 0, reisen: 1, versicherung: 0,
    finanzen: 0 });
  assert.deepEqual(view.counts.account, { a1: 5, import: 1 });
  assert.equal(view.hasImports, true);
  assert.equal(model.buildView({ accounts: [], records: [] }).empty, true);
  assert.equal(model.buildView(null).empty, true);
});

test('views, search and the Fristen groups', () => {
  const view = model.buildView(snapshot);
  const ids = (filter, q = '') => model.selectRecords(view, filter, q).map((r) => r.id);
  assert.deepEqual(ids({ kind: 'all' }), ['r1', 'r2', 'r3', 'r4', 'r6', 'r7']);
  assert.deepEqual(ids({ kind: 'status', key: 'done' }), ['r5']);
  assert.deepEqual(ids({ kind: 'status', key: 'open' }), ['r2', 'r3', 'r7']);
  assert.deepEqual(ids({ kind: 'area', key: 'beruf' }), ['r2']);
  assert.deepEqual(ids({ kind: 'area', key: 'finanzen' }), [], 'the override moves the brief');
  assert.deepEqual(ids({ kind: 'account', id: 'import' }), ['r4']);
  assert.deepEqual(ids({ kind: 'fristen' }), ['r3', 'r1', 'r2', 'r7', 'r6']);
  // Search: subject, sender and summary; case, accents, ß and ue spellings.
  const search = [['mahnung', ['r1']], ['RECHNUNG überfällig', ['r1']], ['mueller', ['r3']], ['müller', ['r3']],
    ['strassenfest', ['r4']], ['grüsse', ['r4']], ['betreff r6', ['r6']], ['nichts', []], ['  ', ids({ kind: 'all' })]];
  for (const [q, want] of search) assert.deepEqual(ids({ kind: 'all' }, q), want, q);
  assert.deepEqual(ids({ kind: 'fristen' }, 'betreff r7'), ['r7']);

  const now = new Date('2026-03-10T09:00:00'); // a Tuesday
  const groups = model.fristenGroups(model.selectRecords(view, { kind: 'fristen' }, ''), now);
  assert.deepEqual(groups.map((g) => [g.label, g.records.map((r) => r.id)]), [
    ['Überfällig', ['r3']], ['Diese Woche', ['r1', 'r2']], ['Nächste Woche', ['r7']], ['KW 13 · 23.–29. März', ['r6']]
  ]);
  const o = model.overview(view, now);
  assert.deepEqual(o, { urgent: 1, week: 2, today: 1, overdue: 1 });
  assert.equal(model.overviewText(o), '1 dringende Nachricht · 2 Fristen diese Woche, davon 1 heute · 1 überfällig');
  assert.equal(model.overviewText({ urgent: 0, week: 0, today: 0, overdue: 0 }),
    '0 dringende Nachrichten · 0 Fristen diese Woche');
  assert.equal(dates.weekLabel(dates.parseDay('2026-04-02'), dates.parseDay('2026-03-10')),
    'KW 14 · 30. März – 5. April');
});

test('undo restores the value before each change, newest first, within its limit', () => {
  const stack = createUndoStack(3);
  stack.push({ id: 'r1', field: 'done', before: false, after: true });
  stack.push({ id: 'r2', field: 'area', before: '', after: 'beruf' });
  stack.push({ id: 'r3', field: 'area', before: 'reisen', after: 'privat' });
  stack.push({ id: 'r4', field: 'done', before: true, after: false });
  assert.equal(stack.size, 3);
  stack.prune((id) => id !== 'r3');
  assert.deepEqual(inverse(stack.pop()), { action: 'mark', args: { id: 'r4', value: true } });
  assert.deepEqual(inverse(stack.pop()), { action: 'area', args: { id: 'r2', area: '' } });
  assert.equal(stack.pop(), null);
  assert.deepEqual(inverse({ id: 'r1', field: 'done', before: undefined }), { action: 'mark', args: { id: 'r1', value: false } });
});

test('the bridge numbers requests, matches replies by id, and fails open requests when the core ends', async () => {
  const posted = [];
  const bridge = createBridge((m) => posted.push(m));
  const events = [];
  bridge.on('*', (name, data) => events.push([name, data]));
  const a = bridge.request('state');
  const b = bridge.request('mark', { id: 'r1', value: true });
  assert.deepEqual(posted, [{ id: 1, action: 'state', args: {} }, { id: 2, action: 'mark', args: { id: 'r1', value: true } }]);
  bridge.receive(b64({ id: 2, ok: false, code: 'record_missing' }));
  bridge.receive(b64({ id: 99, ok: true, data: 1 }));
  bridge.receive(b64({ event: 'syncing', data: true }));
  bridge.receive('not base64 at all!');
  bridge.receive(b64({ id: 1, ok: true, data: { records: [] } }));
  assert.deepEqual(await b, { ok: false, code: 'record_missing' });
  assert.deepEqual(await a, { ok: true, data: { records: [] } });
  assert.deepEqual(events, [['syncing', true]]);
  const c = bridge.request('sync');
  bridge.receive(b64({ id: 3, ok: true }));
  assert.deepEqual(await c, { ok: true, data: null }, 'the shell\'s own answers may lack data');
  const d = bridge.request('code_start', { email: 'a@gmx.de', password: 'x' });
  bridge.failPending('worker');
  assert.deepEqual(await d, { ok: false, code: 'worker' });
  assert.equal(bridge.pendingCount, 0);
  const throwing = createBridge(() => { throw new Error('no handler'); });
  assert.deepEqual(await throwing.request('state'), { ok: false, code: 'worker' });
});

test('shortcuts, with the g sequence lapsing', () => {
  const keys = createKeyInterpreter();
  const run = (seq) => seq.map(([k, t, m]) => keys.feed(k, !!m, t));
  assert.deepEqual(run([['j', 0], ['ArrowUp', 1], ['x', 2], ['3', 3], ['0', 4], ['8', 5], ['/', 6], ['?', 7]]),
    ['next', 'prev', 'done', 'area-3', 'area-reset', null, 'search', 'help']);
  assert.deepEqual(run([['g', 100], ['f', 200], ['f', 300]]), [null, 'view-fristen', null]);
  assert.deepEqual(run([['g', 1000], ['f', 3000]]), [null, null]);
  assert.deepEqual(run([['g', 4000], ['j', 4100], ['r', 4200]]), [null, 'next', 'sync']);
  assert.deepEqual(run([['r', 5000, true], ['x', 5001, true]]), [null, null]);
});
