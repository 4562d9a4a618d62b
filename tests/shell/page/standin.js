// A small page that speaks the dashboard contract, for the application tests
// and the start-up benchmark. What it has seen shows as green blocks along the
// bottom edge; the first time it has drawn records it marks the newest one as
// done, which the test and the benchmark see in the state file.
(function () {
  "use strict";
  // Inside a frame of itself the page only tries to reach the core.
  if (window !== window.top) {
    try {
      window.webkit.messageHandlers.quellhafen.postMessage({ id: 7, action: "state", args: { from: "frame" } });
    } catch (e) { /* no bridge in a frame */ }
    return;
  }
  var nextId = 1;
  var pending = {};
  var markedOnce = false;

  function flag(name) { document.getElementById("f-" + name).className = "on"; }
  function status(text) { document.getElementById("status").textContent = text; }

  function send(action, args, onReply) {
    var id = nextId++;
    pending[id] = onReply || function () {};
    window.webkit.messageHandlers.quellhafen.postMessage({ id: id, action: action, args: args || {} });
  }

  function decode(base64) {
    var text = atob(base64);
    var bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return JSON.parse(new TextDecoder("utf-8").decode(bytes));
  }

  function render(snapshot) {
    var list = document.getElementById("records");
    var records = snapshot.records || [];
    var fragment = document.createDocumentFragment();
    records.forEach(function (r) {
      var row = document.createElement("div");
      row.textContent = (r.done ? "✓ " : "") + (r.subject || r.id);
      fragment.appendChild(row);
    });
    list.replaceChildren(fragment);
    status(records.length + " Einträge");
    if (records.length === 0) return;
    flag("records");
    // Wait for the rows to be painted before reporting.
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        if (markedOnce || records[0].done) return;
        markedOnce = true;
        send("mark", { id: records[0].id, value: true }, function (reply) { if (reply.ok) flag("marked"); });
      });
    });
  }

  function askState() {
    send("state", {}, function (reply) {
      if (!reply.ok) { status("Fehler: " + reply.code); return; }
      flag("state");
      render(reply.data);
    });
  }

  window.Quellhafen = {
    receive: function (base64) {
      var message = decode(base64);
      if (message.event) {
        if (message.event === "ready") { flag("ready"); askState(); }
        else if (message.event === "changed") askState();
        else if (message.event === "manual_sync") flag("sync");
        else if (message.event === "import_dropped") importDropped(message.data.count);
        else if (message.event === "notice_opened") { flag("opened"); send("state", { opened: message.data }); }
        else if (message.event === "fatal") { status("Kern beendet: " + message.data); if (message.data === "worker") flag("fatal"); }
        return;
      }
      var handler = pending[message.id];
      delete pending[message.id];
      if (handler) handler(message);
    }
  };

  document.addEventListener("keydown", function (e) {
    if (e.ctrlKey || e.altKey) return;
    var actions = {
      i: function () {
        send("file_import", {}, function (reply) {
          if (reply.ok && !(reply.data && reply.data.cancelled)) flag("imported");
        });
      },
      s: function () { send("restart"); },
      f: placeFrames,
      // A calendar save; the core's stand-in logs how it went.
      c: function () { send("calendar_save", { ids: ["r1"] }, reportSave); },
      a: function () { send("calendar_save", {}, reportSave); }
    };
    if (!Object.prototype.hasOwnProperty.call(actions, e.key)) return;
    // Marked handled: WebKit hands unhandled keys on to the window, where a
    // panel that opened meanwhile would take them as typing.
    e.preventDefault();
    actions[e.key]();
  });

  // Frames that try to post to the core: the page file itself, a frame whose
  // document is written by the page, an empty frame used by the page, and a
  // data frame. Once they have loaded (or after a while) the page posts
  // "after_frames" from the main frame; that one must arrive, theirs not.
  function placeFrames() {
    var post = "try { window.webkit.messageHandlers.quellhafen.postMessage(" +
      "{ id: 7, action: 'state', args: { from: '%s' } }); } catch (e) {}";
    var framed = [
      { src: "index.html?frame=1" },
      { srcdoc: "<script>" + post.replace("%s", "srcdoc") + "<\/script>" },
      { src: "data:text/html," + encodeURIComponent("<script>" + post.replace("%s", "data") + "<\/script>") },
      {}
    ];
    var waits = framed.map(function (f) {
      var frame = document.createElement("iframe");
      if (f.src) frame.src = f.src;
      if (f.srcdoc) frame.srcdoc = f.srcdoc;
      var loaded = new Promise(function (resolve) {
        frame.addEventListener("load", resolve);
        setTimeout(resolve, 3000);
      });
      document.body.appendChild(frame);
      return loaded;
    });
    var empty = document.body.lastChild.contentWindow;
    try {
      empty.webkit.messageHandlers.quellhafen.postMessage({ id: 7, action: "state", args: { from: "empty" } });
    } catch (e) { /* no bridge in a frame */ }
    Promise.all(waits).then(function () { send("state", { from: "after_frames" }); });
  }

  if (window.QUELLHAFEN_APP === true) flag("app");
  if (window.QuellhafenPlatform === "linux") flag("linux");

  // Files dropped onto the window: the usual import request takes them, and
  // the core's report counts them.
  function importDropped(count) {
    send("file_import", {}, function (reply) {
      if (reply.ok && reply.data && reply.data.files === count) flag("dropped");
      else status("Import nach dem Ablegen: " + JSON.stringify(reply));
    });
  }

  function reportSave(reply) {
    if (reply.ok && reply.data && reply.data.saved) flag("saved");
    send("state", { saved: reply });
  }

  // A file beside the page loads; the same file beside the page's folder must not.
  var loaded = {};
  function probe(src, name) {
    var img = new Image();
    img.onload = function () { loaded[name] = true; check(); };
    img.onerror = function () { loaded[name] = false; check(); };
    img.src = src;
  }
  function check() {
    if (loaded.inside === true && loaded.outside === false) flag("confined");
  }
  probe("probe.svg", "inside");
  probe("../outside.svg", "outside");
  askState();
})();
