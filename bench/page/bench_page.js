// Dashboard benchmark in Chromium, against the real core with a full state
// file (16 accounts, 1600 records):
//   - from the `state` reply to the painted list on a fresh page,
//   - from a `changed` event to the updated list (the page asks for state,
//     the core answers, the page paints), split into the page's share, the
//     core's share and the stand-in shell's transport, once with the
//     DevTools transport of the page tests and once with a loopback fetch,
//   - long tasks while typing in search, over several fresh pages.
//   - a worst-case store: 1600 records whose texts sit at their limits and
//     are made of characters the core escapes to six bytes (a state reply of
//     about 50 MB), from the reply to the painted list on a fresh page, with
//     the longest task meanwhile.
// Usage: node bench/page/bench_page.js [path/to/QuellhafenCore] [--rounds N] [--worst N] [--only-worst]
// Goal: under 100 ms for each, and no long task over 50 ms; for the
// worst-case store within 2 s and no task over 1 s.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { Shell, launchBrowser } = require('../../tests/page/support/shell.js');
const { fullState } = require('../../tests/page/support/fullstate.js');

const argv = process.argv.slice(2);
const option = (name, fallback) => { const i = argv.indexOf(name); return i < 0 ? fallback : argv.splice(i, 2)[1]; };
const ROUNDS = Number(option('--rounds', 10));
const TYPING_RUNS = Number(option('--typing', 5));
const WORST_ROUNDS = Number(option('--worst', 3));
const ONLY_WORST = argv.includes('--only-worst') && argv.splice(argv.indexOf('--only-worst'), 1).length > 0;
const core = argv[0] || process.env.QH_CORE || path.resolve(__dirname, '../../build/release/bin/QuellhafenCore');
const INSTRUMENT = path.join(__dirname, 'instrument.js');
const WORST_STORE = path.join(__dirname, '../../tests/shell/worst_store.py');
// Lines at least this long take the loopback road when it is chosen.
const LARGE = 64 * 1024;

// The stand-in shell of the page tests, with two additions for the
// benchmark: it notes when each `state` request went to the core, when the
// core's reply began and when the stand-in began to deliver it, and it can
// hand large lines to the page through a loopback HTTP server instead of the
// DevTools protocol. The page is reached the same way in both: one evaluated
// script ends in window.Quellhafen.receive(base64) with the same Base64 text.
class BenchShell extends Shell {
  constructor(browser, options) {
    super(browser, options);
    this.transport = 'devtools';
    this.asked = new Map();   // state request id -> its times on Node's clock (sent, first, answered, ...)
    this.parked = new Map();  // token -> Base64 text waiting to be fetched
    this.nextToken = 1;
    this.server = http.createServer((req, res) => {
      const token = Number(req.url.slice(1));
      const body = this.parked.get(token);
      this.parked.delete(token);
      res.writeHead(body === undefined ? 404 : 200, { 'Content-Type': 'text/plain; charset=us-ascii',
        'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' });
      res.end(body || '');
    });
  }

  async listen() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.base = `http://127.0.0.1:${this.server.address().port}/`;
  }

  fromPage(message) {
    if (message && message.action === 'state' && typeof message.id === 'number') {
      const asked = { sent: performance.now(), epochSent: performance.timeOrigin + performance.now() };
      this.asked.set(message.id, asked);
      this.waitingFirst = asked;
    }
    return super.fromPage(message);
  }

  // The first output of the core after a state request marks the end of
  // the core's own work on it (it writes the reply in one go).
  startCore() {
    super.startCore();
    this.core.stdout.on('data', () => {
      if (this.waitingFirst) { this.waitingFirst.first = performance.now(); this.waitingFirst = null; }
    });
  }

  fromCore(line) {
    const id = /^\{"id":(\d+)/.exec(line);
    const asked = id && this.asked.get(Number(id[1]));
    if (asked) { asked.answered = performance.now(); this.delivering = asked; }
    super.fromCore(line);
  }

  deliverRaw(json) {
    const asked = this.delivering;
    if (asked) {
      asked.delivering = performance.now();
      asked.epochDelivering = performance.timeOrigin + asked.delivering;
      this.delivering = null;
    }
    if (this.transport !== 'http' || json.length < LARGE) return super.deliverRaw(json);
    const token = this.nextToken++;
    this.parked.set(token, Buffer.from(json, 'utf8').toString('base64'));
    this.delivery = this.delivery.then(() => this.page.evaluate((url) => {
      const begin = performance.now();
      return fetch(url).then((r) => r.text()).then((text) => {
        const fetched = performance.now();
        window.Quellhafen && window.Quellhafen.receive(text);
        return { begin, fetched };
      });
    }, this.base + token).then((times) => { if (asked) asked.fetch = times; }).catch(() => {}));
    return this.delivery;
  }

  async close() {
    this.server.close();
    await super.close();
  }
}

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)} ms, ` +
  `max ${Math.max(...xs).toFixed(1)} ms (n=${xs.length})`;
const isStateReply = (m) => m.head.startsWith('{"id":') && m.bytes > 100000;
const loadavg = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

async function main() {
  const browser = await launchBrowser();
  if (ONLY_WORST) {
    await worstCase(browser);
    await browser.close();
    return;
  }
  // The loopback fetch needs the page's connect-src rule lifted.
  const shell = new BenchShell(browser, { core, contextOptions: { bypassCSP: true } });
  await shell.listen();
  fs.writeFileSync(path.join(shell.stateDir, 'state.json'), JSON.stringify(fullState()));
  await shell.open();
  await shell.firstPass; // the core's first pass over the 16 accounts settles first
  const page = shell.page;
  await page.addInitScript({ path: INSTRUMENT });
  const takeMarks = () => page.evaluate(() => window.__bench.marks.splice(0));
  const settled = () => page.waitForFunction(() => window.__bench.marks.some((m) => m.bytes > 100000));
  console.log(`Dashboard in Chromium, real core (${core}), 16 accounts, 1600 records`);
  console.log(`Uint8Array.fromBase64 in this Chromium: ${await page.evaluate(() => typeof Uint8Array.fromBase64)}`);

  // Cold: a fresh page receives its first state reply and paints the list.
  const cold = [], coldHandled = [];
  let load = loadavg();
  for (let i = 0; i < ROUNDS; i++) {
    await page.reload();
    await settled();
    const m = (await takeMarks()).find(isStateReply);
    cold.push(m.painted - m.start);
    coldHandled.push(m.handled - m.start);
  }
  console.log(`state reply -> list painted (fresh page; load ${load}): ${fmt(cold)}`);
  console.log(`  of which decoding and rendering (to the end of receive): ${fmt(coldHandled)}`);

  // Warm: the core changes one record; its `changed` event makes the page ask
  // for state and paint the update. Each time is split into
  //   page:    the page handles `changed` (and posts the state request), and
  //            from the start of receive(reply) to the painted frame;
  //   core:    from the request line written to the core to the first bytes
  //            of its reply (the stand-in shell's clock);
  //   reading: from there to the stand-in shell starting the delivery (it
  //            reads and cuts the line, and parses it as the real shell
  //            does not);
  //   the rest is the stand-in shell's transport: the page's post reaching
  //            it, and the reply's road from it into receive().
  const recordIds = JSON.parse(fs.readFileSync(path.join(shell.stateDir, 'state.json'), 'utf8')).records
    .filter((r) => !r.done && !r.area && r.category !== 'reisen').map((r) => r.id);
  let n = 0;
  for (const transport of ['devtools', 'http']) {
    shell.transport = transport;
    load = loadavg();
    const total = [], product = [], pageShare = [], coreShare = [], reading = [], delivery = [];
    const posting = [], toPage = [], fetching = [];
    for (let i = 0; i < ROUNDS; i++, n++) {
      await takeMarks();
      shell.writeCore({ id: 900000 + n, action: 'area', args: { id: recordIds[n], area: 'reisen' } });
      await settled();
      const ms = await takeMarks();
      const event = ms.find((m) => m.head.startsWith('{"event":"changed"'));
      const reply = ms.find(isStateReply);
      const asked = shell.asked.get(Number(/^\{"id":(\d+)/.exec(reply.head)[1]));
      const t = reply.painted - event.start;
      const p = (event.handled - event.start) + (reply.painted - reply.start);
      const c = asked.first - asked.sent;
      const r = asked.delivering - asked.first;
      total.push(t);
      pageShare.push(p);
      coreShare.push(c);
      product.push(p + c);
      reading.push(r);
      delivery.push(t - p - c - r);
      // Across the two clocks (both count from the same wall clock, to
      // about a millisecond): the page's post reaching the stand-in shell,
      // and the delivery reaching the page.
      const origin = await page.evaluate(() => performance.timeOrigin);
      posting.push(asked.epochSent - (origin + event.handled));
      toPage.push(origin + reply.start - asked.epochDelivering);
      if (asked.fetch) fetching.push(asked.fetch.fetched - asked.fetch.begin);
    }
    console.log(`changed -> list updated, ${transport === 'http' ? 'loopback fetch' : 'DevTools evaluate'} ` +
      `transport (load ${load}):`);
    console.log(`  total:                              ${fmt(total)}`);
    console.log(`  product (page + core):              ${fmt(product)}`);
    console.log(`    page (changed, state reply):      ${fmt(pageShare)}`);
    console.log(`    core (request -> reply begins):   ${fmt(coreShare)}`);
    console.log(`  stand-in shell, reading the reply:  ${fmt(reading)}`);
    console.log(`  stand-in shell, post and delivery:  ${fmt(delivery)}`);
    console.log(`    page's post reaching it:          ${fmt(posting)}`);
    console.log(`    its delivery reaching receive():  ${fmt(toPage)}`);
    if (fetching.length) console.log(`      of which the fetch itself:      ${fmt(fetching)}`);
  }

  // The stages of one state reply inside the page, each the minimum of 15
  // runs: on a busy machine the minimum is the closest to the real cost.
  const line = shell.lines.filter((l) => l.length > 100000).pop();
  const stages = await page.evaluate(async (b64) => {
    const mins = {};
    const drain = (steps) => { let step; while (!(step = steps.next()).done) { /* at once */ } return step.value; };
    const rec = (k, t) => { mins[k] = Math.min(mins[k] === undefined ? Infinity : mins[k], performance.now() - t); };
    for (let k = 0; k < 15; k++) {
      let t = performance.now();
      const msg = QH.payload.decodePayload(b64); rec('decode in one go', t); t = performance.now();
      drain(QH.payload.decodeSteps(b64)); rec('walk, without reuse', t); t = performance.now();
      const reuse = QH.payload.createRecordReuse();
      drain(QH.payload.decodeSteps(b64, reuse)); rec('walk, first reply (the page)', t); t = performance.now();
      drain(QH.payload.decodeSteps(b64, reuse)); rec('walk, unchanged records', t); t = performance.now();
      const v = QH.model.buildView(msg.data); rec('counts', t); t = performance.now();
      QH.sidebar.render(document.getElementById('sidebar'), v, 'all', new Date()); rec('sidebar', t);
      const ul = document.getElementById('list');
      while (ul.firstChild) ul.removeChild(ul.firstChild);
      const list = QH.list.createList(ul, document.getElementById('main'), { done() {}, area() {} });
      t = performance.now();
      list.render(QH.model.selectRecords(v, { kind: 'all' }, ''), null,
        { now: new Date(), accounts: v.accountsById, known: v.byId }); rec('list (cold rows)', t); t = performance.now();
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))); rec('to the painted frame', t);
      t = performance.now(); QH.model.selectRecords(v, { kind: 'all' }, 'rechnung 12'); rec('search filter', t);
    }
    return mins;
  }, Buffer.from(line, 'utf8').toString('base64'));
  console.log('stages of one state reply in the page (minimum of 15 runs):');
  for (const [k, v] of Object.entries(stages)) console.log(`  ${k.padEnd(30)} ${v.toFixed(1)} ms`);

  // Typing in search on fresh pages: long tasks while each query narrows and
  // widens the list.
  load = loadavg();
  const typing = [];
  for (let run = 0; run < TYPING_RUNS; run++) {
    await page.reload();
    await settled();
    await page.evaluate(() => { window.__bench.longtasks.length = 0; });
    await page.click('#search');
    const queries = [];
    for (const q of ['rechnung', 'absender 12', 'vorgang 13', 'zzz']) {
      queries.push({ q, at: await page.evaluate(() => performance.now()) });
      await page.keyboard.type(q, { delay: 60 });
      for (let k = 0; k < q.length; k++) await page.keyboard.press('Backspace', { delay: 40 });
    }
    await page.waitForTimeout(300);
    // Each long task with the query being typed or deleted when it began.
    const tasks = await page.evaluate(() => window.__bench.longtasks);
    typing.push(tasks.map((t) => `${t.duration.toFixed(0)} ms in "${(queries.filter((q) => q.at <= t.start).pop() || { q: "before typing" }).q}"`));
  }
  console.log(`long tasks while typing in search, ${TYPING_RUNS} fresh pages (load ${load}):`);
  typing.forEach((ts, i) => console.log(`  page ${i + 1}: ${ts.length ? ts.join(', ') : 'none'}`));
  await shell.close();
  if (WORST_ROUNDS > 0) await worstCase(browser);
  await browser.close();
}

// The worst-case store, on fresh pages; the reply reaches the page through
// the loopback transport (the DevTools protocol is not made for 67 MB
// arguments). The longest task counts from the start of receive() to the
// painted frame: the longest stretch without a timer callback, and the
// longest task Chromium reports.
async function worstCase(browser) {
  const shell = new BenchShell(browser, { core, contextOptions: { bypassCSP: true } });
  shell.transport = 'http';
  await shell.listen();
  execFileSync('python3', [WORST_STORE, path.join(shell.stateDir, 'state.json')]);
  await shell.open(); // no active account: no first pass to wait for
  const page = shell.page;
  await page.addInitScript({ path: INSTRUMENT });
  const load = loadavg();
  const painted = [], handled = [], longest = [];
  let bytes = 0;
  for (let i = 0; i < WORST_ROUNDS; i++) {
    await page.reload();
    await page.waitForFunction(() => window.__bench.marks.some((m) => m.bytes > 100000), null,
      { timeout: 120000, polling: 500 });
    const m = (await page.evaluate(() => window.__bench.marks.splice(0))).find(isStateReply);
    bytes = m.bytes;
    painted.push(m.painted - m.start);
    handled.push(m.handled - m.start);
    longest.push(await page.evaluate(([from, to]) => Math.max(window.__bench.longestGap(from, to),
      ...window.__bench.longtasks.filter((t) => t.start + t.duration >= from && t.start <= to).map((t) => t.duration), 0),
    [m.start, m.painted + 100]));
  }
  console.log(`worst-case store, 1600 records, state reply of ${(bytes * 3 / 4 / 1e6).toFixed(1)} MB ` +
    `(${(bytes / 1e6).toFixed(1)} MB Base64), fresh page (load ${load}):`);
  console.log(`  state reply -> list painted:        ${fmt(painted)}`);
  console.log(`    decoded and handled:              ${fmt(handled)}`);
  console.log(`  longest task meanwhile:             ${fmt(longest)}`);
  await shell.close();
}

main().catch((e) => { console.error(e); process.exit(1); });
