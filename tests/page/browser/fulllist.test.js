// A full store (16 accounts, 1600 records) in the windowed list: keyboard
// navigation reaches every brief, and a `changed` from the core keeps the
// selection, the scroll position and an open expansion.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Shell, launchBrowser } = require('../support/shell.js');
const { NOW, waitText } = require('../support/fixtures.js');
const { fullState } = require('../support/fullstate.js');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

test('1600 briefs: End, k, expansion and scroll survive a change made by the core', async (t) => {
  const shell = new Shell(browser, { time: NOW });
  t.after(() => shell.close());
  const state = fullState(NOW);
  fs.writeFileSync(path.join(shell.stateDir, 'state.json'), JSON.stringify(state));
  const page = await shell.open();
  await shell.firstPass; // the core's own changes come before the test's
  const open = state.records.filter((r) => !r.done);
  await waitText(page, '#view-count', `${open.length} Nachrichten`);
  assert.ok(await page.locator('#list .row').count() < 40, 'only rows near the viewport are built');
  const partial = page.locator('#list .row', { has: page.locator('.subject', { hasText: open[0].subject }) });
  assert.ok(open[0].partial);
  assert.equal(await partial.locator('.chip.note').textContent(), 'Nur teilweise gelesen');

  const selectedSubject = () => page.$eval('#list .row.selected .subject', (n) => n.textContent);
  await page.locator('#main').focus();
  await page.keyboard.press('End');
  assert.equal(await selectedSubject(), open[open.length - 1].subject);
  await page.keyboard.press('k');
  await page.keyboard.press('k');
  const target = open[open.length - 3];
  assert.equal(await selectedSubject(), target.subject);
  assert.equal(await page.$eval('#list .row.selected', (n) => n.getAttribute('aria-posinset')), String(open.length - 2));
  await page.keyboard.press('Enter');
  await page.locator('#list .row.selected .detail').waitFor();
  const before = await page.$eval('#main', (m) => m.scrollTop);
  const boxTop = () => page.$eval('#list .row.selected', (n) => Math.round(n.getBoundingClientRect().top));
  const topBefore = await boxTop();
  assert.ok(before > 100000, 'scrolled far down');

  // The sidebar, scrolled to its accounts, keeps its place through the redraw too.
  const sidebarTop = await page.$eval('#sidebar', async (nav) => {
    nav.scrollTop = nav.scrollHeight;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return nav.scrollTop;
  });
  assert.ok(sidebarTop > 0, 'the sidebar scrolls');

  // The core changes a record far above: the page asks for state and redraws.
  const states = shell.posted.filter((m) => m.action === 'state').length;
  const changed = shell.nextLine((v) => v.event === 'changed');
  shell.writeCore({ id: 999001, action: 'mark', args: { id: open[5].id, value: true } });
  await changed;
  await page.waitForFunction((n) => document.querySelector('[data-view=all] .count').textContent === String(n),
    open.length - 1);
  assert.ok(shell.posted.filter((m) => m.action === 'state').length > states);
  assert.equal(await selectedSubject(), target.subject);
  assert.equal(await page.locator('#list .row.selected .detail').count(), 1, 'still expanded');
  assert.ok(Math.abs((await boxTop()) - topBefore) <= 1, `the selected brief stays in place: ${topBefore} -> ${await boxTop()}, scroll ${before} -> ${await page.$eval('#main', (m) => m.scrollTop)}`);
  assert.ok(await page.evaluate(() => !!document.activeElement.closest('.row.selected')), 'focus stays');
  assert.equal(await page.$eval('#sidebar', (nav) => nav.scrollTop), sidebarTop);

  await page.keyboard.press('Home');
  assert.equal(await selectedSubject(), open[0].subject);
  assert.equal(await page.$eval('#main', (m) => m.scrollTop), 0);
  assert.deepEqual(shell.pageErrors, []);
});
