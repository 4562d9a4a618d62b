// Screenshots of the main states in light and dark, kept as build artifacts:
// empty, full (with accounts in every state), search, compact rows, an
// import report, Fristen (with its export confirmed), the original message,
// accounts with the settings (notifications, sender rules), sign-in, error,
// and the window at 700×520 (with the sidebar folded and opened, and a dialog
// with an error) and at its smallest, 680×500 (the original, the settings).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Shell, launchBrowser } = require('../support/shell.js');
const { NOW, ALL_FIXTURES, artifacts, waitText, writeAccounts } = require('../support/fixtures.js');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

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
    // The notification setting as the core reports it.
    full.stateExtra = { notifications: true };
    page = await full.open();
    await full.firstPass;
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

    await page.fill('#search', 'rechnung');
    await page.waitForFunction(() => document.querySelector('#list mark'));
    await shot(page, 'search');
    await page.fill('#search', '');
    await page.locator('#main').focus();

    await page.click('#density-btn');
    await page.waitForSelector('#list.compact');
    await shot(page, 'compact');
    await page.click('#density-btn');

    full.standIns.set('file_import', () => ({ ok: true, data: { read: 400, added: 388, skipped: 2, files: 5,
      failed: [{ name: 'Archiv 2019.mbox', reason: 'message_limit' }, { name: 'notizen.txt', reason: 'unknown_kind' }],
      limited: true } }));
    await page.keyboard.press('Control+o');
    await page.waitForSelector('.toast.sticky');
    await shot(page, 'import-report');
    full.standIns.delete('file_import');
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((n) => n.remove()));

    // The chosen area remembered for its sender.
    await invoice.locator('.sender-rule').click();
    await invoice.locator('.rule-note').waitFor();
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((n) => n.remove()));

    await page.keyboard.press('g');
    await page.keyboard.press('f');
    await page.waitForSelector('#list .group-head');
    await shot(page, 'fristen');
    const icsDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qh-shot-'));
    t.after(() => fs.rmSync(icsDir, { recursive: true, force: true }));
    full.savePanel = () => path.join(icsDir, 'fristen.ics');
    await page.click('#export-btn');
    await page.waitForSelector('.toast[data-group=calendar]');
    await shot(page, 'fristen-export');
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((n) => n.remove()));

    await page.click('[data-view=all]');
    await page.evaluate(() => { document.getElementById('main').scrollTop = 0; });
    await page.locator('#list .row', { hasText: 'Ihre Rechnung März 2026' }).locator('.detail-actions')
      .scrollIntoViewIfNeeded();
    await shot(page, 'details');
    await page.locator('#list .row', { hasText: 'Ihre Rechnung März 2026' }).locator('.original-btn').click();
    await page.waitForSelector('#original-dialog .original-mark');
    await shot(page, 'original');
    await page.setViewportSize({ width: 680, height: 500 });
    await page.click('#original-jump');
    await shot(page, 'smallest-original');
    await page.keyboard.press('Escape');
    await page.click('#nav-btn');
    await page.click('[data-view=accounts]');
    await page.locator('#notify-switch').scrollIntoViewIfNeeded();
    await shot(page, 'smallest-settings');
    await page.setViewportSize({ width: 1280, height: 800 });

    await page.click('[data-view=accounts]');
    await page.waitForSelector('.account-card');
    await shot(page, 'accounts');
    await page.locator('.rules').scrollIntoViewIfNeeded();
    await shot(page, 'settings');
    full.standIns.set('notifications_set', (args) => {
      full.stateExtra = { notifications: args.enabled };
      setTimeout(() => full.deliver({ event: 'changed', data: null }), 10);
      return { ok: true, data: {} };
    });
    await page.click('#notify-switch');
    await page.waitForSelector('#notify-switch[aria-checked="false"]:not([aria-busy])');
    await shot(page, 'settings-off');

    await page.click('[data-view=all]');
    await page.setViewportSize({ width: 700, height: 520 });
    await shot(page, 'narrow');
    await page.click('#nav-btn');
    await page.waitForSelector('#sidebar', { state: 'visible' });
    await shot(page, 'narrow-nav');
    await page.keyboard.press('Escape');
    full.standIns.set('imap_connect', () => ({ ok: false, code: 'tls' }));
    await page.click('#add-btn');
    await page.click('#add-dialog [data-way=imap]');
    await page.fill('#imap-email', 'jonas@mailbox.org');
    await page.fill('#imap-password', 'geheim');
    await page.click('#imap-form [type=submit]');
    await page.waitForSelector('#imap-form .form-error:not([hidden])');
    await shot(page, 'narrow-dialog');
    await page.keyboard.press('Escape');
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
