// State replies read against the previous one: a record whose JSON text is
// unchanged comes back as the same frozen object, without being parsed; a
// changed one is parsed anew; a reply that fails to decode leaves the last
// good reply's records in place.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const js = (name) => require(path.join(__dirname, '../../../resources/Dashboard/js', name));
const { decodePayload, LARGE } = js('payload.js');
const { createBridge } = js('bridge.js');

const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');
const coreJson = (value) => JSON.stringify(value).replace(/[<>&]/g, (c) => '\\u00' + c.charCodeAt(0).toString(16));

// A state reply of `n` records; `excerpt` sizes the records, so that the
// reply takes the one-go road (small) or the stepwise one (large).
function stateReply(id, n, excerpt, change = () => {}) {
  const records = [];
  for (let i = 0; i < n; i++) {
    const r = { id: 'r' + String(i).padStart(31, '0'), account: 'a', subject: `Betreff <${i}> & "mehr" \\ 𝄞 {[\u2028]}`,
      sender: 'Absender <a@example.org>', date: '2026-12-01T10:00:00Z', category: 'beruf', summary: 'rechnung',
      excerpt: 'x'.repeat(excerpt), status: 'open' };
    if (i % 3 === 0) r.done = true;
    change(r, i);
    records.push(r);
  }
  return b64(coreJson({ id, ok: true, data: { imapPresets: [], accounts: [{ id: 'a', email: 'a@example.org' }],
    records, syncing: false } }));
}

// The state reply a bridge hands to the request, with how its records were read.
async function ask(bridge, payload) {
  const reply = bridge.request('state');
  await bridge.receive(payload);
  const res = await reply;
  return { data: res.data, stats: bridge.reuseStats };
}

for (const [road, excerpt] of [['one-go', 20], ['stepwise', 1200]]) {
  test(`${road}: unchanged records are the previous objects, changed ones are parsed anew`, async () => {
    const bridge = createBridge(() => {});
    const first = stateReply(1, 900, excerpt);
    assert.equal(first.length >= LARGE, road === 'stepwise', 'the road under test');
    const a = await ask(bridge, first);
    assert.deepEqual(a.stats, { reused: 0, parsed: 900 });
    assert.deepEqual(a.data, decodePayload(first).data, 'the same value as the plain decoding');

    // One record marked, one moved to another area, one gone, one new.
    const second = stateReply(2, 901, excerpt, (r, i) => {
      if (i === 4) r.done = true;
      if (i === 7) r.area = 'reisen';
      if (i === 900) r.id = 'new';
    });
    const b = await ask(bridge, second);
    assert.deepEqual(b.stats, { reused: 898, parsed: 3 });
    assert.deepEqual(b.data, decodePayload(second).data);
    for (const i of [0, 1, 5, 899]) assert.equal(b.data.records[i], a.data.records[i], `record ${i} kept`);
    for (const i of [4, 7]) assert.notEqual(b.data.records[i], a.data.records[i], `record ${i} parsed`);
    assert.equal(b.data.records[7].area, 'reisen');
    assert.equal(a.data.records[7].area, undefined, 'the earlier reply stays as it was');

    // Handed-out records cannot be changed, so none carries a change into a later reply.
    assert.ok(Object.isFrozen(b.data.records[1]));
    assert.throws(() => { 'use strict'; b.data.records[1].done = true; }, TypeError);
  });
}

test('a reply that fails to decode, an error reply and events leave the last records in place', async () => {
  const bridge = createBridge(() => {});
  const good = stateReply(1, 50, 20);
  const a = await ask(bridge, good);
  // Cut short: the walk meets the records, then fails.
  const text = Buffer.from(stateReply(2, 50, 20, (r, i) => { if (i === 3) r.summary = 'anders'; }), 'base64')
    .toString('utf8');
  const cut = text.slice(0, -40);
  const broken = bridge.request('state');
  await bridge.receive(b64(cut + ' '.repeat((3 - (Buffer.byteLength(cut) % 3)) % 3)));
  await bridge.receive(b64(coreJson({ id: 2, ok: false, code: 'internal' })));
  await bridge.receive(b64(coreJson({ event: 'changed', data: null })));
  assert.deepEqual(await broken, { ok: false, code: 'internal' }, 'the undecodable reply was dropped');
  const c = await ask(bridge, stateReply(3, 50, 20));
  assert.deepEqual(c.stats, { reused: 50, parsed: 0 });
  assert.equal(c.data.records[10], a.data.records[10]);
});

test('records that are not objects, hold nested values or are too large for one piece decode as in the plain decoding', async () => {
  const bridge = createBridge(() => {});
  const odd = b64(JSON.stringify({ id: 1, ok: true, data: { accounts: [], records: [1, 'x', null, [],
    { id: 'big', excerpt: 'y'.repeat(600000) }, { id: 'small' },
    { id: 'nested', list: [{ a: 1 }, { id: 'inner', b: '},{"id":"' }], after: true }, { id: 'last' }] } }));
  const first = await ask(bridge, odd);
  assert.deepEqual(first.data, decodePayload(odd).data);
  const again = await ask(bridge, odd.replace(/^eyJpZCI6MS/, 'eyJpZCI6Mi'));
  assert.equal(again.data.records[5], first.data.records[5], 'the small record is kept');
  assert.equal(again.data.records[6], first.data.records[6], 'the nested record is kept');
  assert.equal(again.data.records.length, 8);
  assert.deepEqual(again.data, first.data);
});
