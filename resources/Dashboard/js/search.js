// Where the words of a search stand in a text, for highlighting. The text
// is folded as the search folds it (lower case, no accents, ß as ss, ue/oe/ae
// as u/o/a), and every match is mapped back to the original characters.
(function (root) {
  'use strict';

  var model = typeof require === 'function' ? require('./model.js') : root.QH.model;

  // The folded text as characters, each with the range of the original
  // text that it came from.
  function foldedChars(text) {
    var out = [];
    var i = 0;
    while (i < text.length) {
      var cp = text.codePointAt(i);
      var ch = String.fromCodePoint(cp);
      var end = i + ch.length;
      var f = model.fold(ch);
      for (var k = 0; k < f.length; k++) out.push({ c: f[k], from: i, to: end });
      i = end;
    }
    var kept = [];
    for (var j = 0; j < out.length; j++) {
      kept.push(out[j]);
      if ('uoa'.indexOf(out[j].c) >= 0 && out[j + 1] && out[j + 1].c === 'e') {
        kept[kept.length - 1] = { c: out[j].c, from: out[j].from, to: out[j + 1].to };
        j++;
      }
    }
    return kept;
  }

  // Sorted, merged [start, end) ranges of the original text where a term
  // occurs.
  function highlightRanges(text, terms) {
    var source = String(text || '');
    if (!source || !terms || !terms.length) return [];
    var chars = foldedChars(source);
    var folded = chars.map(function (x) { return x.c; }).join('');
    var ranges = [];
    terms.forEach(function (term) {
      if (!term) return;
      var at = folded.indexOf(term);
      while (at >= 0) {
        ranges.push([chars[at].from, chars[at + term.length - 1].to]);
        at = folded.indexOf(term, at + term.length);
      }
    });
    ranges.sort(function (a, b) { return a[0] - b[0]; });
    var merged = [];
    ranges.forEach(function (r) {
      var last = merged[merged.length - 1];
      if (last && r[0] <= last[1]) last[1] = Math.max(last[1], r[1]);
      else merged.push([r[0], r[1]]);
    });
    return merged;
  }

  // The text cut into pieces: [{text, hit}], for building text nodes and
  // <mark> elements.
  function pieces(text, terms) {
    var source = String(text || '');
    var out = [], pos = 0;
    highlightRanges(source, terms).forEach(function (r) {
      if (r[0] > pos) out.push({ text: source.slice(pos, r[0]), hit: false });
      out.push({ text: source.slice(r[0], r[1]), hit: true });
      pos = r[1];
    });
    if (pos < source.length || !out.length) out.push({ text: source.slice(pos), hit: false });
    return out;
  }

  var api = { highlightRanges: highlightRanges, pieces: pieces };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else (root.QH = root.QH || {}).search = api;
})(this);
