// Dashboard benchmark in Chromium, against the real core with a full state
// file (16 accounts, 1600 records):
//   - from the `state` reply to the painted list (first screen, and all rows
//     placed),
//   - from a `changed` event to the updated list (the page asks for state,
//     the core answers, the page paints),
//   - long tasks while typing in search.
// Usage: node bench/page/bench_page.js [path/to/QuellhafenCore]
// Goal: under 100 ms for each, and no long task over 50 ms.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { Shell, launchBrowser } = require('../../tests/page/support/shell.js');
const { fullState } = require('../../tests/page/support/fullstate.js');

const core = process.argv[2] || process.env.QH_CORE || path.resolve(__dirname, '../../build/debug/bin/QuellhafenCore');
const ROUNDS = 10;

// Installed before the page's scripts: wraps window.Quellhafen.receive as
// soon as the page defines it, and times each delivery from its start to
// the frame after it was painted; also collects long tasks.
function instrument() {
  const bench = window.__bench = { marks: [], longtasks: [] };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) bench.longtasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  let api;
  Object.defineProperty(window, 'Quellhafen', {
    configurable: true,
    get: () => api,
    set: (value) => {
      const receive = value.receive;
      api = { receive(b64) {
        const start = performance.now();
        const head = atob(b64.slice(0, 24));
        receive(b64);
        const handled = performance.now();
        requestAnimationFrame(() => setTimeout(() => {
          bench.marks.push({ head, bytes: b64.length, start, handled, painted: performance.now() });
        }, 0));
      } };
    }
  });
}

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms (n=${xs.length})`;
const isStateReply = (m) => m.head.startsWith('{"id":') && m.bytes > 100000;

async function main() {
  const browser = await launchBrowser();
  const shell = new Shell(browser, { core });
  fs.writeFileSync(path.join(shell.stateDir, 'state.json'), JSON.stringify(fullState()));
  await shell.open();
  await shell.firstPass; // the core's first pass over the 16 accounts settles first
  const page = shell.page;
  await page.addInitScript(instrument);
  const takeMarks = () => page.evaluate(() => window.__bench.marks.splice(0));
  const settled = () => page.waitForFunction(() => window.__bench.marks.some((m) => m.bytes > 100000));

  // Cold: a fresh page receives its first state reply and paints the list.
  const cold = [], coldHandled = [];
  for (let i = 0; i < ROUNDS; i++) {
    await page.reload();
    await settled();
    const m = (await takeMarks()).find(isStateReply);
    cold.push(m.painted - m.start);
    coldHandled.push(m.handled - m.start);
  }

  // Warm: the core changes one record; its `changed` event makes the page ask
  // for state and paint the update.
  const changed = [], warmState = [];
  const recordIds = JSON.parse(fs.readFileSync(path.join(shell.stateDir, 'state.json'), 'utf8')).records
    .filter((r) => !r.done).slice(0, ROUNDS).map((r) => r.id);
  for (let i = 0; i < ROUNDS; i++) {
    await takeMarks();
    shell.writeCore({ id: 900000 + i, action: 'area', args: { id: recordIds[i], area: 'reisen' } });
    await settled();
    const ms = await takeMarks();
    const event = ms.find((m) => m.head.startsWith('{"event":"changed"'));
    const reply = ms.find(isStateReply);
    changed.push(reply.painted - event.start);
    warmState.push(reply.painted - reply.start);
  }

  // The stages of one state reply inside the page, each the minimum of 15
  // runs: on a busy machine the minimum is the closest to the real cost.
  const line = shell.lines.filter((l) => l.length > 100000).pop();
  const stages = await page.evaluate(async (b64) => {
    const mins = {};
    const rec = (k, t) => { mins[k] = Math.min(mins[k] === undefined ? Infinity : mins[k], performance.now() - t); };
    for (let k = 0; k < 15; k++) {
      let t = performance.now();
      const msg = QH.payload.decodePayload(b64); rec('decode (Base64, UTF-8, JSON)', t); t = performance.now();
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
  await page.reload();
  await page.waitForFunction(() => window.__bench && window.__bench.marks.some((m) => m.bytes > 100000));

  // Typing in search: long tasks while each query narrows and widens the list.
  await page.evaluate(() => { window.__bench.longtasks.length = 0; });
  await page.click('#search');
  for (const q of ['rechnung', 'absender 12', 'vorgang 13', 'zzz']) {
    await page.keyboard.type(q, { delay: 60 });
    for (let k = 0; k < q.length; k++) await page.keyboard.press('Backspace', { delay: 40 });
  }
  await page.waitForTimeout(300);
  const longtasks = await page.evaluate(() => window.__bench.longtasks.map((t) => t.duration));

  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`Dashboard in Chromium, real core, 16 accounts, 1600 records (load average ${load})`);
  console.log(`state reply -> list painted (fresh page):  ${fmt(cold)}`);
  console.log(`  of which decoding and rendering:         ${fmt(coldHandled)}`);
  console.log(`changed -> list updated (with the state round trip through the core): ${fmt(changed)}`);
  console.log(`  of which state reply -> painted:         ${fmt(warmState)}`);
  console.log('stages of one state reply in the page (minimum of 15 runs):');
  for (const [k, v] of Object.entries(stages)) console.log(`  ${k.padEnd(30)} ${v.toFixed(1)} ms`);
  console.log(`long tasks while typing in search: ${longtasks.length}` +
    (longtasks.length ? `, longest ${Math.max(...longtasks).toFixed(1)} ms` : ''));
  await shell.close();
  await browser.close();
}

main().catch((e) => { console.error(e); process.exit(1); });
