// Keyboard shortcuts: turns key presses into command names. "g" starts a
// two-key sequence (g f: Fristen, g a: all briefs) that lapses after 1.5 s.
(function (root) {
  'use strict';

  var wording = typeof require === 'function' ? require('./wording.js') : root.QH.wording;

  var SEQUENCE_MS = 1500;

  var SINGLE = {
    j: 'next', ArrowDown: 'next', k: 'prev', ArrowUp: 'prev', Enter: 'expand', x: 'done', '/': 'search',
    r: 'sync', '?': 'help', o: 'original', u: 'undo', '0': 'area-reset', Escape: 'escape', Home: 'first', End: 'last'
  };
  var AFTER_G = { f: 'view-fristen', a: 'view-all', k: 'view-accounts', e: 'view-done' };
  // With Ctrl (Command on the Mac), as desktop programs have them.
  var CHORDS = { o: 'import', f: 'search', z: 'undo' };

  // The shortcut list shown in the help dialog, in this order.
  var HELP = [
    ['j / ↓', 'Nächste Nachricht'], ['k / ↑', 'Vorherige Nachricht'], ['Pos1 / Ende', 'Erste / letzte Nachricht'],
    ['Enter', 'Details auf- und zuklappen'], ['x', 'Erledigt an/aus'], ['o', 'Original anzeigen']
  ].concat(wording.AREAS.map(function (a, i) { return [String(i + 1), 'In den Bereich ' + a.label]; }), [
    ['0', 'Bereich wieder automatisch wählen'],
    ['u / Strg+Z', 'Letzte Änderung rückgängig'], ['/ / Strg+F', 'Suchen'], ['Strg+O', 'Dateien importieren'],
    ['g dann f', 'Fristen'], ['g dann a', 'Unerledigt'], ['g dann e', 'Erledigt'], ['g dann k', 'Konten'],
    ['r', 'Postfächer aktualisieren'], ['?', 'Diese Übersicht'], ['Esc', 'Schließen, Suche leeren']
  ]);

  function createKeyInterpreter() {
    var gAt = -Infinity;
    return {
      // key: KeyboardEvent.key; mods: whether Ctrl, Alt or Meta is held;
      // now: milliseconds. Returns a command name or null.
      feed: function (key, mods, now) {
        if (mods) return null;
        if (now - gAt < SEQUENCE_MS) {
          gAt = -Infinity;
          if (AFTER_G[key]) return AFTER_G[key];
        }
        if (key === 'g') { gAt = now; return null; }
        if (/^[1-7]$/.test(key)) return 'area-' + key;
        return SINGLE[key] || null;
      }
    };
  }

  // A key pressed with Ctrl or Command (not Alt): a command name or null.
  function chord(key) {
    var k = String(key || '').toLowerCase();
    return Object.prototype.hasOwnProperty.call(CHORDS, k) ? CHORDS[k] : null;
  }

  var api = { createKeyInterpreter: createKeyInterpreter, chord: chord, HELP: HELP };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else (root.QH = root.QH || {}).keys = api;
})(this);
