// A full state file for the list tests and the benchmark: 16 accounts with
// 100 records each, every status, area, action and deadline tone, some done
// and some moved to another area. Deadlines lie around the given day.
'use strict';

// A realistic full state: 16 accounts of 100 records each, varied briefs.
function fullState(now = new Date()) {
  const day = (offset) => new Date(now.getTime() + offset * 86400000).toISOString().slice(0, 10);
  const areas = ['privat', 'beruf', 'studium', 'einkauf', 'reisen', 'versicherung', 'finanzen'];
  const statuses = ['urgent', 'open', 'open', 'routine', 'info', 'info'];
  const actions = ['Zahlung und Angaben prüfen', 'Rückmeldung prüfen', 'Unterlagen und Abgabe prüfen', '',
    'Frist und nächsten Schritt im Original prüfen'];
  const accounts = [];
  const records = [];
  for (let a = 0; a < 16; a++) {
    const id = ('acc' + a).padEnd(32, '0');
    accounts.push({ id, provider: a % 2 ? 'imap' : 'gmx', email: `nutzer${a}@example.org`, label: `Postfach ${a}`,
      active: true, last: new Date(now.getTime() - a * 600000).toISOString(), revision: 3,
      cursor: { validity: 1700000000, uid: 5000 + a }, limited: a === 3 });
  }
  for (let i = 0; i < 1600; i++) {
    const status = statuses[i % statuses.length];
    const action = status === 'open' || status === 'urgent' ? actions[i % actions.length] : '';
    const deadline = i % 3 === 0 ? day((i % 40) - 10) : '';
    records.push({
      id: ('rec' + i).padEnd(32, '0'), account: accounts[i % 16].id, localId: `1700000000:${i}`,
      messageId: `msg-${i}@example.org`,
      subject: `Betreff Nummer ${i}: Ihre Rechnung zum Vorgang ${1000 + i} – bitte prüfen`,
      sender: `Absender ${i % 37} <absender${i % 37}@example.org>`,
      date: new Date(now.getTime() - i * 3600000).toISOString().replace(/\.\d+Z$/, 'Z'),
      category: areas[i % 7],
      summary: 'Anbei erhalten Sie Ihre Rechnung Nr. 2025-0342 über 84,20 EUR. Bitte überweisen Sie den Betrag bis zum ' +
        'genannten Datum auf das bekannte Konto. Bei Fragen erreichen Sie uns werktags von 8 bis 18 Uhr.',
      excerpt: 'Sehr geehrte Frau Beispiel,\nanbei erhalten Sie Ihre Rechnung.\nBitte überweisen Sie den Betrag.',
      action, evidence: deadline ? 'Bitte überweisen Sie den Betrag bis zum genannten Datum.' : '', deadline, status,
      partial: i % 11 === 1, area: i % 50 === 0 ? 'finanzen' : '', done: i % 9 === 0
    });
  }
  for (const r of records) for (const k of Object.keys(r)) if (r[k] === '' || r[k] === false) delete r[k];
  return { version: 1, accounts, records };
}

module.exports = { fullState };
