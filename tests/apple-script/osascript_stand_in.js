// Plays /usr/bin/osascript for the core's own tests:
//   node osascript_stand_in.js -l JavaScript SCRIPT COMMAND ARGUMENT
// runs the bridge script's `run` against a small stand-in Mail with one
// account ("A1") and prints its reply as osascript would.

'use strict';

const path = require('node:path');
const { makeMail } = require('./mail_stand_in.js');

const [flag, language, script, ...argv] = process.argv.slice(2);
if (flag !== '-l' || language !== 'JavaScript' || !script) process.exit(2);

const received = new Date(Math.floor(Date.now() / 1000) * 1000 - 3600000);
const inbox = [
    {
        id: 4711,
        dateReceived: received,
        dateSent: new Date(received.getTime() - 60000),
        messageId: '<rechnung-1@shop.example>',
        subject: 'Ihre Rechnung über 12 €',
        sender: 'Shop <rechnung@shop.example>',
        content: 'Bitte zahlen Sie bis Freitag.\n',
    },
    { id: 4712, dateReceived: received, dateSent: null, messageId: null, subject: 'Ohne Kennung', sender: 'x@y.example', content: 'x'.repeat(20001) },
];
const mail = makeMail([
    {
        id: 'A1',
        name: 'Privat',
        enabled: true,
        emailAddresses: ['anna@example.org'],
        mailboxes: [{ name: 'INBOX', messages: inbox }],
    },
]);
globalThis.Application = () => mail.app;
process.stdout.write(require(path.resolve(script)).run(argv) + '\n');
