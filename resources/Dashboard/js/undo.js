// The undo history of done and area changes: each entry knows the record,
// the field and the value before the change, so undoing sends that value back.
(function (root) {
  'use strict';

  var LIMIT = 50;

  function createUndoStack(limit) {
    var max = limit || LIMIT;
    var entries = [];
    return {
      // entry: {id, field: 'done'|'area', before, after, label}
      push: function (entry) {
        entries.push(entry);
        if (entries.length > max) entries.shift();
      },
      pop: function () { return entries.pop() || null; },
      peek: function () { return entries[entries.length - 1] || null; },
      // Drops the entries of records that no longer exist.
      prune: function (exists) { entries = entries.filter(function (e) { return exists(e.id); }); },
      get size() { return entries.length; }
    };
  }

  // The request that restores the value before an entry's change.
  function inverse(entry) {
    return entry.field === 'done' ? { action: 'mark', args: { id: entry.id, value: !!entry.before } }
      : { action: 'area', args: { id: entry.id, area: entry.before || '' } };
  }

  var api = { createUndoStack: createUndoStack, inverse: inverse };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else (root.QH = root.QH || {}).undo = api;
})(this);
