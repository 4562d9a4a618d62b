// Where a brief's deadline sentence stands in the message's original text.
// The sentence was taken from the analysed text: white space collapsed, links
// and IBANs replaced by "[Link]" and "[IBAN]". So words are matched with any
// run of white space between them, case-insensitively, and a mask matches
// what it stood for.
(function (root) {
  'use strict';

  var MASKS = { '[Link]': '\\S+', '[IBAN]': '[A-Za-z]{2}\\d{2}[A-Za-z0-9 ]{8,40}?' };
  // A sentence of more words than this is matched by its first ones: a
  // longer pattern buys nothing and costs time on a large message.
  var MAX_WORDS = 60;

  function escape(word) { return word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'); }

  // The pattern for one word of the sentence; a mask may stand inside a
  // word ("siehe [Link].").
  function wordPattern(word) {
    var out = '', rest = word;
    for (;;) {
      var at = -1, mask = null;
      Object.keys(MASKS).forEach(function (m) {
        var i = rest.indexOf(m);
        if (i >= 0 && (at < 0 || i < at)) { at = i; mask = m; }
      });
      if (at < 0) return out + escape(rest);
      out += escape(rest.slice(0, at)) + MASKS[mask];
      rest = rest.slice(at + mask.length);
    }
  }

  // [start, end) of the sentence in text, or null when it is not there.
  function locate(text, sentence) {
    var source = String(text || '');
    var words = String(sentence || '').trim().split(/\s+/).filter(Boolean);
    if (!source || !words.length) return null;
    var shortened = words.length > MAX_WORDS;
    var pattern = words.slice(0, MAX_WORDS).map(wordPattern).join('\\s+');
    var m;
    try {
      m = new RegExp(pattern, 'iu').exec(source);
    } catch (e) {
      return null;
    }
    if (!m) return null;
    // A shortened sentence ends at the end of the line where its first
    // words matched, at most where the sentence's own length ends.
    var end = m.index + m[0].length;
    if (shortened) {
      var limit = m.index + String(sentence).length;
      var lineEnd = source.indexOf('\n\n', end);
      end = Math.min(lineEnd < 0 ? source.length : lineEnd, Math.max(end, limit));
    }
    return [m.index, end];
  }

  var api = { locate: locate };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else (root.QH = root.QH || {}).evidence = api;
})(this);
