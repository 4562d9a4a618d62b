// Large deliveries (a full store's state reply) are decoded over several
// tasks, to the same value as the one-go decoding, and in delivery order.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const js = (name) => require(path.join(__dirname, '../../../resources/Dashboard/js', name));
const { decodePayload, decodePayloadStepwise, decodeSteps, LARGE } = js('payload.js');
const { createBridge } = js('bridge.js');

const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');
// As the core writes them: <, > and & as unicode escapes.
const coreJson = (value) => JSON.stringify(value).replace(/[<>&]/g, (c) => '\\u00' + c.charCodeAt(0).toString(16));
const hostile = (n, salt) => ('<>&<>&'.slice(salt % 3, salt % 3 + 3)).repeat(Math.ceil(n / 3)).slice(0, n);

function worstState(records) {
  const list = [];
  for (let i = 0; i < records; i++) {
    list.push({ id: String(i).padStart(32, '0'), account: 'import', localId: hostile(650, i),
      messageId: hostile(990, i), subject: hostile(540, i) + ' "Zitat" \\ Grüße 𝄞 \u2028', sender: hostile(390, i),
      date: '2026-12-01T10:00:00Z', partial: true, category: 'beruf', summary: hostile(340, i),
      excerpt: hostile(1900, i) + '\nZeile', evidence: hostile(320, i), status: 'open', done: i % 2 === 0,
      nested: { list: [1, -2.5e3, null, false, [], {}], '__proto__': { polluted: true } } });
  }
  return { id: 7, ok: true, data: { imapPresets: [], accounts: [{ id: 'a', cursor: { validity: 1, uid: 2 } }],
    records: list, syncing: false } };
}

function stepwise(text) {
  return new Promise((resolve) => { decodePayloadStepwise(text, resolve); });
}

test('a large payload decodes over several steps to what the one-go decoding gives', async () => {
  const text = coreJson(worstState(120));
  const payload = b64(text);
  assert.ok(payload.length > 2 * LARGE, 'large enough to take the stepwise road');
  let steps = 0;
  const gen = decodeSteps(payload);
  let step;
  while (!(step = gen.next()).done) steps++;
  assert.ok(steps > 50, `decoded in ${steps} steps`);
  const expected = decodePayload(payload);
  assert.deepEqual(step.value, expected);
  assert.deepEqual(await stepwise(payload), expected);
  assert.equal(expected.data.records[3].subject.slice(0, 3), '<>&');
  assert.equal(Object.getPrototypeOf(expected.data.records[0].nested), Object.prototype, 'no prototype change');
  assert.deepEqual(Object.getPrototypeOf(step.value.data.records[0].nested), Object.prototype);
});

test('a large payload that is not Base64 UTF-8 JSON of an object gives null', async () => {
  const good = coreJson(worstState(80));
  const padded = (s) => s + ' '.repeat((3 - (Buffer.byteLength(s) % 3)) % 3);
  const cases = [
    b64(padded(good.slice(0, -1))),                    // cut short
    b64(padded(good + 'x')),                           // something after the object
    b64(padded('[' + good + ']')),                     // an array
    b64(padded(good.replace('"records":[', '"records":[,'))),
    b64(padded(good.replace('"syncing":false', '"syncing":fals'))),
    b64(padded(good.replace('"imapPresets"', 'imapPresets'))),
    b64(padded(good)).slice(0, -1),                    // not Base64
    '*'.repeat(LARGE * 2)
  ];
  for (const bad of cases) assert.equal(await stepwise(bad), null);
  // Invalid UTF-8 in a large payload becomes U+FFFD as in a small one.
  const bytes = Buffer.concat([Buffer.from('{"s":"a'), Buffer.from([0xff]), Buffer.from('b","pad":"'),
    Buffer.from('x'.repeat(LARGE)), Buffer.from('"}')]);
  const broken = bytes.toString('base64');
  assert.ok(broken.length >= LARGE);
  assert.equal((await stepwise(broken)).s, 'a\ufffdb');
});

test('deliveries behind a large one wait for it and keep their order', async () => {
  const bridge = createBridge(() => {});
  const seen = [];
  bridge.on('*', (name) => seen.push(name));
  const state = bridge.request('state');
  state.then(() => seen.push('state reply'));
  const big = coreJson(Object.assign(worstState(60), { id: 1 }));
  const done = bridge.receive(b64(big));
  bridge.receive(b64(coreJson({ event: 'changed', data: null })));
  const last = bridge.receive(b64(coreJson({ event: 'syncing', data: false })));
  assert.deepEqual(seen, [], 'nothing handled before the large reply');
  await done;
  await last;
  assert.deepEqual(seen, ['state reply', 'changed', 'syncing']);
  assert.equal((await state).data.records.length, 60);
  // A small delivery with nothing ahead of it is handled at once.
  bridge.receive(b64(coreJson({ event: 'ready', data: null })));
  assert.equal(seen[seen.length - 1], 'ready');
});
