// "Original anzeigen" and "In den Kalender" in Chromium against the real
// core: the original read again from the imported file, shown as text with
// the deadline sentence marked; the failure codes; Apple Mail messages
// opened in Mail; calendar files through the stand-in save panel.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Shell, launchBrowser } = require('../support/shell.js');
const { NOW, wording, fixture, ALL_FIXTURES, waitText } = require('../support/fixtures.js');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function openShell(t, options) {
  const shell = new Shell(browser, Object.assign({ time: NOW }, options));
  t.after(() => shell.close());
  const page = await shell.open();
  return { shell, page };
}

async function importFiles(shell, page, files, count) {
  await page.waitForSelector('#welcome:not([hidden])');
  shell.panel = () => files;
  await page.click('[data-way=import]');
  await waitText(page, '#view-count', count);
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((n) => n.remove()));
}

const rowOf = (page, subject) => page.locator('#list .row', { has: page.locator('.subject', { hasText: subject }) });

async function openDetails(page, subject) {
  const row = rowOf(page, subject);
  await row.locator('.row-open').click();
  await row.locator('.detail').waitFor();
  return row;
}

test('the original from the imported file: plain text, the deadline sentence marked and in view', async (t) => {
  const { shell, page } = await openShell(t, { contextOptions: { viewport: { width: 680, height: 500 } } });
  await importFiles(shell, page, ALL_FIXTURES, '11 Nachrichten');

  const row = await openDetails(page, 'Ihre Schadenmeldung 2026-1187');
  await row.locator('.original-btn').click();
  const dialog = page.locator('#original-dialog');
  await dialog.locator('.original-mark').waitFor();
  assert.equal(await dialog.getAttribute('aria-busy'), null, 'no longer loading');
  assert.equal(await page.isHidden('#original-status'), true);
  assert.equal(await dialog.locator('#original-subject').textContent(), 'Ihre Schadenmeldung 2026-1187');
  const text = await dialog.locator('#original-text').textContent();
  assert.match(text, /^Von: Versicherung Beispiel/m, 'the header block comes first');
  assert.match(text, /vielen Dank für Ihre Schadenmeldung/);
  assert.equal(await dialog.locator('mark').count(), 1);
  assert.equal(await dialog.locator('mark').textContent(),
    'Bitte senden Sie uns bis zum 20.03.2026 die fehlenden Unterlagen zu, insbesondere die Rechnung der Werkstatt.');
  // In the small window the text scrolls inside the dialog; the mark is in view.
  const inView = await page.evaluate(() => {
    const box = document.getElementById('original-text').getBoundingClientRect();
    const m = document.querySelector('#original-text mark').getBoundingClientRect();
    return m.top >= box.top - 1 && m.bottom <= box.bottom + 1;
  });
  assert.ok(inView, 'the marked sentence is scrolled into view');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'original-text', 'keyboard scrolls the text');
  assert.ok(shell.posted.some((m) => m.action === 'message_original' && m.args.id));

  // Escape closes it, and the text is gone with it.
  await page.keyboard.press('Escape');
  await page.waitForSelector('#original-dialog', { state: 'hidden' });
  assert.equal(await page.locator('#original-text').textContent(), '');
  assert.deepEqual(shell.pageErrors, []);
});

test('markup in the original is shown as text; "o" opens the original of the selected brief', async (t) => {
  const { shell, page } = await openShell(t);
  await importFiles(shell, page, [fixture('markup-img.eml')], '1 Nachricht');
  await page.locator('#list .row-open').focus();
  await page.keyboard.press('o');
  const box = page.locator('#original-text');
  await box.waitFor();
  await page.waitForFunction(() => document.getElementById('original-text').textContent.includes('Markup'));
  assert.match(await box.textContent(), /Dieser Text enthält <b>Markup<\/b> und <img src=x onerror=alert\(2\)> als reinen Text\./);
  assert.equal(await page.locator('#original-dialog img, #original-dialog b, #original-dialog script').count(), 0);
  // No deadline: nothing to mark and no jump to it.
  assert.equal(await page.locator('#original-dialog mark').count(), 0);
  assert.equal(await page.isHidden('#original-jump'), true);
  assert.deepEqual(shell.dialogs, [], 'no alert ran');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#original-dialog', { state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.className), 'row-open', 'the focus is back at the brief');
  assert.deepEqual(shell.pageErrors, []);
});

test('the original while it loads, and each failure code in words', async (t) => {
  const { shell, page } = await openShell(t);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qh-original-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const copy = path.join(dir, 'briefs.mbox');
  fs.copyFileSync(fixture('briefs.mbox'), copy);
  await importFiles(shell, page, [copy], '9 Nachrichten');
  const row = await openDetails(page, 'Ihre Hotelbuchung in Hamburg');

  // The real core: the file has gone.
  fs.rmSync(copy);
  await row.locator('.original-btn').click();
  await waitText(page, '#original-dialog .form-error', wording.codeText('original_missing'));
  assert.equal(await page.isHidden('#original-text'), true);
  await page.keyboard.press('Escape');

  // The loading state holds until the answer comes.
  let answer;
  shell.standIns.set('message_original', () => new Promise((resolve) => { answer = resolve; }));
  await row.locator('.original-btn').click();
  await waitText(page, '#original-status', 'Das Original wird geladen …');
  assert.equal(await page.getAttribute('#original-dialog', 'aria-busy'), 'true');
  answer({ ok: true, data: { text: 'Betreff: Ihre Hotelbuchung\n\nText' } });
  await page.waitForSelector('#original-text:not([hidden])');
  assert.equal(await page.isHidden('#original-status'), true);
  await page.keyboard.press('Escape');

  for (const code of ['original_changed', 'original_too_large', 'original_unavailable', 'record_missing', 'timeout']) {
    shell.standIns.set('message_original', () => ({ ok: false, code }));
    await row.locator('.original-btn').click();
    await waitText(page, '#original-dialog .form-error', wording.codeText(code));
    assert.equal(await page.isHidden('#original-status'), true, code);
    await page.keyboard.press('Escape');
  }
  for (const code of ['original_changed', 'original_too_large', 'original_unavailable', 'save_failed', 'open_failed']) {
    assert.doesNotMatch(wording.codeText(code), /unbekannter Fehler/, code);
  }
  assert.deepEqual(shell.pageErrors, []);
});

// A state file with one Apple Mail account and one of its records.
function writeAppleState(dir) {
  const account = { id: 'a3', provider: 'apple', label: 'iCloud', email: 'jonas@icloud.com', sourceId: 'X-1',
    active: true, last: '2026-03-10T07:00:00Z', revision: 1, cursor: { validity: 0, uid: 0 } };
  const record = { id: 'r'.padEnd(32, '1'), account: 'a3', localId: 'X-1:77', messageId: 'apple-77@example.org',
    subject: 'Termin beim Zahnarzt', sender: 'Praxis <praxis@example.org>', date: '2026-03-09T10:00:00Z',
    category: 'privat', summary: 'Terminbestätigung.', excerpt: 'Ihr Termin ist am Freitag.', status: 'info' };
  fs.writeFileSync(path.join(dir, 'state.json'), JSON.stringify({ version: 1, accounts: [account], records: [record] }));
}

test('Apple Mail records open in Mail by their Message-ID; a failure is said', async (t) => {
  for (const platform of ['macos', 'linux']) {
    const shell = new Shell(browser, { time: NOW, platform });
    t.after(() => shell.close());
    writeAppleState(shell.stateDir);
    shell.standIns.set('message_original', () => ({ ok: true, data: { messageId: '<apple-77@example.org>' } }));
    const page = await shell.open();
    await page.waitForSelector('#list .row');
    const row = await openDetails(page, 'Termin beim Zahnarzt');
    await row.locator('.original-btn').click();
    if (platform === 'macos') {
      await page.waitForFunction(() => !document.querySelector('.original-btn[aria-busy]'));
      await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(shell.mailOpened, ['<apple-77@example.org>']);
      assert.equal(await page.locator('.toast.error').count(), 0);
    } else {
      await page.waitForSelector('.toast.error');
      assert.equal(await page.textContent('.toast.error .toast-text'),
        'Das Original konnte nicht geöffnet werden. ' + wording.codeText('open_failed'));
    }
    assert.equal(await page.isHidden('#original-dialog'), true, 'no dialog for a message that Mail shows');
    assert.ok(shell.posted.some((m) => m.action === 'open_in_mail' && m.args.messageId === '<apple-77@example.org>'));
    assert.deepEqual(shell.pageErrors, []);
  }
});

test('"In den Kalender" and "Alle Fristen exportieren": saved, cancelled, refused', async (t) => {
  const { shell, page } = await openShell(t);
  await importFiles(shell, page, ALL_FIXTURES, '11 Nachrichten');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qh-ics-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));

  // Briefs without a deadline offer no calendar.
  const plain = await openDetails(page, 'Ihre Bestellung 40-2291 ist unterwegs');
  assert.equal(await plain.locator('.calendar-btn').count(), 0);
  assert.equal(await plain.locator('.original-btn').count(), 1);
  await plain.locator('.row-open').click();

  const row = await openDetails(page, 'Ihre Schadenmeldung 2026-1187');
  shell.savePanel = () => path.join(dir, 'eine.ics');
  await row.locator('.calendar-btn').click();
  await waitText(page, '.toast[data-group=calendar] .toast-text', 'Frist gesichert');
  const one = fs.readFileSync(path.join(dir, 'eine.ics'), 'utf8');
  assert.equal((one.match(/BEGIN:VEVENT/g) || []).length, 1);
  assert.match(one, /DTSTART;VALUE=DATE:20260320/);
  assert.equal(shell.savePanels.at(-1).name, 'Quellhafen-Frist.ics');
  const sent = shell.posted.filter((m) => m.action === 'calendar_save').at(-1);
  assert.equal(sent.args.ids.length, 1);

  // Cancelled: nothing is said.
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((n) => n.remove()));
  shell.savePanel = () => null;
  await row.locator('.calendar-btn').click();
  await page.waitForFunction(() => !document.querySelector('.calendar-btn[aria-busy]'));
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(await page.locator('.toast').count(), 0);

  // The Fristen view exports every open deadline.
  assert.equal(await page.isHidden('#export-btn'), true, 'only in the Fristen view');
  await page.keyboard.press('g');
  await page.keyboard.press('f');
  await waitText(page, '#view-title', 'Fristen');
  const open = await page.locator('[data-view="fristen"] .count').textContent();
  shell.savePanel = () => path.join(dir, 'alle.ics');
  await page.click('#export-btn');
  await waitText(page, '.toast[data-group=calendar] .toast-text', `${open} Fristen gesichert`);
  const all = fs.readFileSync(path.join(dir, 'alle.ics'), 'utf8');
  assert.equal((all.match(/BEGIN:VEVENT/g) || []).length, Number(open));
  assert.deepEqual(shell.posted.filter((m) => m.action === 'calendar_save').at(-1).args, {});
  assert.equal(shell.savePanels.at(-1).name, 'Quellhafen-Fristen.ics');

  // A folder that cannot be written, a panel already open, a refused export.
  const failures = [
    ['save_failed', () => { shell.savePanel = () => path.join(dir, 'fehlt', 'x.ics'); }],
    ['busy', () => { shell.saving = true; }],
    ['record_missing', () => {
      shell.saving = false;
      shell.standIns.set('calendar_export', () => ({ ok: false, code: 'record_missing' }));
    }]
  ];
  for (const [code, arrange] of failures) {
    arrange();
    await page.click('#export-btn');
    await waitText(page, '.toast.error .toast-text', 'Die Fristen wurden nicht gesichert. ' + wording.codeText(code));
    assert.equal(await page.isDisabled('#export-btn'), false, code);
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((n) => n.remove()));
  }
  assert.equal(fs.existsSync(path.join(dir, 'fehlt')), false);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['alle.ics', 'eine.ics'], 'no temporary file is left');
  assert.deepEqual(shell.pageErrors, []);
});
