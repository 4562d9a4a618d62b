// Finding a brief's deadline sentence in the original text, the sender
// rules as the page reads them, and the calendar confirmation.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const js = (name) => require(path.join(__dirname, '../../../resources/Dashboard/js', name));
const { locate } = js('evidence.js');
const model = js('model.js');
const wording = js('wording.js');
const { createKeyInterpreter } = js('keys.js');

const marked = (text, sentence) => {
  const r = locate(text, sentence);
  return r && text.slice(r[0], r[1]);
};

test('the deadline sentence is found in the original across line breaks, case and masks', () => {
  const cases = [
    // [original text, evidence sentence, the marked text or null]
    ['Hallo,\nbitte zahlen Sie bis zum 10.03.2026.\nGruß', 'bitte zahlen Sie bis zum 10.03.2026.',
      'bitte zahlen Sie bis zum 10.03.2026.'],
    ['Bitte zahlen Sie\r\nbis zum  10.03.2026 auf das Konto.', 'Bitte zahlen Sie bis zum 10.03.2026 auf das Konto.',
      'Bitte zahlen Sie\r\nbis zum  10.03.2026 auf das Konto.'],
    ['BITTE ZAHLEN sie bis morgen.', 'Bitte zahlen Sie bis morgen.', 'BITTE ZAHLEN sie bis morgen.'],
    ['Formular unter https://example.org/a?b=1 bis 12.03. ausfüllen.', 'Formular unter [Link] bis 12.03. ausfüllen.',
      'Formular unter https://example.org/a?b=1 bis 12.03. ausfüllen.'],
    ['Betrag auf DE89 3704 0044 0532 0130 00 bis 1.4. zahlen.', 'Betrag auf [IBAN] bis 1.4. zahlen.',
      'Betrag auf DE89 3704 0044 0532 0130 00 bis 1.4. zahlen.'],
    // Characters that mean something in a pattern are taken as they are.
    ['Frist (bitte beachten): 1.4.*? [Anlage]', 'Frist (bitte beachten): 1.4.*? [Anlage]',
      'Frist (bitte beachten): 1.4.*? [Anlage]'],
    ['Grüße, Straße', 'grüße, straße', 'Grüße, Straße'],
    ['Ganz anderer Text.', 'Bitte zahlen Sie bis morgen.', null],
    ['Text', '', null],
    ['', 'Bitte', null]
  ];
  for (const [text, sentence, want] of cases) assert.equal(marked(text, sentence), want, sentence);
  assert.deepEqual(locate('ab Frist bis 2.3. cd', 'Frist bis 2.3.'), [3, 17]);
});

test('a long sentence in a large original is found by its first words', () => {
  const words = Array.from({ length: 200 }, (_, i) => 'wort' + i);
  const sentence = words.join(' ');
  const text = 'x '.repeat(400000) + '\n' + words.join('\n') + '\n\nEnde';
  const r = locate(text, sentence);
  assert.ok(r);
  assert.ok(text.slice(r[0], r[1]).startsWith('wort0\nwort1'));
  assert.ok(!text.slice(r[0], r[1]).includes('Ende'), 'ends before the next paragraph');
  // Half a sentence that never occurs: a plain miss.
  assert.equal(locate('a '.repeat(500000), 'a a a a b'), null);
});

test('sender rules: keyed by the lower-cased address, listed by address', () => {
  const keys = [
    ['Anna Keller <Anna.Keller@Firma-Beispiel.de>', 'anna.keller@firma-beispiel.de'],
    ['news@laden-beispiel.de', 'news@laden-beispiel.de'],
    ['  "Keller, Anna" <anna@x.de>  ', 'anna@x.de'],
    ['Unbekannter Absender', ''],
    ['Name <>', ''],
    ['', ''],
    [undefined, '']
  ];
  for (const [sender, key] of keys) assert.equal(model.senderKey(sender), key, String(sender));
  assert.deepEqual(model.senderRules({ 'z@x.de': 'beruf', 'a@x.de': 'finanzen', 'bad@x.de': 7 }),
    [{ address: 'a@x.de', area: 'finanzen' }, { address: 'z@x.de', area: 'beruf' }]);
  for (const none of [undefined, null, [], 'x']) assert.deepEqual(model.senderRules(none), []);
  const view = model.buildView({ records: [], accounts: [], senderAreas: { 'a@x.de': 'beruf' }, notifications: false });
  assert.deepEqual(view.senderAreas, { 'a@x.de': 'beruf' });
  assert.equal(view.notifications, false);
  assert.equal(model.buildView({ records: [] }).notifications, null, 'a core without the setting');
  assert.deepEqual(model.buildView(null).senderAreas, {});
});

test('calendar confirmation and the original shortcut', () => {
  assert.equal(wording.calendarSaved(1), 'Frist gesichert');
  assert.equal(wording.calendarSaved(4), '4 Fristen gesichert');
  assert.equal(wording.calendarSaved(0), '0 Fristen gesichert');
  const keys = createKeyInterpreter();
  assert.equal(keys.feed('o', false, 0), 'original');
  assert.equal(keys.feed('o', true, 10), null, 'not with a modifier');
});
