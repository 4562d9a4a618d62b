// A stand-in for the native shell, for the page tests and the benchmark: it
// runs the real core, relays lines as the shell does (the page's posts from
// the `quellhafen` handler out as request lines, every core line back as
// window.Quellhafen.receive(base64)), answers the shell's own actions
// (file_import through a scripted panel answer, open_help, restart,
// calendar_save through a scripted save panel, open_in_mail), keeps a
// stand-in keychain for vault requests, passes a notification's click on as
// `notice_opened`, and lets a test script stand-in replies for actions whose
// core side has not landed (and members to add to state replies).
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '../../..');
const PAGE_URL = 'file://' + path.join(ROOT, 'resources/Dashboard/index.html');
const FIXTURES = path.join(__dirname, '../fixtures');
// The actions that the shell forwards to the core; everything else it
// answers itself or refuses.
const FORWARDED = new Set(['state', 'sync', 'code_start', 'code_resend', 'code_confirm', 'remember', 'sign_out',
  'remove_account', 'imap_connect', 'apple_accounts', 'apple_attach', 'mark', 'area', 'import_remove',
  'message_original', 'calendar_export', 'sender_area_set', 'sender_area_remove', 'notifications_set']);
// A Message-ID that the shell hands to the Mail app: text without control
// characters, at most 998 bytes.
const MAX_MESSAGE_ID = 998;

async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QH_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []
  });
}

class Shell {
  // options: {core: binary path, stateDir (made when absent), contextOptions}
  constructor(browser, options) {
    this.browser = browser;
    this.coreBinary = options.core || process.env.QH_CORE;
    this.stateDir = options.stateDir || fs.mkdtempSync(path.join(os.tmpdir(), 'qh-page-'));
    this.contextOptions = options.contextOptions || {};
    this.fixedTime = options.time || null;
    // The platform the shell names (window.QuellhafenPlatform); null sets none.
    this.platform = options.platform === undefined ? 'linux' : options.platform;
    this.standIns = new Map();   // action -> (args, message) => reply object without id
    this.panel = () => null;      // file_import answer: a list of paths, or null for "cancelled"
    // calendar_save's panel: ({title, prompt, name}) => a path, or null for
    // "cancelled"; by default it is cancelled.
    this.savePanel = () => null;
    this.savePanels = [];         // what each save panel showed
    this.saving = false;
    this.mailOpened = [];         // Message-IDs handed to the Mail app
    this.replyHooks = new Map();  // request id -> (reply) => void, replies kept from the page
    this.stateExtra = null;       // members laid over every state reply
    this.posted = [];             // every message that the page posted
    this.lines = [];              // every line the core wrote
    this.helpOpened = [];
    this.keychain = new Map();
    this.failure = null;
    this.core = null;
    this.delivery = Promise.resolve();
    this.waiters = [];
  }

  async open() {
    this.context = await this.browser.newContext(Object.assign({ locale: 'de-DE', timezoneId: 'Europe/Berlin',
      viewport: { width: 1280, height: 800 } }, this.contextOptions));
    this.page = await this.context.newPage();
    this.pageErrors = [];
    this.dialogs = [];
    this.page.on('pageerror', (e) => this.pageErrors.push(String(e)));
    this.page.on('dialog', (d) => { this.dialogs.push(d.message()); d.dismiss().catch(() => {}); });
    await this.page.exposeBinding('__qhPost', (source, message) => { this.fromPage(message); });
    await this.page.addInitScript((platform) => {
      window.QUELLHAFEN_APP = true;
      if (platform) window.QuellhafenPlatform = platform;
      window.webkit = { messageHandlers: { quellhafen: { postMessage: (m) => window.__qhPost(m) } } };
    }, this.platform);
    if (this.fixedTime) await this.page.clock.setFixedTime(this.fixedTime);
    this.startCore();
    await this.page.goto(PAGE_URL);
    return this.page;
  }

  startCore() {
    this.failure = null;
    // The core reads its active accounts right after start; tests that need
    // the accounts' states settled wait for the end of that first pass.
    this.firstPass = this.nextLine((v) => v.event === 'syncing' && v.data === false);
    const child = spawn(this.coreBinary, ['--state', path.join(this.stateDir, 'state.json'),
      '--apple', path.join(this.stateDir, 'apple-mail.js')], { stdio: ['pipe', 'pipe', 'ignore'] });
    this.core = child;
    // Lines are cut from the raw bytes: the pieces of a line are joined and
    // decoded once, so a 1.5 MB state reply costs one copy, not one per piece.
    let pieces = [];
    child.stdout.on('data', (chunk) => {
      if (this.core !== child) return;
      let from = 0, lf;
      while ((lf = chunk.indexOf(0x0a, from)) >= 0) {
        pieces.push(chunk.subarray(from, lf));
        const line = Buffer.concat(pieces).toString('utf8');
        pieces = [];
        from = lf + 1;
        if (line) this.fromCore(line);
      }
      if (from < chunk.length) pieces.push(chunk.subarray(from));
    });
    child.stdin.on('error', () => {});
    child.on('exit', () => {
      if (this.core !== child) return;
      this.core = null;
      if (this.stopping) return;
      this.failure = this.failure || 'worker';
      this.deliver({ event: 'fatal', data: this.failure });
    });
  }

  fromCore(line) {
    this.lines.push(line);
    const value = JSON.parse(line);
    if (value.vaultId) { this.answerVault(value); return; }
    const hook = value.event === undefined && this.replyHooks.get(value.id);
    if (hook) { this.replyHooks.delete(value.id); hook(value); return; }
    if (this.stateExtra && value.ok === true && this.stateIds && this.stateIds.delete(value.id)) {
      value.data = Object.assign({}, value.data, this.stateExtra);
      line = JSON.stringify(value);
    }
    if (value.event === 'fatal') this.failure = typeof value.data === 'string' ? value.data : '';
    this.deliverRaw(line);
    this.waiters = this.waiters.filter((w) => !w.test(value) || (w.resolve(value), false));
  }

  // The stand-in keychain.
  answerVault(req) {
    let result;
    if (req.operation === 'read') {
      // Nothing stored is an empty secret, as the real keychain service says.
      result = { ok: true, secret: this.keychain.get(req.account) || '' };
    } else if (req.operation === 'save') {
      this.keychain.set(req.account, req.secret);
      result = { ok: true };
    } else {
      this.keychain.delete(req.account);
      result = { ok: true };
    }
    this.writeCore({ vaultId: req.vaultId, vaultResult: result });
  }

  writeCore(object) {
    if (!this.core) return false;
    this.core.stdin.write(JSON.stringify(object) + '\n');
    return true;
  }

  // Delivers one JSON text to the page as the shell does: Base64, in order.
  deliverRaw(json) {
    const b64 = Buffer.from(json, 'utf8').toString('base64');
    this.delivery = this.delivery.then(() => this.page.evaluate(
      (text) => { window.Quellhafen && window.Quellhafen.receive(text); }, b64).catch(() => {}));
    return this.delivery;
  }

  deliver(object) { return this.deliverRaw(JSON.stringify(object)); }

  reject(id, code) { this.deliver({ id, ok: false, code }); }

  async fromPage(message) {
    if (!message || typeof message !== 'object' || typeof message.id !== 'number' || !message.id) return;
    this.posted.push(JSON.parse(JSON.stringify(message)));
    const { id } = message;
    const action = typeof message.action === 'string' ? message.action : '';
    const args = message.args && typeof message.args === 'object' && !Array.isArray(message.args) ? message.args : {};
    if (action === 'file_import') {
      // Dropped files stand in for the panel's choice, once.
      const paths = this.pendingDrop || await this.panel();
      this.pendingDrop = null;
      if (!paths) { this.deliver({ id, ok: true, data: { cancelled: true } }); return; }
      const importStandIn = this.standIns.get('file_import');
      if (importStandIn) { this.deliver(Object.assign({ id }, await importStandIn({ paths }, message))); return; }
      this.forward({ id, action, args: { paths } });
      return;
    }
    if (action === 'open_help') {
      const known = ['gmx', 'imap', 'password', 'apple', 'apple_app'];
      if (!known.includes(args.name)) { this.reject(id, 'bad_request'); return; }
      this.helpOpened.push(args.name);
      this.deliver({ id, ok: true });
      return;
    }
    if (action === 'restart') { await this.restart(); return; }
    if (action === 'calendar_save') { await this.calendarSave(id, args); return; }
    if (action === 'open_in_mail') { this.openInMail(id, args); return; }
    if (action === 'state' && this.stateExtra) (this.stateIds = this.stateIds || new Set()).add(id);
    if (!FORWARDED.has(action)) { this.reject(id, 'bad_request'); return; }
    const standIn = this.standIns.get(action);
    if (standIn) {
      const reply = await standIn(args, message);
      this.deliver(Object.assign({ id }, reply));
      return;
    }
    this.forward({ id, action, args });
  }

  // The calendar export through a save panel, as the shell does it: the
  // core's calendar_export under the same id (its reply kept from the page),
  // the panel, the file written whole or not at all.
  async calendarSave(id, args) {
    if (this.saving) { this.reject(id, 'busy'); return; }
    this.saving = true;
    try {
      const exportArgs = Array.isArray(args.ids) ? { ids: args.ids } : {};
      const standIn = this.standIns.get('calendar_export');
      const reply = standIn ? await standIn(exportArgs) : await new Promise((resolve) => {
        this.replyHooks.set(id, resolve);
        if (!this.writeCore({ id, action: 'calendar_export', args: exportArgs })) {
          this.replyHooks.delete(id);
          resolve({ id, ok: false, code: this.failure || 'worker' });
        }
      });
      if (!reply.ok) { this.reject(id, reply.code); return; }
      const one = Array.isArray(args.ids) && args.ids.length === 1;
      const shown = { title: 'Fristen exportieren', prompt: 'Sichern',
        name: one ? 'Quellhafen-Frist.ics' : 'Quellhafen-Fristen.ics' };
      this.savePanels.push(shown);
      const target = await this.savePanel(shown);
      if (!target) { this.deliver({ id, ok: true, data: { saved: false } }); return; }
      const temp = path.join(path.dirname(target), '.qh-save-' + process.pid + '-' + id);
      try {
        fs.writeFileSync(temp, reply.data.ics, { mode: 0o644 });
        fs.renameSync(temp, target);
      } catch (e) {
        fs.rmSync(temp, { force: true });
        this.reject(id, 'save_failed');
        return;
      }
      this.deliver({ id, ok: true, data: { saved: true, count: reply.data.count } });
    } finally {
      this.saving = false;
    }
  }

  // The Mail app is there on the Mac only; elsewhere opening always fails.
  openInMail(id, args) {
    const mid = args.messageId;
    if (typeof mid !== 'string' || !mid || /[\u0000-\u001f\u007f]/.test(mid) ||
        Buffer.byteLength(mid, 'utf8') > MAX_MESSAGE_ID) {
      this.reject(id, 'bad_request');
      return;
    }
    if (this.platform !== 'macos' || this.mailFails) { this.reject(id, 'open_failed'); return; }
    this.mailOpened.push(mid);
    this.deliver({ id, ok: true, data: {} });
  }

  // A click on a desktop notification: {id} or {view: 'fristen'}.
  noticeOpened(data) { return this.deliver({ event: 'notice_opened', data }); }

  // Files dropped on the window: kept as the next import's paths, and the
  // page is told as the shell tells it.
  drop(paths) {
    this.pendingDrop = paths.slice();
    return this.deliver({ event: 'import_dropped', data: { count: paths.length } });
  }

  forward(object) {
    if (!this.writeCore(object)) this.reject(object.id, this.failure || 'worker');
  }

  async restart() {
    if (!this.core) this.startCore();
    await this.page.reload();
  }

  // Resolves with the next core line that passes the test.
  nextLine(test) { return new Promise((resolve) => this.waiters.push({ test, resolve })); }

  killCore() { if (this.core) this.core.kill('SIGKILL'); }

  async close() {
    this.stopping = true;
    if (this.core) { const c = this.core; c.stdin.end(); await new Promise((r) => c.once('exit', r)); }
    await this.context.close();
    fs.rmSync(this.stateDir, { recursive: true, force: true });
  }
}

module.exports = { Shell, launchBrowser, FIXTURES, ROOT, PAGE_URL };
