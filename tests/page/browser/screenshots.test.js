// Screenshots of the main states in light and dark, kept as build artifacts:
// empty, full (with accounts in every state), Fristen, sign-in, accounts,
// error, and the smallest window.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Shell, launchBrowser } = require('../support/shell.js');
const { NOW, ALL_FIXTURES, artifacts, waitText } = require('../support/fixtures.js');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const minutesAgo = (m) => new Date(NOW.getTime() - m * 60000).toISOString();
const account = (fields) => Object.assign({ label: 'IMAP', active: true, last: '0001-01-01T00:00:00Z', revision: 1,
  cursor: { validity: 0, uid: 0 } }, fields);

// A state file with one account in each state the sidebar words.
function writeAccounts(dir) {
  const accounts = [
    account({ id: 'a1', provider: 'gmx', label: 'GMX', email: 'jonas.berger@gmx.de', last: minutesAgo(4) }),
    account({ imapServer: 'imap.mailbox.org', imapPort: 993, imapUsername: 'jonas@mailbox.org', imapPreset: 'mailbox',
      id: 'a2', provider: 'imap', label: 'mailbox.org', email: 'jonas@mailbox.org', error: 'imap_login',
      last: minutesAgo(60 * 26) }),
    account({ id: 'a3', provider: 'apple', label: 'iCloud', email: 'jonas@icloud.com', sourceId: 'X-1',
      last: minutesAgo(95), limited: true }),
    account({ imapServer: 'imap.firma-beispiel.de', imapPort: 993, imapUsername: 'jberger', sessionOnly: true,
      id: 'a4', provider: 'imap', label: 'IMAP', email: 'j.berger@firma-beispiel.de', last: minutesAgo(600) })
  ];
  fs.writeFileSync(path.join(dir, 'state.json'), JSON.stringify({ version: 1, accounts, records: [] }));
}

for (const scheme of ['light', 'dark']) {
  test(`main states, ${scheme}`, async (t) => {
    const dir = artifacts();
    const shot = (page, name) => page.screenshot({ path: path.join(dir, `${name}-${scheme}.png`) });
    const shell = new Shell(browser, { time: NOW, contextOptions: { colorScheme: scheme } });
    t.after(() => shell.close());
    let page = await shell.open();
    await page.waitForSelector('#welcome:not([hidden])');
    await shot(page, 'empty');
    await shell.close();

    const full = new Shell(browser, { time: NOW, contextOptions: { colorScheme: scheme } });
    t.after(() => full.close());
    writeAccounts(full.stateDir);
    page = await full.open();
    await page.waitForSelector('[data-view="account:a1"]');
    full.panel = () => ALL_FIXTURES;
    await page.click('#add-btn');
    await page.click('#add-dialog [data-way=import]');
    await waitText(page, '#view-count', '11 Nachrichten');
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((n) => n.remove()));
    const invoice = page.locator('#list .row', { hasText: 'Ihre Rechnung März 2026' });
    await invoice.locator('.row-open').click();
    await invoice.locator('.area-select').selectOption('beruf');
    await invoice.locator('.reset').waitFor();
    await page.locator('#list .row', { hasText: 'Ihre Bestellung' }).locator('.done-box').click();
    await page.waitForFunction(() => document.querySelector('[data-view="status:done"] .count').textContent === '1');
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((n) => n.remove()));
    await page.locator('#main').focus();
    await page.evaluate(() => { document.getElementById('main').scrollTop = 0; });
    await shot(page, 'full');

    await page.keyboard.press('g');
    await page.keyboard.press('f');
    await page.waitForSelector('#list .group-head');
    await shot(page, 'fristen');

    await page.click('[data-view=accounts]');
    await page.waitForSelector('.account-card');
    await shot(page, 'accounts');

    await page.setViewportSize({ width: 680, height: 500 });
    await page.click('[data-view=all]');
    await shot(page, 'narrow');
    await page.setViewportSize({ width: 1280, height: 800 });

    full.standIns.set('code_start', () => ({ ok: true, data: { token: 't', address: 'jonas.berger@gmx.de',
      expires: new Date(NOW.getTime() + 600000).toISOString(), resendAt: new Date(NOW.getTime() + 45000).toISOString() } }));
    full.standIns.set('code_confirm', () => ({ ok: false, code: 'code_invalid' }));
    await page.click('#add-btn');
    await page.click('#add-dialog [data-way=gmx]');
    await page.fill('#gmx-email', 'jonas.berger@gmx.de');
    await page.fill('#gmx-password', 'geheim');
    await page.click('#gmx-start [type=submit]');
    await page.fill('#gmx-code', '123465');
    await page.click('#gmx-confirm [type=submit]');
    await page.waitForSelector('#gmx-confirm .form-error:not([hidden])');
    await shot(page, 'signin');
    await page.keyboard.press('Escape');

    await page.click('#add-btn');
    await page.click('#add-dialog [data-way=imap]');
    await page.selectOption('#imap-preset', '');
    await shot(page, 'imap');
    await page.keyboard.press('Escape');

    await full.deliver({ event: 'error', data: 'storage' });
    full.killCore();
    await page.waitForSelector('.banner.fatal');
    await shot(page, 'error');

    await page.click('#help-btn');
    await shot(page, 'shortcuts');
    assert.deepEqual(full.pageErrors, []);
  });
}
