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
  // Stretches of over 50 ms without a timer callback: an upper bound of the
  // tasks that ran meanwhile, in engines without long-task timing too.
  bench.gaps = [];
  var tick = performance.now();
  setInterval(function () {
    var t = performance.now();
    if (t - tick > 50) bench.gaps.push({ end: t, ms: t - tick });
    tick = t;
  }, 10);
  // The longest such stretch that ended between `from` and `to`, or 0.
  bench.longestGap = function (from, to) {
    return bench.gaps.reduce(function (m, g) { return g.end >= from && g.end <= to ? Math.max(m, g.ms) : m; }, 0);
  };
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
        // receive settles once the delivery is handled (a large one is
        // decoded over several tasks); the page draws in the promise callback
        // of its request, which runs before this one.
        Promise.resolve(receive(b64)).then(function () {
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
