// The whole dashboard in Chromium, with the real core behind a stand-in
// shell that relays lines as the native shell does.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const { Shell, launchBrowser } = require('../support/shell.js');
const { NOW, wording, ALL_FIXTURES, readState, waitText, writeAccounts } = require('../support/fixtures.js');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function openShell(t, options) {
  const shell = new Shell(browser, Object.assign({ time: NOW }, options));
  t.after(() => shell.close());
  const page = await shell.open();
  return { shell, page };
}

// Opens the page and imports the fixtures through the stand-in panel.
async function withBriefs(t) {
  const { shell, page } = await openShell(t);
  await page.waitForSelector('#welcome:not([hidden])');
  shell.panel = () => ALL_FIXTURES;
  await page.click('[data-way=import]');
  await waitText(page, '#view-count', '11 Nachrichten');
  return { shell, page };
}

const rowOf = (page, subject) => page.locator('#list .row', { has: page.locator('.subject', { hasText: subject }) });
const count = (page, view) => page.locator(`[data-view="${view}"] .count`).textContent();

test('first start: the ways in; a cancelled import says nothing, a chosen one reports honestly', async (t) => {
  const { shell, page } = await openShell(t);
  await page.waitForSelector('#welcome:not([hidden])');
  assert.match(await page.textContent('#welcome'), /auf diesem Computer/);
  // Off the Mac the Apple Mail way is not offered, and no text names the Mac.
  assert.deepEqual(await page.$$eval('#welcome .way-title', (n) => n.map((e) => e.textContent)),
    ['GMX-Konto', 'Anderes Konto (IMAP)', 'Dateien importieren']);
  assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /\bmac(os)?\b/i);

  shell.panel = () => null;
  await page.click('[data-way=import]');
  await page.waitForFunction(() => !document.querySelector('[data-way=import]').disabled);
  assert.equal(await page.locator('.toast').count(), 0);
  assert.ok(shell.posted.some((m) => m.action === 'file_import' && Object.keys(m.args).length === 0),
    'the page asks for an import without paths');

  shell.panel = () => ALL_FIXTURES;
  await page.click('[data-way=import]');
  // The fixtures hold one text file that is no mail: the report stays.
  await page.waitForSelector('.toast.sticky');
  assert.match(await page.textContent('.toast .toast-text'), /^Import: 11 Nachrichten( aus 3 Dateien)?, alle neu\.$/);
  assert.match(await page.textContent('.toast .toast-lines'), /^Eine Datei konnte nicht gelesen werden/);
  await waitText(page, '#view-count', '11 Nachrichten');
  assert.equal(await page.isHidden('#welcome'), true);
  assert.equal(await count(page, 'status:urgent'), '2');
  assert.equal(await count(page, 'account:import'), '11');
  assert.equal(await rowOf(page, 'Ihre Rechnung März 2026').locator('.chip.deadline').textContent(), 'heute');
  assert.equal(await rowOf(page, 'Freigabe Projektplan Q2').locator('.chip.deadline').textContent(),
    'überfällig seit 2 Tagen');
  assert.equal(await rowOf(page, 'Ihre Rechnung März 2026').locator('.chip.note').textContent(), 'Importiert');
  // The status explains itself where it is shown.
  assert.equal(await page.getAttribute('[data-view="status:open"]', 'title'), wording.statusHint('open'));
  assert.deepEqual(await page.$$eval('#overview .pill', (n) => n.map((e) => e.textContent)),
    ['2 dringende Nachrichten', '2 Fristen diese Woche, davon 1 heute', '1 überfällig']);
  await page.click('#overview .pill >> nth=0');
  await waitText(page, '#view-title', 'Dringend');
  assert.equal(await page.locator('#list .row').count(), 2);
  assert.deepEqual(shell.pageErrors, []);
});

test('message text with markup is shown as text and runs nothing', async (t) => {
  const { shell, page } = await withBriefs(t);
  const subjects = await page.$$eval('#list .subject', (n) => n.map((e) => e.textContent));
  assert.ok(subjects.includes('<img src=x onerror=alert(1)>'));
  assert.ok(subjects.includes('<script>alert(4)</script>'));
  const row = rowOf(page, '<img src=x onerror=alert(1)>');
  await row.locator('.row-open').click();
  assert.match(await row.locator('.excerpt').textContent(), /<b>Markup<\/b> und <img src=x onerror=alert\(2\)>/);
  await rowOf(page, '<script>alert(4)</script>').locator('.row-open').click();
  await page.fill('#search', '<script>');
  await page.waitForFunction(() => document.querySelectorAll('#list .row').length === 1);
  assert.equal(await page.locator('#list img, #list script, #main script').count(), 0);
  assert.deepEqual(shell.dialogs, [], 'no alert ran');
  assert.deepEqual(shell.pageErrors, []);
});

// The page shows an edit at once; the core stores it a moment later, so the
// state file is read until it holds the value (or the wait runs out).
async function storedSoon(read, key, want) {
  const until = Date.now() + 15000;
  for (;;) {
    const got = read()[key];
    if (got === want || Date.now() > until) return assert.equal(got, want);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

test('mark done and undo; set an area and reset it', async (t) => {
  const { shell, page } = await withBriefs(t);
  const subject = 'Ihre Hotelbuchung in Hamburg';
  const stored = () => readState(shell).records.find((r) => r.subject === subject);

  await rowOf(page, subject).locator('.done-box').click();
  await waitText(page, '.toast:last-child .toast-text', 'Als erledigt markiert.');
  await page.waitForFunction(() => document.querySelector('[data-view="status:done"] .count').textContent === '1');
  assert.equal(await rowOf(page, subject).count(), 0, 'gone from the open briefs');
  await storedSoon(stored, 'done', true);
  await page.click('.toast:last-child >> text=Rückgängig');
  await rowOf(page, subject).waitFor();
  await page.waitForFunction(() => document.querySelector('[data-view="status:done"] .count').textContent === '0');
  await storedSoon(stored, 'done', undefined);

  const row = rowOf(page, subject);
  assert.equal(await row.locator('.area-select').inputValue(), 'reisen');
  await row.locator('.area-select').selectOption('finanzen');
  await row.locator('.reset').waitFor();
  await page.waitForFunction(() => document.querySelector('[data-view="area:finanzen"] .count').textContent === '2');
  await storedSoon(stored, 'area', 'finanzen');
  assert.match(await row.locator('.area-select').getAttribute('aria-label'), /geändert/);
  await row.locator('.reset').click();
  await row.locator('.reset').waitFor({ state: 'detached' });
  await page.waitForFunction(() => document.querySelector('[data-view="area:reisen"] .count').textContent === '1');
  await storedSoon(stored, 'area', undefined);
  // The area of the analysed category is no override either.
  await row.locator('.area-select').selectOption('beruf');
  await row.locator('.reset').waitFor();
  await row.locator('.area-select').selectOption('reisen');
  await row.locator('.reset').waitFor({ state: 'detached' });
  await page.waitForFunction(() => document.querySelector('[data-view="area:beruf"] .count').textContent === '1');
  await storedSoon(stored, 'area', undefined);
  assert.deepEqual(shell.pageErrors, []);
});

test('an edit that the core refuses is taken back and said in words', async (t) => {
  const { shell, page } = await withBriefs(t);
  shell.standIns.set('mark', () => ({ ok: false, code: 'storage' }));
  const row = rowOf(page, 'Ihre Hotelbuchung in Hamburg');
  await row.locator('.done-box').click();
  await waitText(page, '.toast.error .toast-text', 'Die Änderung wurde nicht gespeichert. ' + wording.codeText('storage'));
  assert.equal(await row.locator('.done-box').isChecked(), false);
});

test('keyboard only: move, expand, done with undo, areas, search, Fristen, sync and help', async (t) => {
  const { shell, page } = await withBriefs(t);
  const kb = page.keyboard;
  const selected = () => page.$eval('#list .row.selected .subject', (n) => n.textContent);
  const focusedInSelected = () => page.evaluate(() => !!document.activeElement.closest('.row.selected'));
  await page.locator('#main').focus();
  const first = await selected();
  await kb.press('j');
  const second = await selected();
  assert.notEqual(second, first);
  assert.ok(await focusedInSelected(), 'focus follows the selection');
  await kb.press('ArrowDown');
  await kb.press('k');
  assert.equal(await selected(), second);

  // Go to the invoice: search, then into the list.
  await kb.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  await kb.type('rechnung märz');
  await page.waitForFunction(() => document.querySelectorAll('#list .row').length === 1);
  await kb.press('ArrowDown');
  assert.equal(await selected(), 'Ihre Rechnung März 2026');
  await kb.press('Enter');
  const row = page.locator('#list .row.selected');
  await row.locator('.evidence').waitFor();
  assert.match(await row.locator('.evidence').textContent(), /bis zum 10\.03\.2026/);
  assert.equal(await row.locator('.row-open').getAttribute('aria-expanded'), 'true');

  await kb.press('3');
  await row.locator('.reset').waitFor();
  assert.equal(await row.locator('.area-select').inputValue(), 'studium');
  await kb.press('0');
  await row.locator('.reset').waitFor({ state: 'detached' });
  // A search looks through done briefs too and shows them as done.
  await kb.press('x');
  await page.waitForSelector('#list .row.is-done .chip.status-done');
  await page.waitForFunction(() => document.querySelector('[data-view="status:done"] .count').textContent === '1');
  assert.ok(await page.locator('#list .row.is-done mark').count() > 0, 'the search words are marked');
  await kb.press('u');
  await page.waitForSelector('#list .row:not(.is-done)');
  await page.waitForFunction(() => document.querySelector('[data-view="status:done"] .count').textContent === '0');
  assert.equal(readState(shell).records.find((r) => r.subject === 'Ihre Rechnung März 2026').done, undefined);

  await kb.press('/');
  await kb.press('Escape');
  await waitText(page, '#view-count', '11 Nachrichten');
  await kb.press('Escape');
  assert.ok(await focusedInSelected(), 'a second Escape leaves the search for the list');

  await kb.press('g');
  await kb.press('f');
  await waitText(page, '#view-title', 'Fristen');
  assert.deepEqual(await page.$$eval('#list .group-head', (n) => n.map((e) => e.textContent)),
    ['Überfällig', 'Diese Woche', 'Nächste Woche']);
  assert.equal(await page.$eval('#list .row .subject', (n) => n.textContent), 'Freigabe Projektplan Q2');

  // Without an account, updating says so instead of starting a pass.
  await kb.press('r');
  await waitText(page, '.toast:last-child .toast-text',
    'Es ist noch kein Konto verbunden, das aktualisiert werden könnte. Füge eines über „Konto hinzufügen“ hinzu.');
  await shell.deliver({ event: 'manual_sync', data: true });
  assert.equal(shell.posted.filter((m) => m.action === 'sync').length, 0);
  assert.equal(await page.textContent('#sync-btn'), 'Postfächer aktualisieren');
  await shell.deliver({ event: 'syncing', data: true });
  await page.waitForSelector('#sync-progress:not([hidden])');
  assert.equal(await page.getAttribute('#sync-btn', 'aria-busy'), 'true');
  await shell.deliver({ event: 'syncing', data: false });
  await page.waitForSelector('#sync-progress', { state: 'hidden' });

  // Ctrl+F goes to the search; Ctrl+Z outside a text field undoes as u does.
  await page.locator('#main').focus();
  await kb.press('Control+f');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  await kb.press('Escape');
  await kb.press('x');
  await waitText(page, '.toast:last-child .toast-text', 'Als erledigt markiert.');
  await kb.press('Control+z');
  await waitText(page, '.toast:last-child .toast-text', 'Rückgängig gemacht: Wieder offen.');
  assert.equal(await page.locator('.toast[data-group=edit]').count(), 1, 'the new toast takes the old one\'s place');
  await page.waitForFunction(() => document.querySelector('[data-view="status:done"] .count').textContent === '0');
  assert.ok(await focusedInSelected(), 'the restored brief is selected');

  await kb.press('?');
  await page.waitForSelector('#help-dialog[open]');
  assert.match(await page.textContent('#help-keys'), /3In den Bereich Studium/);
  assert.match(await page.textContent('#help-statuses'), new RegExp(wording.statusHint('routine')));
  await kb.press('Escape');
  await page.waitForSelector('#help-dialog', { state: 'hidden' });

  await shell.deliver({ event: 'show_accounts', data: true });
  await waitText(page, '#view-title', 'Konten');

  // Every control has a name.
  const unnamed = await page.evaluate(() => Array.from(document.querySelectorAll('button, input, select')).filter((n) => {
    if (n.closest('[hidden], dialog:not([open])')) return false;
    const by = (n.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean)
      .map((id) => (document.getElementById(id) || { textContent: '' }).textContent.trim()).join('');
    const label = n.getAttribute('aria-label') || by || n.textContent.trim() || (n.labels && n.labels.length);
    return !label;
  }).map((n) => n.outerHTML.slice(0, 80)));
  assert.deepEqual(unnamed, []);
  assert.deepEqual(shell.pageErrors, []);
});

// Every code of the table, and one that no table knows, as the answer to a
// GMX sign-in; the password never stays in the field.
const ALL_CODES = Object.keys(wording.CODE_TEXTS).concat(['keychain_-25293', 'brand_new_code']);

test('GMX sign-in: every error code in words, then the code step, resend and confirmation', async (t) => {
  const { shell, page } = await openShell(t);
  await page.waitForSelector('#welcome:not([hidden])');
  await page.click('[data-way=gmx]');
  await page.waitForSelector('#gmx-dialog[open]');
  const codes = ALL_CODES.slice();
  shell.standIns.set('code_start', () => ({ ok: false, code: codes.shift() }));
  // Each error stands at its field; only a refused login clears the password.
  const REFUSED = ['imap_login', 'app_password', 'imap_password', 'smtp_auth'];
  for (const code of ALL_CODES) {
    await page.fill('#gmx-email', ' Jonas.Berger@GMX.de ');
    await page.fill('#gmx-password', 'geheim ' + code);
    await page.click('#gmx-start [type=submit]');
    const at = code === 'address' ? '#gmx-email-error' : REFUSED.includes(code) ? '#gmx-password-error' : '#gmx-start .form-error';
    await waitText(page, at, wording.codeText(code));
    assert.equal(await page.inputValue('#gmx-password'), REFUSED.includes(code) ? '' : 'geheim ' + code, code);
  }
  assert.match(await page.textContent('#gmx-start .form-error'), /„brand_new_code“/);
  const starts = shell.posted.filter((m) => m.action === 'code_start');
  assert.deepEqual(starts[0].args, { email: 'Jonas.Berger@GMX.de', password: 'geheim bad_request' });

  // A running request shows on its control.
  let release;
  const expires = new Date(NOW.getTime() + 600000).toISOString();
  shell.standIns.set('code_start', () => new Promise((r) => { release = r; }));
  await page.fill('#gmx-password', 'richtig');
  await page.click('#gmx-start [type=submit]');
  await page.waitForSelector('#gmx-start [type=submit][aria-busy=true]:disabled');
  release({ ok: true, data: { token: 't1', address: 'jonas.berger@gmx.de', expires, resendAt: NOW.toISOString() } });
  await page.waitForSelector('#gmx-confirm:not([hidden])');
  assert.match(await page.textContent('#gmx-sent'), /an jonas\.berger@gmx\.de geschickt\. Er gilt bis 09:10 Uhr\./);

  const confirmCodes = ['code_invalid', 'code_attempts', 'code_expired', 'account_limit', 'storage'];
  shell.standIns.set('code_confirm', () => ({ ok: false, code: confirmCodes.shift() }));
  for (const code of confirmCodes.slice()) {
    await page.fill('#gmx-code', ' 123456 ');
    await page.click('#gmx-confirm [type=submit]');
    await waitText(page, '#gmx-confirm .form-error', wording.codeText(code));
  }
  shell.standIns.set('code_resend', () => ({ ok: false, code: 'resend_wait' }));
  await page.click('#gmx-resend');
  await waitText(page, '#gmx-confirm .form-error', wording.codeText('resend_wait'));
  shell.standIns.set('code_resend', () => ({ ok: true, data: { token: 't2', address: 'jonas.berger@gmx.de', expires,
    resendAt: new Date(Date.now() + 60000).toISOString() } }));
  await page.click('#gmx-resend');
  await page.waitForSelector('#gmx-resend:disabled');
  assert.match(await page.textContent('#gmx-resend'), /\(\d+ s\)/);
  assert.deepEqual(shell.posted.filter((m) => m.action === 'code_resend').pop().args,
    { email: 'jonas.berger@gmx.de', token: 't1' });

  shell.standIns.set('code_confirm', () => ({ ok: true, data: { id: 'g1', provider: 'gmx', email: 'jonas.berger@gmx.de',
    label: 'GMX', active: true, sessionOnly: true, last: '0001-01-01T00:00:00Z', revision: 1 } }));
  await page.fill('#gmx-code', '654321');
  await page.click('#gmx-confirm [type=submit]');
  await page.waitForSelector('#gmx-dialog', { state: 'hidden' });
  assert.deepEqual(shell.posted.filter((m) => m.action === 'code_confirm').pop().args,
    { email: 'jonas.berger@gmx.de', token: 't2', code: '654321' });
  await waitText(page, '.toast:last-child .toast-text', 'jonas.berger@gmx.de ist verbunden. Das Passwort gilt nur bis zum Beenden.');
  shell.standIns.set('remember', () => ({ ok: false, code: 'keychain_wait' }));
  await page.click('.toast:last-child >> text=Passwort merken');
  await waitText(page, '.toast.error .toast-text', 'Das Passwort wurde nicht gesichert. ' + wording.codeText('keychain_wait'));
  assert.deepEqual(shell.posted.filter((m) => m.action === 'remember').pop().args, { id: 'g1' });

  // Help targets open through the shell.
  await page.click('[data-way=gmx]');
  await page.click('#gmx-dialog [data-help=imap]');
  await page.waitForFunction(() => !document.querySelector('#gmx-dialog [data-help=imap]').disabled);
  assert.deepEqual(shell.helpOpened, ['imap']);
  assert.deepEqual(shell.pageErrors, []);
});

test('IMAP connect: presets or server and port, every sign-in code in words', async (t) => {
  const { shell, page } = await openShell(t);
  await page.waitForSelector('#welcome:not([hidden])');
  await page.click('[data-way=imap]');
  await page.waitForSelector('#imap-dialog[open]');
  assert.deepEqual(await page.$$eval('#imap-preset option', (n) => n.map((e) => e.value)),
    ['webde', 'icloud', 'yahoo', 'mailbox', 'telekom', '']);
  const codes = ['imap_address', 'imap_server', 'imap_password', 'imap_login', 'imap_inbox', 'tls', 'timeout',
    'network', 'protocol', 'account_limit', 'busy', 'keychain', 'keychain_wait', 'keychain_-128', 'storage',
    'bad_request', 'internal', 'odd_code'];
  const queue = codes.slice();
  shell.standIns.set('imap_connect', () => ({ ok: false, code: queue.shift() }));
  await page.selectOption('#imap-preset', 'mailbox');
  assert.equal(await page.isHidden('#imap-server-row'), true);
  const atField = { imap_address: '#imap-email-error', imap_server: '#imap-preset-error',
    imap_password: '#imap-password-error', imap_login: '#imap-password-error' };
  for (const code of codes) {
    await page.fill('#imap-email', 'jonas@mailbox.org');
    await page.fill('#imap-password', 'pw ' + code);
    await page.click('#imap-form [type=submit]');
    await waitText(page, atField[code] || '#imap-form .form-error', wording.codeText(code));
    assert.equal(await page.inputValue('#imap-password'), ['imap_password', 'imap_login'].includes(code) ? '' : 'pw ' + code);
  }
  assert.deepEqual(shell.posted.find((m) => m.action === 'imap_connect').args,
    { email: 'jonas@mailbox.org', username: '', password: 'pw imap_address', preset: 'mailbox' });

  await page.selectOption('#imap-preset', '');
  await page.fill('#imap-server', 'imap.example.org');
  await page.fill('#imap-port', '143');
  await page.fill('#imap-username', 'jonas');
  await page.fill('#imap-password', 'geheim');
  shell.standIns.set('imap_connect', () => ({ ok: true, data: { id: 'i1', provider: 'imap', email: 'jonas@example.org',
    label: 'IMAP', active: true, sessionOnly: true, last: '0001-01-01T00:00:00Z', revision: 1 } }));
  await page.fill('#imap-email', 'jonas@example.org');
  await page.click('#imap-form [type=submit]');
  await page.waitForSelector('#imap-dialog', { state: 'hidden' });
  assert.deepEqual(shell.posted.filter((m) => m.action === 'imap_connect').pop().args,
    { email: 'jonas@example.org', username: 'jonas', password: 'geheim', server: 'imap.example.org', port: 143 });
  await waitText(page, '.toast:last-child .toast-text', 'jonas@example.org ist verbunden. Das Passwort gilt nur bis zum Beenden.');
  assert.deepEqual(shell.pageErrors, []);
});

test('Apple Mail on the Mac: the listing, a choice, and its codes in words', async (t) => {
  const { shell, page } = await openShell(t, { platform: 'macos' });
  await page.waitForSelector('#welcome:not([hidden])');
  shell.standIns.set('apple_accounts', () => ({ ok: false, code: 'apple_unavailable' }));
  await page.click('[data-way=apple]');
  await waitText(page, '#apple-form .form-error', wording.codeText('apple_unavailable'));
  shell.standIns.set('apple_accounts', () => ({ ok: true, data: [{ id: 'A-1', label: 'iCloud', email: 'jonas@icloud.com' },
    { id: 'A-2', label: 'Arbeit', email: 'j.berger@firma.de' }] }));
  await page.click('#apple-reload');
  await page.locator('#apple-list label', { hasText: 'Arbeit' }).click();
  shell.standIns.set('apple_attach', () => ({ ok: false, code: 'apple_permission' }));
  await page.click('#apple-form [type=submit]');
  await waitText(page, '#apple-form .form-error', wording.codeText('apple_permission'));
  shell.standIns.set('apple_attach', () => ({ ok: true, data: { id: 'p1', provider: 'apple', email: 'j.berger@firma.de',
    label: 'Arbeit', active: true, last: '0001-01-01T00:00:00Z', revision: 1 } }));
  await page.click('#apple-form [type=submit]');
  await waitText(page, '.toast:last-child .toast-text', 'j.berger@firma.de ist verbunden.');
  assert.deepEqual(shell.posted.filter((m) => m.action === 'apple_attach').pop().args, { id: 'A-2' });
});

test('accounts: their states in words; sign-out and removal behind a confirmation; signing in again', async (t) => {
  const shell = new Shell(browser, { time: NOW });
  t.after(() => shell.close());
  writeAccounts(shell.stateDir);
  const page = await shell.open();
  await page.waitForSelector('[data-view="account:a4"]');
  // The core's first pass finds no password for the two mailboxes and no
  // Apple Mail here; the page shows each account's new code in words.
  await shell.firstPass;
  const after = ['app_password', 'imap_password', 'apple_unavailable'].map((c) => wording.codeText(c)).concat('Abgemeldet');
  await page.waitForFunction((want) => JSON.stringify([...document.querySelectorAll('#sidebar .account .acc-state')]
    .map((e) => e.textContent)) === JSON.stringify(want), after);
  assert.match(await page.textContent('[data-view="account:a3"]'), /Ältere Nachrichten wurden wegen einer Grenze ausgelassen/);
  await page.click('[data-view="account:a4"]');
  await waitText(page, '#view-title', 'j.berger@firma-beispiel.de');
  assert.match(await page.textContent('#list-empty'), /abgemeldet/);

  await page.locator('#main').focus();
  await page.keyboard.press('g');
  await page.keyboard.press('k');
  await waitText(page, '#view-title', 'Konten');
  const card = (id) => page.locator(`.account-card[data-account="${id}"]`);
  const codes = ['busy'];
  shell.standIns.set('sign_out', () => (codes.length ? { ok: false, code: codes.shift() } : { ok: true, data: null }));
  await card('a1').locator('text=Abmelden').click();
  await waitText(page, '#confirm-title', 'jonas.berger@gmx.de abmelden?');
  assert.equal(shell.posted.filter((m) => m.action === 'sign_out').length, 0, 'nothing happens before the confirmation');
  await page.click('#confirm-ok');
  await waitText(page, '#confirm-dialog .form-error', wording.codeText('busy'));
  await page.click('#confirm-ok');
  await page.waitForSelector('#confirm-dialog', { state: 'hidden' });
  assert.deepEqual(shell.posted.filter((m) => m.action === 'sign_out').map((m) => m.args), [{ id: 'a1' }, { id: 'a1' }]);

  shell.standIns.set('remove_account', () => ({ ok: true, data: null }));
  await card('a3').locator('text=Entfernen').click();
  await waitText(page, '#confirm-title', 'jonas@icloud.com entfernen?');
  await page.keyboard.press('Escape');
  assert.equal(shell.posted.filter((m) => m.action === 'remove_account').length, 0, 'cancelled');
  await card('a3').locator('text=Entfernen').click();
  await page.click('#confirm-ok');
  await page.waitForSelector('#confirm-dialog', { state: 'hidden' });
  assert.deepEqual(shell.posted.filter((m) => m.action === 'remove_account').map((m) => m.args), [{ id: 'a3' }]);

  await card('a2').locator('text=Erneut anmelden').click();
  await page.waitForSelector('#imap-dialog[open]');
  assert.deepEqual([await page.inputValue('#imap-preset'), await page.inputValue('#imap-email'),
    await page.inputValue('#imap-username')], ['mailbox', 'jonas@mailbox.org', '']);
  await page.keyboard.press('Escape');
  await card('a4').locator('text=Erneut anmelden').click();
  assert.deepEqual([await page.inputValue('#imap-preset'), await page.inputValue('#imap-server'),
    await page.inputValue('#imap-port'), await page.inputValue('#imap-username')], ['', 'imap.firma-beispiel.de', '993', 'jberger']);
  assert.equal(await page.isHidden('#imap-server-row'), false);
  await page.keyboard.press('Escape');
  // Without a usable password an active mailbox offers to sign in again.
  await card('a1').locator('text=Abmelden').waitFor();
  assert.equal(await card('a1').locator('text=Erneut anmelden').count(), 1);
  assert.deepEqual(shell.pageErrors, []);
});

test('the end of the core: fatal banner in words, and restart', async (t) => {
  const { shell, page } = await withBriefs(t);
  await shell.deliver({ event: 'error', data: 'storage' });
  await page.waitForSelector('.banner.storage');
  assert.equal(await page.textContent('.banner.storage .banner-text'),
    'Letzte Aktualisierung: ' + wording.codeText('storage'));

  shell.killCore();
  await waitText(page, '.banner.fatal .banner-text', wording.stoppedText('worker'));
  assert.equal(await page.isDisabled('#sync-btn'), true);
  // No edit is offered while nothing can be stored; a key press says why.
  const hotel = rowOf(page, 'Ihre Hotelbuchung in Hamburg');
  assert.equal(await hotel.locator('.done-box').isDisabled(), true);
  assert.equal(await hotel.locator('.area-select').isDisabled(), true);
  assert.equal(await page.isDisabled('#import-btn'), true);
  await hotel.locator('.row-open').focus();
  await page.keyboard.press('x');
  await waitText(page, '.toast.error .toast-text', wording.STOPPED_EDIT);
  assert.equal(await hotel.locator('.done-box').isChecked(), false);

  // A second core holds the state directory: the restarted one reports "instance".
  const blocker = spawn(shell.coreBinary, ['--state', path.join(shell.stateDir, 'state.json'), '--apple', '/none.js'],
    { stdio: ['pipe', 'pipe', 'ignore'] });
  await new Promise((resolve) => blocker.stdout.once('data', resolve));
  await page.click('.banner.fatal button >> text=Neu starten');
  await waitText(page, '.banner.fatal .banner-text', wording.stoppedText('instance'));
  blocker.stdin.end();
  await new Promise((resolve) => blocker.once('exit', resolve));

  await page.click('.banner.fatal button >> text=Neu starten');
  await waitText(page, '#view-count', '11 Nachrichten');
  assert.equal(await page.locator('.banner').count(), 0);
  assert.equal(await page.isDisabled('#sync-btn'), false);
  assert.deepEqual(shell.pageErrors, []);
});

test('outside the application the page only says where it runs', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const posted = [];
  await page.exposeFunction('__post', (m) => posted.push(m));
  await page.addInitScript(() => { window.webkit = { messageHandlers: { quellhafen: { postMessage: (m) => window.__post(m) } } }; });
  await page.goto(require('../support/shell.js').PAGE_URL);
  assert.match(await page.textContent('#outside'), /läuft nur innerhalb von Quellhafen/);
  assert.equal(await page.isHidden('#app'), true);
  assert.equal(await page.evaluate(() => typeof window.Quellhafen), 'undefined');
  assert.deepEqual(posted, []);
  await context.close();
});
