// Apple Mail bridge of Quellhafen, run by the core as
//   osascript -l JavaScript apple-mail.js COMMAND ARGUMENT
// It prints exactly one reply envelope, a JSON object:
//   {"ok": true, "data": ...}   or   {"ok": false, "code": "..."}
//
// Commands:
//   accounts      the enabled Mail accounts: [{id, label, email}], `email`
//                 being the account's first address.
//   sync ID       the inbox of account ID: {messages, limited}. At most the
//                 newest 100 messages received in the last 90 days, newest
//                 first, each {localId, messageId, subject, sender, date,
//                 sentDate, body, partial}; `limited` when the window held
//                 more. Dates are RFC 3339 in UTC; the body is plain text cut
//                 to 20,000 bytes of UTF-8 (`partial` when cut); the other
//                 texts are cut to the lengths the core keeps. Quellhafen's own
//                 sign-in code mails are left out. The reply stays under the
//                 core's 3 MiB: bodies give way first, then the oldest
//                 messages (`limited` then).
// Failure codes: "permission" (Automation access to Mail refused), "inbox"
// (the inbox could not be read), "missing" (no account ID), "command" (an
// unknown command), "unavailable" (anything else).
//
// Every property is read in bulk: one Apple event per property over a whole
// range of messages, never one per message, which would take minutes on a
// large inbox.
//
// Loading this file has no effect besides defining `run` (and exporting it
// where `module` exists, so that Node can test it with a stand-in for Mail).

'use strict';

const MAX_MESSAGES = 100;
const WINDOW_DAYS = 90;
const BODY_BYTES = 20000;
// What the core keeps of each text (bytes of UTF-8); more would only travel.
const SUBJECT_BYTES = 540;
const SENDER_BYTES = 390;
const MESSAGE_ID_BYTES = 990;
const LOCAL_ID_BYTES = 650;
// The core refuses more than 3 MiB of output; the bodies give way first, then
// the oldest messages.
const OUTPUT_BYTES = 3000000;
// The header that marks Quellhafen's own sign-in code mail.
const CODE_MAIL_HEADER = /^x-quellhafen-verification[ \t]*:[ \t]*1[ \t]*$/im;
// A read whose messages changed under it is tried again this often.
const READ_ATTEMPTS = 3;
// Mail refused Apple events from this process (-1743), or would have to ask
// the user first (-1744).
const PERMISSION_ERRORS = [-1743, -1744];

function run(argv) {
    return JSON.stringify(answer(argv || []));
}

function answer(argv) {
    const command = argv.length > 0 ? String(argv[0]) : '';
    const argument = argv.length > 1 ? String(argv[1]) : '';
    try {
        if (command === 'accounts') return { ok: true, data: listAccounts(Application('Mail')) };
        if (command === 'sync') return { ok: true, data: readInbox(Application('Mail'), argument, new Date()) };
        return { ok: false, code: 'command' };
    } catch (error) {
        return { ok: false, code: codeOf(error, 'unavailable') };
    }
}

// The bridge's code for `error`; `fallback` for failures without their own.
function codeOf(error, fallback) {
    if (error && typeof error.bridgeCode === 'string') return error.bridgeCode;
    if (error && PERMISSION_ERRORS.indexOf(error.errorNumber) >= 0) return 'permission';
    return fallback;
}

function failure(code) {
    const error = new Error(code);
    error.bridgeCode = code;
    return error;
}

function listAccounts(mail) {
    const accounts = mail.accounts;
    const ids = accounts.id();
    const names = accounts.name();
    const enabled = accounts.enabled();
    const addresses = accounts.emailAddresses();
    const listed = [];
    for (let i = 0; i < ids.length; i++) {
        if (enabled[i] !== true) continue;
        const first = Array.isArray(addresses[i]) && addresses[i].length > 0 ? addresses[i][0] : '';
        listed.push({ id: text(ids[i]), label: text(names[i]), email: text(first) });
    }
    return listed;
}

function readInbox(mail, accountId, now) {
    const ids = mail.accounts.id();
    if (accountId === '' || ids.map(text).indexOf(accountId) < 0) throw failure('missing');
    try {
        const inbox = inboxOf(mail.accounts.byId(accountId));
        return readWindow(inbox.messages, new Date(now.getTime() - WINDOW_DAYS * 86400000));
    } catch (error) {
        throw failure(codeOf(error, 'inbox'));
    }
}

// The account's own inbox: its mailbox named INBOX (or Inbox).
function inboxOf(account) {
    const names = account.mailboxes.name().map(text);
    const i = names.findIndex((name) => name.toUpperCase() === 'INBOX');
    if (i < 0) throw failure('inbox');
    return account.mailboxes.byName(names[i]);
}

// The newest messages received after `since`. The dates of the whole window
// come first; the properties are then read over the range from the newest
// message down to the last one kept.
function readWindow(messages, since) {
    const dates = messages.whose({ dateReceived: { _greaterThan: since } }).dateReceived();
    if (dates.length === 0) return { messages: [], limited: false };
    const times = dates.map((d) => new Date(d).getTime()).sort((a, b) => b - a);
    const kept = Math.min(times.length, MAX_MESSAGES);
    const range = messages.whose({
        _and: [
            { dateReceived: { _greaterThanEquals: new Date(times[kept - 1]) } },
            { dateReceived: { _lessThanEquals: new Date(times[0]) } },
        ],
    });
    for (let attempt = 1; ; attempt++) {
        const read = readRange(range);
        if (read) {
            const newest = read.slice(0, MAX_MESSAGES);
            const fitting = fitMessages(newest);
            fitBodies(fitting);
            const limited = times.length > MAX_MESSAGES || read.length > MAX_MESSAGES || fitting.length < newest.length;
            return { messages: fitting, limited };
        }
        if (attempt >= READ_ATTEMPTS) throw failure('inbox');
    }
}

// Every message of `range`, newest first, or null when the range changed
// while it was read (the lists of values would not line up).
function readRange(range) {
    const ids = range.id();
    const columns = {
        received: range.dateReceived(),
        sent: range.dateSent(),
        messageId: range.messageId(),
        subject: range.subject(),
        sender: range.sender(),
        body: range.content(),
        headers: headersOf(range),
    };
    const idsAfter = range.id();
    const same = idsAfter.length === ids.length && idsAfter.every((id, i) => id === ids[i]);
    const lined = (key) => columns[key] === null || columns[key].length === ids.length;
    if (!same || !Object.keys(columns).every(lined)) return null;

    const read = [];
    ids.forEach((id, i) => {
        if (columns.headers !== null && CODE_MAIL_HEADER.test(text(columns.headers[i]))) return;
        const body = clippedText(columns.body[i], BODY_BYTES);
        read.push({
            time: new Date(columns.received[i]).getTime(),
            message: {
                localId: clippedText(id, LOCAL_ID_BYTES).text,
                messageId: clippedText(bareMessageId(columns.messageId[i]), MESSAGE_ID_BYTES).text,
                subject: clippedText(columns.subject[i], SUBJECT_BYTES).text,
                sender: clippedText(columns.sender[i], SENDER_BYTES).text,
                date: rfc3339(columns.received[i]),
                sentDate: rfc3339(columns.sent[i]),
                body: body.text,
                partial: body.cut,
            },
        });
    });
    read.sort((a, b) => b.time - a.time);
    return read.map((entry) => entry.message);
}

// The header blocks of the whole range, read in one event like every other
// property, or null where Mail does not give them.
function headersOf(range) {
    try {
        const headers = range.allHeaders();
        return Array.isArray(headers) ? headers : null;
    } catch (error) {
        if (codeOf(error, '') === 'permission') throw error;
        return null;
    }
}

// The newest of `messages` (newest first) whose reply without bodies fits in
// OUTPUT_BYTES; the oldest are left out. Only texts full of characters that
// JSON escapes get there.
function fitMessages(messages) {
    let used = utf8Length(JSON.stringify({ ok: true, data: { messages: [], limited: true } }));
    let kept = 0;
    for (const m of messages) {
        const size = utf8Length(JSON.stringify(Object.assign({}, m, { body: '', partial: true }))) + 1;
        if (used + size > OUTPUT_BYTES) break;
        used += size;
        kept++;
    }
    return messages.slice(0, kept);
}

// Keeps the whole reply under OUTPUT_BYTES, cutting the bodies of the oldest
// messages first; only text full of characters that JSON escapes gets there.
// One pass over each body, however much of it has to go.
function fitBodies(messages) {
    const bodies = messages.map((m) => m.body);
    messages.forEach((m) => (m.body = ''));
    let used = utf8Length(JSON.stringify({ ok: true, data: { messages: messages, limited: true } }));
    messages.forEach((m, i) => {
        const body = clipJson(bodies[i], Math.max(0, OUTPUT_BYTES - used));
        m.body = body.text;
        if (body.cut) m.partial = true;
        used += body.bytes;
    });
}

// The longest start of `s` (well formed) whose JSON string form takes at most
// `limit` bytes without its quotes: {text, cut, bytes}.
function clipJson(s, limit) {
    let bytes = 0;
    let end = 0;
    for (const ch of s) {
        const size = jsonBytes(ch);
        if (bytes + size > limit) return { text: s.slice(0, end), cut: true, bytes };
        bytes += size;
        end += ch.length;
    }
    return { text: s, cut: false, bytes };
}

// Bytes of one character inside a string written by JSON.stringify.
function jsonBytes(ch) {
    const c = ch.codePointAt(0);
    if (ch === '"' || ch === '\\' || '\b\f\n\r\t'.indexOf(ch) >= 0) return 2;
    if (c < 0x20) return 6;
    return utf8Bytes(c);
}

// A value as text: missing values become empty, and UTF-16 that is not well
// formed (lone surrogates) gets U+FFFD, so that the reply is valid UTF-8.
function text(value) {
    if (value === null || value === undefined) return '';
    const s = String(value);
    let out = '';
    for (let i = 0; i < s.length; i++) {
        const c = s.charCodeAt(i);
        if (c >= 0xd800 && c <= 0xdbff) {
            const next = i + 1 < s.length ? s.charCodeAt(i + 1) : 0;
            if (next >= 0xdc00 && next <= 0xdfff) {
                out += s[i] + s[i + 1];
                i++;
            } else {
                out += '\ufffd';
            }
        } else if (c >= 0xdc00 && c <= 0xdfff) {
            out += '\ufffd';
        } else {
            out += s[i];
        }
    }
    return out;
}

// A value as text cut to `limit` bytes of UTF-8 ({text, cut}). Every UTF-16
// unit is at least one byte, so more than `limit` units are never needed.
function clippedText(value, limit) {
    return clipUtf8(text(value === null || value === undefined ? '' : String(value).slice(0, limit + 1)), limit);
}

function utf8Bytes(codePoint) {
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

function utf8Length(s) {
    let n = 0;
    for (const ch of s) n += utf8Bytes(ch.codePointAt(0));
    return n;
}

// `s` (well formed) cut to at most `limit` bytes of UTF-8 at a character
// boundary; `cut` tells whether anything was left out.
function clipUtf8(s, limit) {
    let bytes = 0;
    let end = 0;
    for (const ch of s) {
        const size = utf8Bytes(ch.codePointAt(0));
        if (bytes + size > limit) return { text: s.slice(0, end), cut: true };
        bytes += size;
        end += ch.length;
    }
    return { text: s, cut: false };
}

function bareMessageId(value) {
    const trimmed = value === null || value === undefined ? '' : String(value).trim();
    const start = trimmed.startsWith('<') ? 1 : 0;
    const end = trimmed.endsWith('>') ? trimmed.length - 1 : trimmed.length;
    return start < end ? trimmed.slice(start, end) : '';
}

// YYYY-MM-DDTHH:MM:SSZ in UTC, or empty for a missing or unwritable date.
function rfc3339(value) {
    if (value === null || value === undefined) return '';
    const d = new Date(value);
    const year = d.getUTCFullYear();
    if (!isFinite(d.getTime()) || year < 0 || year > 9999) return '';
    return d.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

if (typeof module !== 'undefined' && module.exports) module.exports = { run };
