// Driver of the application benchmark inside the real dashboard page, run
// after bench/page/instrument.js and before the page's own scripts. Once the
// page has painted its first full state and the core's first pass has gone
// quiet, it changes one record through the core (an `area` request posted to
// the shell as the page would, but without the page's own immediate redraw),
// so that the list is updated only by the road `changed` -> `state` ->
// painted; every round waits for the list to show the new area. At the end
// it posts its marks as the arguments of a harmless request, which the
// benchmark reads from the shell's request lines.
(function () {
  'use strict';
  var config = window.__benchConfig;
  var bench = window.__bench;
  var result = { origin: bench.origin, fromBase64: typeof Uint8Array.fromBase64, filled: null, rounds: [] };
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
      post({ id: 799999, action: 'mark', args: { id: '', value: false, bench: result } });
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
        handled: mark.handled, painted: mark.painted });
      afterQuiet(function () { round(i + 1); });
    };
    post({ id: 800000 + i, action: 'area', args: { id: config.record, area: area } });
  }

  bench.listeners.push(function (mark) {
    lastActivity = performance.now();
    if (!result.filled && isStateReply(mark)) {
      result.filled = mark;
      result.firstDelivery = Math.min.apply(null, bench.marks.map(function (m) { return m.start; }));
      result.stateReplies = bench.marks.filter(isStateReply).length;
      afterQuiet(function () { round(0); });
    }
    if (waiting) waiting(mark);
  });
})();
