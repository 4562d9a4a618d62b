// Areas remembered per sender (set at the area chooser, listed and removed in
// the accounts view), the switch "Benachrichtigungen", a clicked
// notification (`notice_opened`), and the page outside the application.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Shell, launchBrowser, PAGE_URL } = require('../support/shell.js');
const {
  NOW, wording, ALL_FIXTURES, readState, waitText, withBriefs: openWithBriefs
} = require('../support/fixtures.js');
const { fullState } = require('../support/fullstate.js');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const withBriefs = (t, options) => openWithBriefs(browser, t, options);

const rowOf = (page, subject) => page.locator('#list .row', { has: page.locator('.subject', { hasText: subject }) });

async function until(read, want) {
  const end = Date.now() + 15000;
  for (;;) {
    const got = read();
    if (JSON.stringify(got) === JSON.stringify(want) || Date.now() > end) return assert.deepEqual(got, want);
    await new Promise((r) => setTimeout(r, 25));
  }
}

test('"Immer für diesen Absender" by keyboard: the rule is stored, listed and removed again', async (t) => {
  const { shell, page } = await withBriefs(t);
  const row = rowOf(page, 'Wasserschaden im Keller');
  // Nothing to remember while the area is the automatic one.
  assert.equal(await row.locator('.sender-rule').count(), 0);
  await row.locator('.area-select').focus();
  await row.locator('.area-select').selectOption('versicherung');
  const button = row.locator('.sender-rule');
  await button.waitFor();
  assert.equal(await button.getAttribute('aria-label'), 'Immer Versicherung für hausverwaltung@beispiel.de');
  await button.focus();
  await page.keyboard.press('Enter');
  await row.locator('.rule-note').waitFor();
  assert.equal(await row.locator('.area-select').inputValue(), 'versicherung');
  const sent = shell.posted.filter((m) => m.action === 'sender_area_set');
  assert.deepEqual(sent.map((m) => m.args), [{ sender: 'Hausverwaltung Nord <hausverwaltung@beispiel.de>', area: 'versicherung' }]);
  await until(() => readState(shell).senderAreas, { 'hausverwaltung@beispiel.de': 'versicherung' });
  await waitText(page, '.toast[data-group=rule] .toast-text',
    'Neue Nachrichten von hausverwaltung@beispiel.de landen ab jetzt in Versicherung.');

  // A second rule straight from a brief whose area was changed before.
  const other = rowOf(page, 'Ihre Bestellung 40-2291 ist unterwegs');
  await other.locator('.area-select').selectOption('privat');
  await other.locator('.sender-rule').click();
  await other.locator('.rule-note').waitFor();

  await page.keyboard.press('Escape');
  await page.locator('#main').focus();
  await page.keyboard.press('g');
  await page.keyboard.press('k');
  await page.locator('.rules').waitFor();
  const rules = () => page.$$eval('.rule', (n) => n.map((li) =>
    li.querySelector('.rule-address').textContent + ' → ' + li.querySelector('.rule-area').textContent));
  assert.deepEqual(await rules(), ['hausverwaltung@beispiel.de → Bereich Versicherung',
    'versand@shop-beispiel.de → Bereich Privat']);

  // Removing by keyboard: the focus moves to the next rule's button.
  const first = page.getByRole('button', { name: 'Regel für hausverwaltung@beispiel.de entfernen' });
  await first.focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('.rule').length === 1);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
    'Regel für versand@shop-beispiel.de entfernen');
  await until(() => readState(shell).senderAreas, { 'versand@shop-beispiel.de': 'privat' });
  await page.keyboard.press('Enter');
  await page.locator('.rules-empty').waitFor();
  await until(() => readState(shell).senderAreas, undefined);
  assert.deepEqual(shell.posted.filter((m) => m.action === 'sender_area_remove').map((m) => m.args),
    [{ sender: 'hausverwaltung@beispiel.de' }, { sender: 'versand@shop-beispiel.de' }]);

  // Back in the list the brief keeps its area; the rule can be set again.
  await page.keyboard.press('g');
  await page.keyboard.press('a');
  await rowOf(page, 'Wasserschaden im Keller').locator('.sender-rule').waitFor();
  assert.deepEqual(shell.pageErrors, []);
});

test('a refused rule or removal is said, and nothing changes', async (t) => {
  const { shell, page } = await withBriefs(t);
  const row = rowOf(page, 'Wasserschaden im Keller');
  await row.locator('.area-select').selectOption('beruf');
  shell.standIns.set('sender_area_set', () => ({ ok: false, code: 'bad_request' }));
  await row.locator('.sender-rule').click();
  await waitText(page, '.toast.error .toast-text', 'Die Regel wurde nicht gespeichert. ' + wording.codeText('bad_request'));
  assert.equal(await row.locator('.sender-rule').count(), 1, 'still offered');
  shell.standIns.delete('sender_area_set');
  await row.locator('.sender-rule').click();
  await row.locator('.rule-note').waitFor();

  await page.click('[data-view=accounts]');
  await page.locator('.rule').waitFor();
  shell.standIns.set('sender_area_remove', () => ({ ok: false, code: 'storage' }));
  await page.click('.rule button');
  await waitText(page, '.toast.error .toast-text', 'Die Regel wurde nicht entfernt. ' + wording.codeText('storage'));
  assert.equal(await page.locator('.rule').count(), 1);
  assert.deepEqual(shell.pageErrors, []);
});

test('the switch "Benachrichtigungen" follows the state and sends notifications_set', async (t) => {
  const { shell, page } = await withBriefs(t);
  // The core of this build may not know the setting yet: without it in the
  // state, no switch is shown.
  await page.click('[data-view=accounts]');
  await page.locator('.rules-empty').waitFor();
  const known = await page.evaluate(() => document.getElementById('notify-switch') !== null);
  const fromCore = shell.lines.some((l) => l.includes('"notifications"'));
  assert.equal(known, fromCore);

  // The setting as the core keeps it, stood in: a change answers {} and
  // sends `changed`.
  shell.stateExtra = { notifications: true };
  shell.standIns.set('notifications_set', (args) => {
    if (typeof args.enabled !== 'boolean') return { ok: false, code: 'bad_request' };
    const was = shell.stateExtra.notifications;
    shell.stateExtra = { notifications: args.enabled };
    if (was !== args.enabled) setTimeout(() => shell.deliver({ event: 'changed', data: null }), 20);
    return { ok: true, data: {} };
  });
  await shell.deliver({ event: 'changed', data: null });
  const sw = page.locator('#notify-switch');
  await sw.waitFor();
  assert.equal(await sw.getAttribute('role'), 'switch');
  assert.equal(await sw.getAttribute('aria-checked'), 'true');
  assert.equal(await page.getByRole('switch', { name: 'Benachrichtigungen' }).count(), 1, 'labelled');

  await sw.focus();
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('notify-switch').getAttribute('aria-checked') === 'false' &&
    !document.getElementById('notify-switch').disabled);
  assert.deepEqual(shell.posted.filter((m) => m.action === 'notifications_set').map((m) => m.args), [{ enabled: false }]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'notify-switch', 'focus stays on the switch');
  // A later state says the same.
  await shell.deliver({ event: 'changed', data: null });
  await page.waitForTimeout(100);
  assert.equal(await sw.getAttribute('aria-checked'), 'false');

  // Refused: the switch shows the stored value again and says why.
  shell.standIns.set('notifications_set', () => ({ ok: false, code: 'storage' }));
  await page.click('#notify-switch');
  await waitText(page, '.toast.error .toast-text', 'Die Einstellung wurde nicht gespeichert. ' + wording.codeText('storage'));
  assert.equal(await page.getAttribute('#notify-switch', 'aria-checked'), 'false');
  assert.deepEqual(shell.pageErrors, []);
});

test('a clicked notification selects its brief, opens it and scrolls it into view; or shows the Fristen', async (t) => {
  const shell = new Shell(browser, { time: NOW });
  t.after(() => shell.close());
  const state = fullState(NOW);
  fs.writeFileSync(path.join(shell.stateDir, 'state.json'), JSON.stringify(state));
  const page = await shell.open();
  await shell.firstPass;
  const open = state.records.filter((r) => !r.done);
  await waitText(page, '#view-count', `${open.length} Nachrichten`);

  const cases = [
    // [where the page is, the brief, the view it ends in]
    ['accounts', open[1200], 'Unerledigt'],
    ['area:' + (open[3].area || open[3].category), open[3], 'Unerledigt'],
    ['all', open[900], 'Unerledigt'],
    ['status:urgent', state.records.find((r) => r.done), 'Erledigt']
  ];
  for (const [where, record, title] of cases) {
    await page.evaluate(() => { document.getElementById('main').scrollTop = 0; });
    await page.click(`[data-view="${where}"]`);
    await shell.noticeOpened({ id: record.id });
    await waitText(page, '#view-title', title);
    await page.waitForFunction((id) => {
      const row = document.querySelector('#list .row.selected');
      return row && row.getAttribute('data-key') === id && row.querySelector('.detail') &&
        row.contains(document.activeElement);
    }, record.id);
    const visible = await page.evaluate(() => {
      const main = document.getElementById('main').getBoundingClientRect();
      const row = document.querySelector('#list .row.selected').getBoundingClientRect();
      return row.top >= main.top - 1 && row.top < main.bottom;
    });
    assert.ok(visible, `${where}: the brief is in view`);
    assert.equal(await page.getAttribute('#list .row.selected .row-open', 'aria-expanded'), 'true');
  }

  // A search that hides the brief is cleared.
  await page.fill('#search', 'Nummer 5:');
  await shell.noticeOpened({ id: open[700].id });
  await page.waitForFunction((id) => document.querySelector('#list .row.selected')?.getAttribute('data-key') === id,
    open[700].id);
  assert.equal(await page.inputValue('#search'), '');

  await shell.noticeOpened({ view: 'fristen' });
  await waitText(page, '#view-title', 'Fristen');
  // Unknown targets change nothing and break nothing.
  for (const data of [{ id: 'f'.repeat(32) }, {}, null, { view: 'nirgends' }, 'x']) await shell.noticeOpened(data);
  await page.waitForTimeout(200);
  assert.equal(await page.textContent('#view-title'), 'Fristen');
  assert.deepEqual(shell.pageErrors, []);
});

test('a notification that comes before the page has its state shows the brief once the state is there', async (t) => {
  const { shell, page } = await withBriefs(t);
  const id = readState(shell).records.find((r) => r.subject === 'Wasserschaden im Keller').id;
  const snapshot = JSON.parse(shell.lines.filter((l) => l.includes('"imapPresets"')).at(-1)).data;
  // The page starts again; its first state is held back until the notice is in.
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  shell.standIns.set('state', async () => {
    await gate;
    shell.standIns.delete('state');
    return { ok: true, data: snapshot };
  });
  const asked = shell.posted.filter((m) => m.action === 'state').length;
  await page.reload();
  await page.waitForFunction(() => !!window.Quellhafen);
  while (shell.posted.filter((m) => m.action === 'state').length === asked) await new Promise((r) => setTimeout(r, 20));
  await shell.noticeOpened({ id });
  release();
  await page.waitForFunction((rid) => document.querySelector('#list .row.selected .detail') &&
    document.querySelector('#list .row.selected').getAttribute('data-key') === rid, id);
  assert.deepEqual(shell.pageErrors, []);
});

test('outside the application nothing that needs the shell is offered', async (t) => {
  const context = await browser.newContext({ locale: 'de-DE' });
  t.after(() => context.close());
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(PAGE_URL);
  assert.equal(await page.isVisible('#outside'), true);
  for (const selector of ['#app', '#export-btn', '#original-dialog', '.original-btn', '.calendar-btn', '#notify-switch']) {
    assert.equal(await page.isVisible(selector), false, selector);
  }
  assert.deepEqual(errors, []);

  // The start flag without the shell's message handler: the page runs, but
  // offers nothing that the shell answers.
  const bare = await context.newPage();
  bare.on('pageerror', (e) => errors.push(String(e)));
  await bare.addInitScript(() => { window.QUELLHAFEN_APP = true; });
  await bare.goto(PAGE_URL);
  await bare.waitForSelector('#app:not([hidden])');
  assert.equal(await bare.getAttribute('html', 'data-shell'), 'none');
  await bare.locator('#main').focus();
  await bare.keyboard.press('g');
  await bare.keyboard.press('f');
  await waitText(bare, '#view-title', 'Fristen');
  assert.equal(await bare.isVisible('#export-btn'), false);
  assert.deepEqual(errors, []);
});
