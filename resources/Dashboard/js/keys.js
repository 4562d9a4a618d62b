// Keyboard shortcuts: turns key presses into command names. "g" starts a
// two-key sequence (g f: Fristen, g a: all briefs) that lapses after 1.5 s.
(function (root) {
  'use strict';

  var SEQUENCE_MS = 1500;

  var SINGLE = {
    j: 'next', ArrowDown: 'next', k: 'prev', ArrowUp: 'prev', Enter: 'expand', x: 'done', '/': 'search',
    r: 'sync', '?': 'help', u: 'undo', '0': 'area-reset', Escape: 'escape', Home: 'first', End: 'last'
  };
  var AFTER_G = { f: 'view-fristen', a: 'view-all', k: 'view-accounts', e: 'view-done' };

  // The shortcut list shown in the help dialog, in this order.
  var HELP = [
    ['j / ↓', 'Nächste Nachricht'], ['k / ↑', 'Vorherige Nachricht'], ['Pos1 / Ende', 'Erste / letzte Nachricht'],
    ['Enter', 'Details auf- und zuklappen'],
    ['x', 'Erledigt an/aus'], ['1 – 7', 'Bereich setzen'], ['0', 'Bereich zurücksetzen'],
    ['u', 'Letzte Änderung rückgängig'], ['/', 'Suchen'], ['g dann f', 'Fristen'], ['g dann a', 'Alle offenen'],
    ['g dann e', 'Erledigt'], ['g dann k', 'Konten'], ['r', 'Postfächer abgleichen'], ['?', 'Diese Übersicht'],
    ['Esc', 'Schließen, Suche leeren']
  ];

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

  var api = { createKeyInterpreter: createKeyInterpreter, HELP: HELP };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else (root.QH = root.QH || {}).keys = api;
})(this);
