// The summary as the list shows it: a capital first letter, nothing else changed.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const wording = require(path.join(__dirname, '../../../resources/Dashboard/js', 'wording.js'));

test('a summary is shown with a capital first letter and otherwise as stored', () => {
  const cases = [
    ['bitte senden Sie uns den Nachweis.', 'Bitte senden Sie uns den Nachweis.'],
    ['über die Feiertage ist das Büro zu.', 'Über die Feiertage ist das Büro zu.'],
    ['ärger mit dem Paket? iPhone kaputt.', 'Ärger mit dem Paket? iPhone kaputt.'],
    ['Schon groß. nicht ändern.', 'Schon groß. nicht ändern.'],
    ['[Link] und mehr', '[Link] und mehr'],
    ['15.03.2025 fällig', '15.03.2025 fällig'],
    ['𝄞 notes stay', '𝄞 notes stay'],
    ['é', 'É'],
    ['', ''],
    [undefined, ''],
    [null, '']
  ];
  for (const [stored, shown] of cases) assert.equal(wording.summaryText(stored), shown, String(stored));
});
