// The Apple Mail bridge script under Node, with a stand-in for Mail.

'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { makeMail, appleError } = require('./mail_stand_in.js');
const { run } = require(path.join(__dirname, '../../resources/apple-mail.js'));

const DAY = 86400000;
const NOW = Math.floor(Date.now() / 1000) * 1000;

function message(n, ageDays, extra) {
    const received = new Date(NOW - ageDays * DAY);
    return Object.assign({
        id: n,
        dateReceived: received,
        dateSent: new Date(received.getTime() - 60000),
        messageId: `<m${n}@example.org>`,
        subject: `Betreff ${n}`,
        sender: 'Anna Beispiel <anna@example.org>',
        content: `Text ${n}`,
    }, extra);
}

function account(id, messages, extra) {
    return Object.assign({
        id,
        name: `Konto ${id}`,
        enabled: true,
        emailAddresses: [`${id.toLowerCase()}@example.org`, 'alias@example.org'],
        mailboxes: [{ name: 'Sent Messages', messages: [] }, { name: 'INBOX', messages }],
    }, extra);
}

// Runs the script as osascript would; the reply text must be one envelope.
function bridge(accounts, argv, onEvent) {
    const mail = makeMail(accounts, onEvent);
    globalThis.Application = (name) => {
        assert.equal(name, 'Mail');
        return mail.app;
    };
    try {
        const text = run(argv);
        assert.equal(typeof text, 'string');
        return { reply: JSON.parse(text), text, events: mail.events };
    } finally {
        delete globalThis.Application;
    }
}

test('loading the script only defines run', () => {
    assert.equal(typeof run, 'function');
    assert.equal(globalThis.Application, undefined);
});

test('accounts lists the enabled accounts with their first address', () => {
    const { reply, events } = bridge([
        account('A1', []),
        account('B2', [], { enabled: false }),
        account('C3', [], { name: 'Arbeit', emailAddresses: [] }),
    ], ['accounts', '']);
    assert.deepEqual(reply, {
        ok: true,
        data: [
            { id: 'A1', label: 'Konto A1', email: 'a1@example.org' },
            { id: 'C3', label: 'Arbeit', email: '' },
        ],
    });
    assert.equal(events, 4);
});

test('sync answers the newest messages of the window, newest first', () => {
    const inbox = [message(1, 3), message(2, 0.5), message(3, 95), message(4, 30)];
    const { reply } = bridge([account('A1', []), account('B2', inbox)], ['sync', 'B2']);
    assert.equal(reply.ok, true);
    assert.equal(reply.data.limited, false);
    assert.deepEqual(reply.data.messages.map((m) => m.localId), ['2', '1', '4']);
    const received = new Date(NOW - 0.5 * DAY);
    assert.deepEqual(reply.data.messages[0], {
        localId: '2',
        messageId: 'm2@example.org',
        subject: 'Betreff 2',
        sender: 'Anna Beispiel <anna@example.org>',
        date: received.toISOString().replace('.000Z', 'Z'),
        sentDate: new Date(received.getTime() - 60000).toISOString().replace('.000Z', 'Z'),
        body: 'Text 2',
        partial: false,
    });
    assert.match(reply.data.messages[0].date, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
});

test('a large inbox costs a bounded number of events and is answered with 100 messages', () => {
    const counts = {};
    for (const size of [150, 5000]) {
        // Mail's order is not the order of receipt.
        const inbox = Array.from({ length: size }, (_, i) => message(i + 1, ((i * 7919) % size) * 80 / size));
        const { reply, events, text } = bridge([account('A1', inbox)], ['sync', 'A1']);
        assert.equal(reply.data.messages.length, 100);
        assert.equal(reply.data.limited, true);
        const times = reply.data.messages.map((m) => Date.parse(m.date));
        assert.deepEqual(times, [...times].sort((a, b) => b - a));
        assert.equal(times[0], NOW);
        assert.ok(Buffer.byteLength(text) < 3145728);
        counts[size] = events;
    }
    assert.equal(counts[5000], counts[150]);
    assert.ok(counts[5000] <= 12, `${counts[5000]} events`);
});

test('exactly 100 messages in the window are not limited', () => {
    const inbox = Array.from({ length: 100 }, (_, i) => message(i + 1, i * 0.5)).concat([message(101, 91)]);
    const { reply } = bridge([account('A1', inbox)], ['sync', 'A1']);
    assert.equal(reply.data.messages.length, 100);
    assert.equal(reply.data.limited, false);
});

test('an empty inbox and one with only old messages give an empty batch', () => {
    for (const inbox of [[], [message(1, 120)]]) {
        const { reply } = bridge([account('A1', inbox)], ['sync', 'A1']);
        assert.deepEqual(reply, { ok: true, data: { messages: [], limited: false } });
    }
});

test('missing values become empty texts', () => {
    const inbox = [
        message(1, 1, { messageId: null, subject: null, dateSent: null, content: null }),
        message(2, 2, { messageId: '  <only-open@example.org  ' }),
        message(3, 3, { messageId: '<>' }),
    ];
    const { reply } = bridge([account('A1', inbox)], ['sync', 'A1']);
    const [first, second, third] = reply.data.messages;
    assert.equal(first.messageId, '');
    assert.equal(first.subject, '');
    assert.equal(first.sentDate, '');
    assert.equal(first.body, '');
    assert.equal(second.messageId, 'only-open@example.org');
    assert.equal(third.messageId, '');
});

test('bodies are well-formed text cut to 20,000 bytes at a character boundary', () => {
    const cases = [
        { content: 'a\ud800b\udc00c\ud83d\ude00', body: 'a\ufffdb\ufffdc\ud83d\ude00', partial: false },
        { content: 'x'.repeat(20000), body: 'x'.repeat(20000), partial: false },
        { content: 'x'.repeat(20001), body: 'x'.repeat(20000), partial: true },
        // 'ä' is two bytes: 9,999 fit beside the one-byte 'x', the next would not.
        { content: 'x' + 'ä'.repeat(10000), body: 'x' + 'ä'.repeat(9999), partial: true },
        { content: '\ud83d\ude00'.repeat(5001), body: '\ud83d\ude00'.repeat(5000), partial: true },
        { content: 'x'.repeat(19999) + '\ud83d\ude00' + 'y'.repeat(1000000), body: 'x'.repeat(19999), partial: true },
        { content: 'x'.repeat(20000) + '\ud83d\ude00', body: 'x'.repeat(20000), partial: true },
    ];
    const inbox = cases.map((c, i) => message(i + 1, i + 1, { content: c.content, subject: 'S\udc00' }));
    const { reply, text } = bridge([account('A1', inbox)], ['sync', 'A1']);
    assert.doesNotMatch(text, /\\ud[89a-f]/i);
    reply.data.messages.forEach((m, i) => {
        assert.equal(m.body, cases[i].body, `case ${i}`);
        assert.equal(m.partial, cases[i].partial, `case ${i}`);
        assert.equal(m.subject, 'S\ufffd');
        assert.ok(Buffer.byteLength(m.body) <= 20000);
    });
});

test('bodies of escaped characters give way so that the reply stays under 3 MiB', () => {
    const inbox = Array.from({ length: 100 }, (_, i) => message(i + 1, i * 0.1, { content: '\u0001'.repeat(20000) }));
    const { reply, text } = bridge([account('A1', inbox)], ['sync', 'A1']);
    assert.ok(Buffer.byteLength(text) <= 3000000, `${Buffer.byteLength(text)} bytes`);
    assert.equal(reply.data.messages.length, 100);
    assert.equal(reply.data.messages[0].body.length, 20000);
    assert.equal(reply.data.messages[99].partial, true);
});

test('failures are answered with their codes', () => {
    const denied = () => { throw appleError(-1743, 'Not authorized to send Apple events to Mail.'); };
    const inboxFails = (kind) => { if (kind === 'messages') throw appleError(-1728, "Can't get mailbox."); };
    const cases = [
        { accounts: [account('A1', [])], argv: ['accounts', ''], onEvent: denied, code: 'permission' },
        { accounts: [account('A1', [])], argv: ['sync', 'A1'], onEvent: denied, code: 'permission' },
        {
            accounts: [account('A1', [message(1, 1)])], argv: ['sync', 'A1'], code: 'permission',
            onEvent: (kind) => { if (kind === 'messages') denied(); },
        },
        { accounts: [account('A1', [])], argv: ['sync', 'Z9'], code: 'missing' },
        { accounts: [account('A1', [])], argv: ['sync', ''], code: 'missing' },
        { accounts: [account('A1', [message(1, 1)])], argv: ['sync', 'A1'], onEvent: inboxFails, code: 'inbox' },
        { accounts: [account('A1', [], { mailboxes: [{ name: 'Archiv', messages: [] }] })], argv: ['sync', 'A1'], code: 'inbox' },
        { accounts: [account('A1', [])], argv: ['delete', 'A1'], code: 'command' },
        { accounts: [account('A1', [])], argv: [], code: 'command' },
        { accounts: [account('A1', [])], argv: ['accounts'], onEvent: () => { throw appleError(-600); }, code: 'unavailable' },
    ];
    for (const c of cases) {
        const { reply } = bridge(c.accounts, c.argv, c.onEvent);
        assert.deepEqual(reply, { ok: false, code: c.code }, JSON.stringify(c.argv));
    }
});

test('an inbox named Inbox is found as well', () => {
    const acc = account('E1', [], { mailboxes: [{ name: 'Inbox', messages: [message(1, 1)] }] });
    const { reply } = bridge([acc], ['sync', 'E1']);
    assert.deepEqual(reply.data.messages.map((m) => m.localId), ['1']);
});

test('a read that changes under the script is read again', () => {
    const inbox = [message(1, 1), message(2, 2)];
    let changes = 1;
    // Between two events, the newest message leaves the inbox (once, or always).
    const deleting = (kind, property) => {
        if (kind === 'messages' && property === 'content' && changes > 0) {
            changes--;
            inbox.splice(0, 1, message(inbox[0].id + 10, 1));
        }
    };
    const once = bridge([account('A1', inbox)], ['sync', 'A1'], deleting);
    assert.deepEqual(once.reply.data.messages.map((m) => m.localId), ['11', '2']);

    changes = Infinity;
    const always = bridge([account('A1', inbox)], ['sync', 'A1'], deleting);
    assert.deepEqual(always.reply, { ok: false, code: 'inbox' });
});

test('texts are cut to the lengths the core keeps, at a character boundary', () => {
    const inbox = [
        message(1, 1, {
            subject: 'ä'.repeat(1000),
            sender: 'x'.repeat(389) + '\ud83d\ude00',
            messageId: '<' + 'm'.repeat(2000) + '@example.org>',
        }),
        message('i'.repeat(700), 2, { subject: 's'.repeat(540), sender: 'x'.repeat(390), messageId: 'm'.repeat(990) }),
    ];
    const { reply } = bridge([account('A1', inbox)], ['sync', 'A1']);
    const [cut, exact] = reply.data.messages;
    assert.equal(cut.subject, 'ä'.repeat(270));
    assert.equal(cut.sender, 'x'.repeat(389));
    assert.equal(cut.messageId, 'm'.repeat(990));
    assert.equal(cut.partial, false);
    assert.equal(exact.localId, 'i'.repeat(650));
    assert.equal(exact.subject, 's'.repeat(540));
    assert.equal(exact.sender, 'x'.repeat(390));
    assert.equal(exact.messageId, 'm'.repeat(990));
});

test('a full window of texts at their limits, all escaped by JSON, stays under 3 MiB', () => {
    const huge = '\u0001'.repeat(1000000);
    const inbox = Array.from({ length: 150 }, (_, i) => message(huge.slice(0, 5000) + i, i * 0.1, {
        subject: huge, sender: huge, messageId: huge, content: huge,
    }));
    const { reply, text } = bridge([account('A1', inbox)], ['sync', 'A1']);
    assert.ok(Buffer.byteLength(text) + 1 <= 3145728, `${Buffer.byteLength(text)} bytes`);
    assert.equal(reply.data.limited, true);
    assert.equal(reply.data.messages.length, 100);
    for (const m of reply.data.messages) {
        assert.equal(Buffer.byteLength(m.subject), 540);
        assert.equal(Buffer.byteLength(m.sender), 390);
        assert.equal(Buffer.byteLength(m.messageId), 990);
        assert.equal(Buffer.byteLength(m.localId), 650);
    }
});

test('the sign-in code mail is known by its marker header and left out', () => {
    const marked = (n, headers) => message(n, n, { allHeaders: headers });
    const inbox = [
        marked(1, 'From: a@gmx.de\nX-Quellhafen-Verification: 1\nSubject: Code\n'),
        marked(2, 'x-quellhafen-verification:1\r\n'),
        marked(3, 'X-Quellhafen-Verification: 0\n'),
        marked(4, 'Subject: X-Quellhafen-Verification: 1\n'),
        marked(5, null),
        message(6, 6),
    ];
    const { reply, events } = bridge([account('A1', inbox)], ['sync', 'A1']);
    assert.deepEqual(reply.data.messages.map((m) => m.localId), ['3', '4', '5', '6']);
    // The headers come in one event for the whole range, like every other property.
    const plain = bridge([account('A1', [message(1, 1)])], ['sync', 'A1']);
    assert.equal(events, plain.events);
});

test('a Mail that does not give the headers still answers the messages', () => {
    const refusing = (kind, property) => {
        if (property === 'allHeaders') throw appleError(-1728, "Can't get object.");
    };
    const inbox = [message(1, 1, { allHeaders: 'X-Quellhafen-Verification: 1\n' }), message(2, 2)];
    const { reply } = bridge([account('A1', inbox)], ['sync', 'A1'], refusing);
    assert.deepEqual(reply.data.messages.map((m) => m.localId), ['1', '2']);

    const denied = (kind, property) => {
        if (property === 'allHeaders') throw appleError(-1743);
    };
    assert.deepEqual(bridge([account('A1', inbox)], ['sync', 'A1'], denied).reply, { ok: false, code: 'permission' });
});
