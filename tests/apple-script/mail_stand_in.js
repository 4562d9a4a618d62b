// A stand-in for Application('Mail') as the bridge script sees it under
// JavaScript for Automation: element arrays whose bulk property reads each
// cost one Apple event (counted), lazy `whose` filters, `byId` and `byName`.
// Nothing here answers a per-message property read, so a script that loops
// over messages fails instead of passing slowly.

'use strict';

const PROPERTIES = {
    accounts: ['id', 'name', 'enabled', 'emailAddresses'],
    mailboxes: ['name'],
    messages: ['id', 'dateReceived', 'dateSent', 'messageId', 'subject', 'sender', 'content', 'allHeaders'],
};

function appleError(number, message) {
    return Object.assign(new Error(message || `Apple event error ${number}`), { errorNumber: number });
}

// Whether `item` passes a filter of `whose` (comparisons and `_and`).
function matches(item, filter) {
    return Object.entries(filter).every(([key, test]) => {
        if (key === '_and') return test.every((part) => matches(item, part));
        const value = item[key] instanceof Date ? item[key].getTime() : item[key];
        return Object.entries(test).every(([op, operand]) => {
            const other = operand instanceof Date ? operand.getTime() : operand;
            if (value === null || value === undefined) return false;
            switch (op) {
                case '_equals': return value === other;
                case '_greaterThan': return value > other;
                case '_greaterThanEquals': return value >= other;
                case '_lessThan': return value < other;
                case '_lessThanEquals': return value <= other;
                default: throw new Error(`stand-in: no filter ${op}`);
            }
        });
    });
}

// An element array over the items that `current()` yields at each event.
function elements(kind, current, mail) {
    const spec = {
        whose: (filter) => elements(kind, () => current().filter((item) => matches(item, filter)), mail),
        byId: (id) => specifier(kind, () => current().find((item) => item.id === id), mail),
        byName: (name) => specifier(kind, () => current().find((item) => item.name === name), mail),
    };
    for (const property of PROPERTIES[kind]) {
        spec[property] = () => {
            mail.event(kind, property);
            return current().map((item) => (item[property] === undefined ? null : item[property]));
        };
    }
    return spec;
}

// One account or mailbox, resolved when one of its elements is read.
function specifier(kind, resolve, mail) {
    const child = kind === 'accounts' ? 'mailboxes' : 'messages';
    return {
        [child]: elements(child, () => {
            const item = resolve();
            if (!item) throw appleError(-1728, "Can't get object.");
            return item[child];
        }, mail),
    };
}

// `accounts`: [{id, name, enabled, emailAddresses, mailboxes: [{name, messages}]}].
// `onEvent(kind, property, count)` may throw to fail an event.
function makeMail(accounts, onEvent) {
    const mail = {
        events: 0,
        event(kind, property) {
            mail.events++;
            if (onEvent) onEvent(kind, property, mail.events);
        },
    };
    mail.app = { accounts: elements('accounts', () => accounts, mail) };
    return mail;
}

module.exports = { makeMail, appleError };
