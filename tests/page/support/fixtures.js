// Shared helpers of the page tests: the fixed "now" that the fixtures are
// written against, the core's lines, the fixture paths and the wording table.
'use strict';
const path = require('node:path');
const fs = require('node:fs');
const { FIXTURES, ROOT, Shell } = require('./shell.js');

const NOW = new Date('2026-03-10T09:00:00+01:00'); // a Tuesday
const wording = require(path.join(ROOT, 'resources/Dashboard/js/wording.js'));
const fixture = (name) => path.join(FIXTURES, name);
const ALL_FIXTURES = ['briefs.mbox', 'markup-img.eml', 'markup-script.eml', 'notes.txt'].map(fixture);

function artifacts() {
  const dir = process.env.QH_ARTIFACTS || path.join(ROOT, 'build/artifacts/page');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

function readState(shell) {
  return JSON.parse(fs.readFileSync(path.join(shell.stateDir, 'state.json'), 'utf8'));
}

// Waits until the element's text equals the wanted text.
async function waitText(page, selector, text) {
  await page.waitForFunction(([s, t]) => {
    const n = document.querySelector(s);
    return n && !n.closest('[hidden]') && n.textContent.trim() === t;
  }, [selector, text]);
}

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

// A page at NOW with every fixture imported through the first-start import,
// its toasts cleared; the shell closes when the test `t` ends.
async function withBriefs(browser, t, options) {
  const shell = new Shell(browser, Object.assign({ time: NOW }, options));
  t.after(() => shell.close());
  const page = await shell.open();
  await page.waitForSelector('#welcome:not([hidden])');
  shell.panel = () => ALL_FIXTURES;
  await page.click('[data-way=import]');
  await waitText(page, '#view-count', '11 Nachrichten');
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((n) => n.remove()));
  return { shell, page };
}

module.exports = { writeAccounts, NOW, wording, fixture, ALL_FIXTURES, artifacts, readState, waitText, withBriefs };
