// Everyday use of the dashboard in Chromium against the real core: the
// import report and the ways to start an import, removing imported
// messages, the sign-in forms' field errors, the list's keyboard and
// density, the narrow window, and the summary after a pass with errors.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Shell, launchBrowser } = require('../support/shell.js');
const {
  NOW, wording, ALL_FIXTURES, waitText, writeAccounts, withBriefs: openWithBriefs
} = require('../support/fixtures.js');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const withBriefs = (t, options) => openWithBriefs(browser, t, options);

const imports = (shell) => shell.posted.filter((m) => m.action === 'file_import').length;
const rowOf = (page, subject) => page.locator('#list .row', { has: page.locator('.subject', { hasText: subject }) });

// Whether the element lies wholly inside the other's visible box.
async function inside(page, selector, within) {
  return page.evaluate(([s, w]) => {
    const a = document.querySelector(s).getBoundingClientRect();
    const b = w ? document.querySelector(w).getBoundingClientRect() : { top: 0, bottom: innerHeight, left: 0, right: innerWidth };
    return a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
  }, [selector, within]);
}

test('import: a report per file that stays, the Importieren control, Ctrl+O, dropped files, and removal', async (t) => {
  const { shell, page } = await withBriefs(t);
  shell.standIns.set('file_import', () => ({ ok: true, data: { read: 400, added: 390, skipped: 1, files: 3,
    failed: [{ name: 'kaputt.emlx', reason: 'invalid' }], limited: true } }));
  await page.click('#import-btn');
  await page.waitForSelector('.toast.sticky');
  assert.equal(await page.textContent('.toast-text'), 'Import: 400 Nachrichten aus 2 Dateien, davon 390 neu. 10 waren schon da.');
  const lines = await page.$$eval('.toast-lines li', (n) => n.map((e) => e.textContent));
  assert.deepEqual(lines.slice(0, 2), ['Eine Datei konnte nicht gelesen werden:', '• kaputt.emlx: enthält keine lesbare Nachricht.']);
  assert.match(lines[2], /höchstens 400 Nachrichten/);
  await page.click('.toast.sticky [aria-label="Meldung schließen"]');
  assert.equal(await page.locator('.toast').count(), 0);

  // Ctrl+O, also from the search field; a cancelled panel says nothing.
  shell.standIns.delete('file_import');
  shell.panel = () => null;
  await page.focus('#search');
  await page.keyboard.press('Control+o');
  await page.waitForFunction(() => !document.querySelector('#import-btn').disabled);
  assert.equal(imports(shell), 3);
  assert.equal(await page.locator('.toast').count(), 0);

  // Files dropped on the window: the page asks for the import as after a click.
  shell.standIns.set('file_import', ({ paths }) => ({ ok: true, data: { read: paths.length, added: paths.length,
    skipped: 0, files: paths.length, failed: [], limited: false } }));
  await shell.drop(['/tmp/eins.eml', '/tmp/zwei.eml']);
  await waitText(page, '.toast .toast-text', 'Import: 2 Nachrichten aus 2 Dateien, alle neu.');
  assert.equal(imports(shell), 4);
  assert.equal(await page.locator('.toast.sticky').count(), 0, 'a clean import does not stay');

  // Removing imported messages: behind a confirmation, with one action.
  await page.click('[data-view=accounts]');
  const card = page.locator('.imports-card');
  assert.match(await card.textContent(), /11 Nachrichten, davon 11 unerledigt/);
  await card.locator('text=Importierte entfernen').click();
  await waitText(page, '#confirm-title', 'Importierte Nachrichten entfernen?');
  await page.keyboard.press('Escape');
  assert.equal(shell.posted.filter((m) => m.action === 'import_remove').length, 0, 'nothing before the confirmation');
  shell.standIns.set('import_remove', () => ({ ok: true, data: { removed: 11 } }));
  await card.locator('text=Importierte entfernen').click();
  await page.click('#confirm-ok');
  await waitText(page, '.toast:last-child .toast-text', '11 importierte Nachrichten entfernt.');
  assert.deepEqual(shell.posted.filter((m) => m.action === 'import_remove').map((m) => m.args), [{}]);
  assert.deepEqual(shell.pageErrors, []);
});

test('sign-in forms: the way from the address, errors at their fields, password shown and kept', async (t) => {
  const shell = new Shell(browser, { time: NOW });
  t.after(() => shell.close());
  const page = await shell.open();
  await page.waitForSelector('#welcome:not([hidden])');
  await page.click('#add-btn');
  await page.click('#add-form [type=submit]');
  await waitText(page, '#add-email-error', 'Bitte gib deine E-Mail-Adresse ein.');
  await page.fill('#add-email', 'jonas@web.de');
  await page.click('#add-form [type=submit]');
  await page.waitForSelector('#imap-dialog[open]');
  assert.deepEqual([await page.inputValue('#imap-preset'), await page.inputValue('#imap-email')], ['webde', 'jonas@web.de']);

  await page.click('#imap-form [type=submit]');
  await waitText(page, '#imap-password-error', 'Bitte gib dein Passwort ein.');
  await page.fill('#imap-password', 'geheim');
  await page.click('#imap-form .pw-toggle');
  assert.equal(await page.getAttribute('#imap-password', 'type'), 'text');
  assert.equal(await page.getAttribute('#imap-form .pw-toggle', 'aria-pressed'), 'true');
  await page.selectOption('#imap-preset', '');
  await page.click('#imap-form [type=submit]');
  await waitText(page, '#imap-server-error', 'Bitte gib den IMAP-Server ein, zum Beispiel imap.example.org.');
  await page.fill('#imap-server', 'imap.nirgends.example');
  await page.fill('#imap-port', '99999');
  await page.click('#imap-form [type=submit]');
  await waitText(page, '#imap-port-error', 'Der Port ist eine Zahl von 1 bis 65535, meist 993.');
  assert.equal(shell.posted.filter((m) => m.action === 'imap_connect').length, 0, 'nothing sent with a bad field');
  // An unknown host names the server; the password stays for the next try.
  shell.standIns.set('imap_connect', () => ({ ok: false, code: 'network' }));
  await page.fill('#imap-port', '993');
  await page.click('#imap-form [type=submit]');
  await waitText(page, '#imap-server-error',
    'Den Server „imap.nirgends.example“ erreicht Quellhafen nicht. Prüfe den Servernamen und den Port.');
  assert.equal(await page.inputValue('#imap-password'), 'geheim');
  assert.equal(await page.isHidden('#imap-form .form-error'), true);

  // At 700×520 the primary button and the error stay in view.
  shell.standIns.set('imap_connect', () => ({ ok: false, code: 'tls' }));
  await page.setViewportSize({ width: 700, height: 520 });
  await page.click('#imap-form [type=submit]');
  await waitText(page, '#imap-form .form-error', wording.codeText('tls'));
  assert.ok(await inside(page, '#imap-form [type=submit]'), 'the button is in view');
  assert.ok(await inside(page, '#imap-form .form-error', '#imap-dialog'), 'the error is in view');
  await page.setViewportSize({ width: 1280, height: 800 });

  // A GMX address in the IMAP form leads to the GMX way.
  await page.fill('#imap-email', 'jonas@gmx.de');
  await page.press('#imap-email', 'Tab');
  await page.click('#imap-email-error >> text=Zum GMX-Weg');
  await page.waitForSelector('#gmx-dialog[open]');
  assert.equal(await page.inputValue('#gmx-email'), 'jonas@gmx.de');
  assert.match(await page.textContent('#gmx-start .hint'), /So zeigst du, dass das Postfach wirklich dir gehört/);
  await page.click('#gmx-start [type=submit]');
  await waitText(page, '#gmx-password-error', 'Bitte gib dein Passwort ein.');
  shell.standIns.set('code_start', () => ({ ok: true, data: { token: 't', address: 'jonas@gmx.de',
    expires: new Date(NOW.getTime() + 600000).toISOString(), resendAt: NOW.toISOString() } }));
  await page.fill('#gmx-password', 'geheim');
  await page.click('#gmx-start [type=submit]');
  await page.waitForSelector('#gmx-confirm:not([hidden])');
  assert.equal(await page.inputValue('#gmx-password'), '', 'the password leaves the field once it was accepted');
  await page.click('#gmx-confirm [type=submit]');
  await waitText(page, '#gmx-code-error', 'Bitte gib den Code aus der E-Mail ein.');
  assert.equal(shell.posted.filter((m) => m.action === 'code_confirm').length, 0);
  await page.keyboard.press('Escape');
  await page.click('#add-btn');
  await page.fill('#add-email', 'a@GMX.net');
  await page.press('#add-email', 'Enter');
  await page.waitForSelector('#gmx-dialog[open]');
  assert.deepEqual(shell.pageErrors, []);
});

test('the list: Enter, End and Home show whole rows; done briefs are not overdue; chips of the view; density; narrow window', async (t) => {
  const { page } = await withBriefs(t);
  await page.locator('#main').focus();
  await page.keyboard.press('End');
  assert.ok(await inside(page, '#list .row.selected', '#main'), 'End shows the whole last row');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#list .row.selected .detail');
  assert.ok(await inside(page, '#list .row.selected .detail', '#main'), 'Enter near the bottom shows the details');
  await page.keyboard.press('Home');
  assert.ok(await inside(page, '#list .row.selected', '#main'), 'Home shows the whole first row');
  assert.equal(await page.evaluate(() => document.getElementById('main').scrollTop), 0);

  await page.click('[data-view=fristen]');
  await rowOf(page, 'Freigabe Projektplan Q2').locator('.done-box').click();
  await page.click('[data-view="status:done"]');
  const done = rowOf(page, 'Freigabe Projektplan Q2');
  await done.waitFor();
  assert.equal(await done.locator('.chip.tone-overdue').count(), 0, 'no "überfällig" on a done brief');
  assert.equal(await done.locator('.chip.status').count(), 0, 'no "Erledigt" chip in the Erledigt view');
  await page.click('[data-view="account:import"]');
  await page.waitForSelector('#list .row');
  assert.equal(await page.locator('#list .chip.note', { hasText: 'Importiert' }).count(), 0);

  await page.click('[data-view=all]');
  const rowHeight = () => page.$$eval('#list .row', (n) => n.reduce((s, e) => s + e.offsetHeight + 8, 0) / n.length);
  const normal = await rowHeight();
  await page.click('#density-btn');
  await page.waitForSelector('#list.compact');
  const compact = await rowHeight();
  assert.ok(compact * 2 <= normal, `compact rows ${compact}px against ${normal}px`);
  await page.reload();
  await waitText(page, '#view-count', '10 Nachrichten');
  assert.equal(await page.getAttribute('#density-btn', 'aria-pressed'), 'true', 'the density is kept');

  await page.setViewportSize({ width: 700, height: 520 });
  assert.equal(await page.isHidden('#sidebar'), true);
  await page.click('#nav-btn');
  await page.waitForSelector('#sidebar', { state: 'visible' });
  await page.click('[data-view=fristen]');
  await waitText(page, '#view-title', 'Fristen');
  assert.equal(await page.isHidden('#sidebar'), true, 'choosing a view closes it');
});

test('after a pass with errors, a summary names the accounts and leads to them', async (t) => {
  const shell = new Shell(browser, { time: NOW });
  t.after(() => shell.close());
  writeAccounts(shell.stateDir);
  const page = await shell.open();
  await shell.firstPass;
  // A state that came in while the pass ran may name fewer accounts; the
  // one asked for at the pass's end names them all.
  await page.waitForFunction(() => /^3 Konten/.test(
    (document.querySelector('.banner.sync .banner-text') || {}).textContent || ''));
  const text = await page.textContent('.banner.sync .banner-text');
  assert.match(text, /^3 Konten wurden nicht aktualisiert: jonas\.berger@gmx\.de .*jonas@mailbox\.org/);
  assert.doesNotMatch(text, /firma-beispiel/, 'signed-out accounts are not named');
  await page.click('.banner.sync >> text=Konten öffnen');
  await waitText(page, '#view-title', 'Konten');
  // Off the Mac an Apple Mail account is not offered a sign-in that cannot work.
  assert.equal(await page.locator('.account-card[data-account=a3] >> text=Erneut anmelden').count(), 0);
});
