// Driver of the application benchmark inside the real dashboard page, run
// after bench/page/instrument.js and before the page's own scripts. Once the
// page has painted its first full state and the core's first pass has gone
// quiet, it changes one record through the core (an `area` request posted to
// the shell as the page would, but without the page's own immediate redraw),
// so that the list is updated only by the road `changed` -> `state` ->
// painted; every round waits for the list to show the new area. At the end
// it posts a harmless request that tells the benchmark to read the memory of
// the processes, then its marks as the arguments of another, which the
// benchmark reads from the shell's request lines.
(function () {
  'use strict';
  var config = window.__benchConfig;
  var bench = window.__bench;
  var result = { origin: bench.origin, firstScript: bench.firstScript, fromBase64: typeof Uint8Array.fromBase64,
    filled: null, rounds: [] };
  var waiting = null;
  var lastActivity = performance.now();

  function post(message) { window.webkit.messageHandlers.quellhafen.postMessage(message); }
  function isStateReply(mark) { return mark.head.indexOf('{"id":') === 0 && mark.bytes > 100000; }

  // Calls next once no delivery has arrived for config.quietMs.
  function afterQuiet(next) {
    var timer = setInterval(function () {
      if (performance.now() - lastActivity < config.quietMs) return;
      clearInterval(timer);
      next();
    }, 50);
  }

  function shownArea() {
    var select = document.querySelector('#list .row[data-key="' + config.record + '"] .area-select');
    return select ? select.value : null;
  }

  function round(i) {
    if (i === config.rounds) {
      // The longest task from each delivery to its painted frame.
      result.filled.longest = bench.longestGap(result.filled.start, result.filled.painted + 100);
      result.rounds.forEach(function (r) { r.longest = bench.longestGap(r.changed, r.painted + 100); });
      // The benchmark reads the processes' memory now, before the stages
      // below allocate their own.
      post({ id: 799998, action: 'mark', args: { id: '', value: false, bench: {} } });
      setTimeout(function () {
        result.stages = stages(bench.lastLarge);
        post({ id: 799999, action: 'mark', args: { id: '', value: false, bench: result } });
      }, 1500);
      return;
    }
    var area = i % 2 ? '' : config.area;
    var want = area || config.category;
    var changed = null;
    waiting = function (mark) {
      if (!changed) {
        if (mark.head.indexOf('{"event":"changed"') === 0) changed = mark;
        return;
      }
      if (!isStateReply(mark) || shownArea() !== want) return;
      waiting = null;
      result.rounds.push({ changed: changed.start, changedHandled: changed.handled, start: mark.start,
        handled: mark.handled, frame: mark.frame, painted: mark.painted });
      afterQuiet(function () { round(i + 1); });
    };
    post({ id: 800000 + i, action: 'area', args: { id: config.record, area: area } });
  }

  // The decoding steps of one state reply in this engine, each the minimum
  // of config.stageRuns runs.
  function drain(steps) { var step; while (!(step = steps.next()).done) { /* at once */ } return step.value; }

  function stages(b64) {
    var mins = {};
    function rec(k, t) { var d = performance.now() - t; mins[k] = k in mins ? Math.min(mins[k], d) : d; }
    var utf8 = new TextDecoder('utf-8');
    for (var k = 0; k < config.stageRuns; k++) {
      var t = performance.now();
      var binary = atob(b64); rec('atob', t); t = performance.now();
      var bytes = new Uint8Array(binary.length);
      for (var j = 0; j < binary.length; j++) bytes[j] = binary.charCodeAt(j);
      rec('bytes from atob, one by one', t);
      if (typeof Uint8Array.fromBase64 === 'function') {
        t = performance.now(); bytes = Uint8Array.fromBase64(b64); rec('Uint8Array.fromBase64', t);
      }
      t = performance.now(); var text = utf8.decode(bytes); rec('TextDecoder', t); t = performance.now();
      var msg = JSON.parse(text); rec('JSON.parse', t); t = performance.now();
      window.QH.payload.decodePayload(b64); rec('decodePayload (one go)', t); t = performance.now();
      drain(window.QH.payload.decodeSteps(b64)); rec('walk, without reuse', t); t = performance.now();
      var reuse = window.QH.payload.createRecordReuse();
      drain(window.QH.payload.decodeSteps(b64, reuse)); rec('walk, first reply (the page)', t); t = performance.now();
      drain(window.QH.payload.decodeSteps(b64, reuse)); rec('walk, unchanged records', t); t = performance.now();
      window.QH.model.buildView(msg.data); rec('buildView (counts)', t);
    }
    return mins;
  }

  bench.listeners.push(function (mark) {
    lastActivity = performance.now();
    if (!result.filled && isStateReply(mark)) {
      result.filled = mark;
      afterQuiet(function () { round(0); });
    }
    if (waiting) waiting(mark);
  });
})();
