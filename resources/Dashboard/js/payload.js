// Decodes what the shell delivers to window.Quellhafen.receive: the standard
// Base64 form of the UTF-8 bytes of one JSON object. Returns the object, or
// null when the text is not Base64, not UTF-8 JSON, or not an object.
//
// A large payload (a full store's state reply may be tens of megabytes) is
// decoded in steps instead, each a bounded piece of work, so that the window
// keeps answering: Base64 and UTF-8 slice by slice, and the JSON as a walk
// over its large objects and arrays that hands each small member to
// JSON.parse on its own.
//
// A state reply's records can also be read against the previous reply's
// (`createRecordReuse`): a record whose JSON text is the same as before is
// handed out as the same frozen object, without parsing it again, so an
// update costs what its changed records cost.
(function (root) {
  'use strict';

  var utf8 = new TextDecoder('utf-8', { fatal: false });

  // Payloads from this length of Base64 text on are decoded in steps.
  var LARGE = 1 << 20;
  // Base64 characters per step (a multiple of four).
  var SLICE = 1 << 22;
  // JSON values up to this many characters are parsed in one go.
  var PIECE = 1 << 18;

  function base64ToBytes(text) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    var binary = atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function isObject(value) { return value !== null && typeof value === 'object' && !Array.isArray(value); }

  function decodePayload(text) {
    if (typeof text !== 'string' || text === '') return null;
    try {
      var value = JSON.parse(utf8.decode(base64ToBytes(text)));
      return isObject(value) ? value : null;
    } catch (e) {
      return null;
    }
  }

  // --- decoding in steps --------------------------------------------------------

  function isSpace(c) { return c === 32 || c === 10 || c === 13 || c === 9; }
  function skipSpace(text, pos) { while (pos < text.length && isSpace(text.charCodeAt(pos))) pos++; return pos; }

  // The end (exclusive) of the string token starting at `pos`, or -1.
  function stringEnd(text, pos) {
    var at = pos + 1;
    for (;;) {
      var quote = text.indexOf('"', at);
      if (quote < 0) return -1;
      var slashes = 0;
      while (text.charCodeAt(quote - 1 - slashes) === 92) slashes++;
      if (slashes % 2 === 0) return quote + 1;
      at = quote + 1;
    }
  }

  var STRUCTURE = /["{}[\]]/g;
  var SCALAR = /[^,\]}\s]*/y;

  // The end (exclusive) of the value starting at `pos`; for an object or an
  // array only when it ends within `limit` characters, else -1 (as for
  // malformed text, which JSON.parse then refuses).
  function valueEnd(text, pos, limit) {
    var c = text.charCodeAt(pos);
    if (c === 34) return stringEnd(text, pos);
    if (c !== 123 && c !== 91) {
      SCALAR.lastIndex = pos;
      SCALAR.exec(text);
      return SCALAR.lastIndex;
    }
    var depth = 0;
    STRUCTURE.lastIndex = pos;
    for (;;) {
      var m = STRUCTURE.exec(text);
      if (!m || m.index - pos > limit) return -1;
      var ch = m[0];
      if (ch === '"') {
        var end = stringEnd(text, m.index);
        if (end < 0) return -1;
        STRUCTURE.lastIndex = end;
      } else if (ch === '{' || ch === '[') {
        depth++;
      } else if (--depth === 0) {
        return m.index + 1;
      }
    }
  }

  function malformed() { throw new SyntaxError('malformed payload'); }

  // Parses the value at `pos`; a generator that yields between pieces and
  // returns {value, end}. Small values go to JSON.parse whole; larger objects
  // and arrays are walked member by member. A `shape` walks a value even
  // when it is small: {members: {name: shape}} for an object, {items: cache}
  // for an array whose elements the cache reads.
  function* parseValue(text, pos, shape) {
    pos = skipSpace(text, pos);
    var c = text.charCodeAt(pos);
    var walk = shape && (shape.members ? c === 123 : c === 91);
    if (!walk) {
      var small = valueEnd(text, pos, PIECE);
      if (small >= 0) {
        var value = JSON.parse(text.slice(pos, small));
        yield small - pos;
        return { value: value, end: small };
      }
    }
    if (c !== 123 && c !== 91) malformed();
    var isArray = c === 91;
    var close = isArray ? 93 : 125;
    var members = walk && shape.members, items = walk && shape.items;
    var out = isArray ? [] : {};
    pos = skipSpace(text, pos + 1);
    if (text.charCodeAt(pos) === close) return { value: out, end: pos + 1 };
    for (;;) {
      var key = null;
      if (!isArray) {
        if (text.charCodeAt(pos) !== 34) malformed();
        var keyEnd = stringEnd(text, pos);
        if (keyEnd < 0) malformed();
        key = JSON.parse(text.slice(pos, keyEnd));
        pos = skipSpace(text, keyEnd);
        if (text.charCodeAt(pos) !== 58) malformed();
        pos++;
      }
      var member = null;
      if (items) {
        pos = skipSpace(text, pos);
        var end = itemEnd(text, pos, false), value;
        try {
          value = end >= 0 ? items.read(text, pos, end) : undefined;
        } catch (e) {
          // Cut inside a nested value: read by the element's structure.
          end = itemEnd(text, pos, true);
          value = end >= 0 ? items.read(text, pos, end) : undefined;
        }
        if (end >= 0) {
          member = { value: value, end: end };
          yield end - pos;
        }
      }
      if (!member) member = yield* parseValue(text, pos,
        !items && members && Object.prototype.hasOwnProperty.call(members, key) ? members[key] : null);
      if (isArray) out.push(member.value);
      else if (key === '__proto__') Object.defineProperty(out, key, { value: member.value, enumerable: true,
        configurable: true, writable: true });
      else out[key] = member.value;
      pos = skipSpace(text, member.end);
      var next = text.charCodeAt(pos);
      if (next === close) return { value: out, end: pos + 1 };
      if (next !== 44) malformed();
      pos = skipSpace(text, pos + 1);
    }
  }

  // An object of strings, numbers and literals only (as a record is): one
  // match finds its end without a walk over its structure.
  var FLAT_OBJECT = /\{(?:"[^"\\]*(?:\\.[^"\\]*)*"|[^{}"[\]])*\}/y;

  // Where one record ends and the next begins, as the core writes them. The
  // quotes in it cannot lie inside a string (a quote there is escaped), so
  // outside nested values it is the end of the record; a cut inside a nested
  // value leaves brackets open, which JSON.parse refuses.
  var NEXT_RECORD = '},{"id":"';

  // The end of an element that the record cache reads, or -1 for one too
  // large for a piece (parsed as any other value). `exact` asks for the end
  // found by the element's structure.
  function itemEnd(text, pos, exact) {
    if (!exact) {
      var next = text.indexOf(NEXT_RECORD, pos);
      if (next >= 0 && next - pos < PIECE) return next + 1;
    }
    FLAT_OBJECT.lastIndex = pos;
    var end = FLAT_OBJECT.test(text) ? FLAT_OBJECT.lastIndex : -1;
    return end >= 0 && end - pos <= PIECE ? end : valueEnd(text, pos, PIECE);
  }

  // --- records read against the previous reply -------------------------------

  // Deep freeze: a record handed out again must come out as it went in.
  function freeze(value) {
    for (var k in value) {
      var inner = value[k];
      if (inner !== null && typeof inner === 'object') freeze(inner);
    }
    return Object.freeze(value);
  }

  // A record's identifier as its text begins (the core writes it first).
  var LEADING_ID = /\{"id":"([0-9A-Za-z_-]{1,64})"/y;

  // A copy of `text` in storage of its own. A slice of a large text may
  // share that text's storage and so keep all of it alive (engines make
  // slices that way); what the cache keeps, and what is parsed from it, must
  // not hold a whole reply.
  function own(text) { return (' ' + text).slice(1); }

  // The records of the last state reply with their JSON texts, by record
  // identifier (or by the whole text for a record that does not begin with
  // one). A reply is read into a new generation, which replaces the last once
  // the reply decoded whole; so the cache holds one reply's records, never
  // more, and only texts copied out of the replies: no reply's text stays
  // alive once it is decoded. An unchanged record is recognised in place, by
  // comparing the reply's text at its position with the kept text, so it
  // costs neither a copy nor a parse.
  function createRecordReuse() {
    var last = new Map();
    var next = null;
    var stats = { reused: 0, parsed: 0 };
    return {
      stats: stats,
      begin: function () { next = new Map(); stats.reused = 0; stats.parsed = 0; },
      read: function (text, from, to) {
        LEADING_ID.lastIndex = from;
        var m = LEADING_ID.exec(text);
        var hit = last.get(m ? m[1] : text.slice(from, to));
        if (hit && hit.text.length === to - from && text.startsWith(hit.text, from)) {
          stats.reused++;
          next.set(hit.key, hit);
          return hit.value;
        }
        stats.parsed++;
        var raw = own(text.slice(from, to));
        var value = JSON.parse(raw);
        if (value === null || typeof value !== 'object') return value;
        freeze(value);
        var key = m ? own(m[1]) : raw;
        next.set(key, { key: key, text: raw, value: value });
        return value;
      },
      commit: function () { if (next) last = next; next = null; },
      abandon: function () { next = null; },
      get size() { return last.size; }
    };
  }

  // The reply members walked for reuse: data.records, each record read by the cache.
  function replyShape(reuse) {
    return reuse ? { members: { data: { members: { records: { items: reuse } } } } } : null;
  }

  // The whole decoding as steps: Base64 and UTF-8 slice by slice, then the
  // JSON. Returns the object as the generator's result, or null. With
  // `reuse`, a reply's records are read against the previous reply's.
  function* decodeSteps(text, reuse) {
    if (typeof text !== 'string' || text === '' || text.length % 4 !== 0) return null;
    var stream = new TextDecoder('utf-8', { fatal: false });
    var parts = [];
    try {
      for (var at = 0; at < text.length; at += SLICE) {
        var last = at + SLICE >= text.length;
        parts.push(stream.decode(base64ToBytes(text.slice(at, at + SLICE)), { stream: !last }));
        yield SLICE;
      }
      var json = parts.join('');
      parts = null;
      var result = yield* parseJson(json, reuse);
      return result;
    } catch (e) {
      if (reuse) reuse.abandon();
      return null;
    }
  }

  // The object of a JSON text, or null; with `reuse`, the records of a
  // state reply go through it.
  function* parseJson(json, reuse) {
    var shape = replyShape(reuse);
    if (reuse) reuse.begin();
    var result = yield* parseValue(json, 0, shape);
    if (skipSpace(json, result.end) !== json.length || !isObject(result.value)) {
      if (reuse) reuse.abandon();
      return null;
    }
    var data = result.value.data;
    if (reuse) {
      if (isObject(data) && Array.isArray(data.records)) reuse.commit(); else reuse.abandon();
    }
    return result.value;
  }

  // A small payload that may be a state reply, decoded at once with `reuse`.
  function decodeWithReuse(text, reuse) {
    if (typeof text !== 'string' || text === '') return null;
    try {
      var json = utf8.decode(base64ToBytes(text));
      var steps = parseJson(json, reuse);
      var step;
      while (!(step = steps.next()).done) { /* at once */ }
      return step.value;
    } catch (e) {
      reuse.abandon();
      return null;
    }
  }

  function now() { return typeof performance !== 'undefined' ? performance.now() : Date.now(); }

  // Queues `fn` as a new task: through a message channel where there is one,
  // which, unlike a chain of timers, is not held back to 4 ms per task.
  function laterTask(fn) {
    if (typeof MessageChannel !== 'function') { setTimeout(fn, 0); return; }
    var channel = new MessageChannel();
    channel.port1.onmessage = function () { channel.port1.close(); fn(); };
    channel.port2.postMessage(null);
  }

  // Runs the steps in tasks of about `budget` ms; calls done(object or null).
  function run(steps, done, budget) {
    function task() {
      var until = now() + budget;
      for (;;) {
        var step = steps.next();
        if (step.done) { done(step.value); return; }
        if (now() >= until) break;
      }
      laterTask(task);
    }
    laterTask(task);
  }

  // Only a reply (not an event) can be a state reply; its text begins so.
  function mayBeReply(text) { return text.slice(0, 8) === 'eyJpZCI6'; } // '{"id":'

  // Decodes `text` and calls done(object or null): at once for a small
  // payload, in later tasks for a large one. Returns whether it was at once.
  // With `reuse` (createRecordReuse), a state reply's unchanged records are
  // the previous reply's objects.
  function decodePayloadStepwise(text, done, reuse) {
    var withReuse = reuse && typeof text === 'string' && mayBeReply(text) ? reuse : null;
    if (typeof text !== 'string' || text.length < LARGE) {
      done(withReuse ? decodeWithReuse(text, withReuse) : decodePayload(text));
      return true;
    }
    run(decodeSteps(text, withReuse), done, 40);
    return false;
  }

  var api = { decodePayload: decodePayload, decodePayloadStepwise: decodePayloadStepwise,
    decodeSteps: decodeSteps, createRecordReuse: createRecordReuse, LARGE: LARGE };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else (root.QH = root.QH || {}).payload = api;
})(this);
