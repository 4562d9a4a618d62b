// Timing probe of the dashboard benchmarks, run before the page's own scripts
// (in Chromium as an init script, in the application as an extra script of a
// copied page folder). It wraps window.Quellhafen.receive as soon as the page
// defines it and notes for every delivery when it arrived, when the page had
// handled it (its redraw included), when the next frame began and when it
// was painted; it also collects long tasks where the engine reports them.
// Times are performance.now() values; `origin` turns them into wall-clock
// milliseconds.
(function () {
  'use strict';
  var bench = window.__bench = { origin: performance.timeOrigin, marks: [], longtasks: [], listeners: [],
    firstScript: { now: performance.now() } };
  try {
    new PerformanceObserver(function (list) {
      list.getEntries().forEach(function (e) { bench.longtasks.push({ start: e.startTime, duration: e.duration }); });
    }).observe({ type: 'longtask', buffered: true });
  } catch (e) {
    bench.longtasks = null; // no long-task timing in this engine
  }
  var api;
  Object.defineProperty(window, 'Quellhafen', {
    configurable: true,
    get: function () { return api; },
    set: function (value) {
      var receive = value.receive;
      api = { receive: function (b64) {
        var start = performance.now();
        // The first 36 bytes tell replies from events and name the event.
        var head = atob(b64.slice(0, 48));
        if (b64.length > 100000) bench.lastLarge = b64;
        receive(b64);
        // The page draws in the promise callback of its request, a microtask
        // that receive queued; this one runs after it.
        Promise.resolve().then(function () {
          var handled = performance.now();
          requestAnimationFrame(function () {
            var frame = performance.now();
            setTimeout(function () {
              var mark = { head: head, bytes: b64.length, start: start, handled: handled, frame: frame,
                painted: performance.now() };
              bench.marks.push(mark);
              bench.listeners.forEach(function (fn) { fn(mark); });
            }, 0);
          });
        });
      } };
    }
  });
})();
