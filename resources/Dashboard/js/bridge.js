// The page's side of the bridge: numbered requests posted to the shell, and
// replies and events delivered back as Base64 JSON. A request's promise
// resolves with {ok, data} or {ok: false, code}; it never rejects.
(function (root) {
  'use strict';

  var payload = typeof require === 'function' ? require('./payload.js') : root.QH.payload;

  function createBridge(post) {
    var nextId = 1;
    var pending = new Map();
    var listeners = {};
    // The last state reply's records by their text: an unchanged record is
    // handed out again as the same frozen object, unparsed.
    var reuse = payload.createRecordReuse();

    function emit(name, data) {
      (listeners[name] || []).forEach(function (fn) { fn(data); });
      (listeners['*'] || []).forEach(function (fn) { fn(name, data); });
    }

    function handle(msg) {
      if (!msg) return;
      if (typeof msg.event === 'string') { emit(msg.event, msg.data); return; }
      var resolve = pending.get(msg.id);
      if (!resolve) return;
      pending.delete(msg.id);
      resolve(msg.ok === true ? { ok: true, data: msg.data === undefined ? null : msg.data }
        : { ok: false, code: typeof msg.code === 'string' ? msg.code : 'internal' });
    }

    // Deliveries not yet handled, and whether one is being decoded.
    var queue = [];
    var busy = false;
    function drain() {
      while (queue.length && !busy) {
        var first = queue.shift();
        var later = false, handled = false;
        busy = true;
        payload.decodePayloadStepwise(first.text, function (msg) {
          try {
            handle(msg);
          } catch (e) {
            setTimeout(function () { throw e; }, 0); // reported, without stopping the queue
          }
          first.settled();
          busy = false;
          // After a large one, the next wait for a task of their own, so
          // that what its handling queued (the page's redraw) runs first.
          if (later) setTimeout(drain, 0); else handled = true;
        }, reuse);
        later = true;
        if (!handled) return;
      }
    }

    return {
      request: function (action, args) {
        var id = nextId++;
        return new Promise(function (resolve) {
          pending.set(id, resolve);
          try {
            post({ id: id, action: action, args: args || {} });
          } catch (e) {
            pending.delete(id);
            resolve({ ok: false, code: 'worker' });
          }
        });
      },
      // A request without a reply (restart reloads the page).
      send: function (action, args) { post({ id: nextId++, action: action, args: args || {} }); },
      // Handles one delivery. A large one is decoded over several tasks;
      // deliveries behind it wait, so they are handled in the order they
      // came. Returns a promise that settles once this delivery is handled.
      receive: function (text) {
        return new Promise(function (settled) {
          queue.push({ text: text, settled: settled });
          drain();
        });
      },
      on: function (name, fn) { (listeners[name] = listeners[name] || []).push(fn); },
      // Answers every open request with a code (the core has ended and will
      // not answer them).
      failPending: function (code) {
        var open = Array.from(pending.values());
        pending.clear();
        open.forEach(function (resolve) { resolve({ ok: false, code: code }); });
      },
      get pendingCount() { return pending.size; },
      // How the last state reply's records were read: {reused, parsed}.
      get reuseStats() { return { reused: reuse.stats.reused, parsed: reuse.stats.parsed }; }
    };
  }

  var api = { createBridge: createBridge };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else (root.QH = root.QH || {}).bridge = api;
})(this);
