#!/usr/bin/env python3
"""The whole application with the real dashboard page and a full store.

Each run starts QuellhafenApp on a state file of 16 active accounts and 1600
records (written by `bench_core --write-state`) and measures, with the real
core, the real `resources/Dashboard` page in WebKitGTK and gnome-keyring as
the Secret Service:

- start -> filled page: from starting the process to the frame after the
  page has drawn its first `state` reply (the core's first pass over the 16
  accounts runs meanwhile: a keychain read and a store write per account);
- changed -> list updated: once that pass has gone quiet, one record's area
  is changed through the core; from the page receiving `changed` to the frame
  after it has drawn the state reply that shows the new area (the shell
  evaluates each Base64 line in the page itself, as in use);
- the resident memory (RSS, and PSS, which shares pages between the
  processes that map them) of the shell, of WebKit's web and network
  processes and of the core, once the changes are done and before the page
  computes the decoding stages.

Both ways of handing a line to the page are measured in the same run, in
alternating runs: as the argument of a function call (as in use) and as a
script built around the Base64 text (QH_BENCH_DELIVERY=script, read by the
shell's Linux adapter for this comparison only).

The page folder is a copy of resources/Dashboard with three scripts added
before the page's own: the timing probe of bench/page/instrument.js, the
run's settings and the driver bench/shell/app_probe.js. The driver posts its
marks as the arguments of a harmless request at the end; the core's place
is taken by a small script that copies the shell's request lines to a log
and runs the real core on them, so the core's output reaches the shell
directly.

    bench/shell/app_startup.py --bin build/release/bin [--runs 5] [--changes 10] [--worst]
                               [--delivery both|argument|script]

With --worst the store is the worst case of tests/shell/worst_store.py instead:
16 inactive accounts and 1600 records whose texts sit at their limits and are
made of characters the core escapes to six bytes, a state reply of about 50 MB
(goal: state reply -> painted within 2 s, no task over 1 s). The longest task
is the longest stretch without a timer callback in the page (WebKit reports no
long tasks), from a delivery to its painted frame.

Without a display it runs itself under xvfb-run and dbus-run-session, as a
desktop session would have.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
DASHBOARD = os.path.join(ROOT, "resources", "Dashboard")
INSTRUMENT = os.path.join(ROOT, "bench", "page", "instrument.js")
PROBE = os.path.join(HERE, "app_probe.js")
sys.path.insert(0, os.path.join(ROOT, "tests", "shell"))
from worst_store import worst_state  # noqa: E402
REPORT_ID = 799999
SETTLED_ID = 799998
DELIVERIES = ("argument", "script")

# Takes the core's place: the shell's request lines are copied to the log on
# their way to the real core; the core's output goes to the shell directly.
CORE_WRAPPER = """#!/bin/bash
exec "$(dirname "$0")/QuellhafenCore.real" "$@" < <(exec tee -a "$QH_BENCH_LOG")
"""


def memory_kib(pid):
    """RSS and PSS of one process in KiB (zeros when it is gone)."""
    rss = pss = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def children(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    result = {}
    for c in map(int, out):
        try:
            with open("/proc/%d/comm" % c) as f:
                result.setdefault(f.read().strip(), []).append(c)
        except OSError:
            pass
    return result


def probed_page(folder, settings):
    """A copy of the dashboard page with the benchmark's scripts before its own."""
    page = os.path.join(folder, "Dashboard")
    shutil.copytree(DASHBOARD, page)
    shutil.copy2(INSTRUMENT, os.path.join(page, "bench-instrument.js"))
    shutil.copy2(PROBE, os.path.join(page, "bench-probe.js"))
    with open(os.path.join(page, "bench-config.js"), "w") as f:
        f.write("window.__benchConfig = %s;\n" % json.dumps(settings))
    index = os.path.join(page, "index.html")
    with open(index) as f:
        html = f.read()
    first = html.index("<script ")
    tags = "".join('<script src="%s"></script>\n  ' % n
                   for n in ("bench-instrument.js", "bench-config.js", "bench-probe.js"))
    with open(index, "w") as f:
        f.write(html[:first] + tags + html[first:])


def target_record(state):
    """The newest open record without an area of its own, and an area to move it to."""
    with open(state) as f:
        records = json.load(f)["records"]
    r = next(r for r in records if not r.get("done") and not r.get("area"))
    return r["id"], r["category"], "reisen" if r["category"] != "reisen" else "beruf"


def report(log, deadline, ident=REPORT_ID):
    while time.monotonic() < deadline:
        try:
            with open(log) as f:
                for line in f:
                    if ('"id":%d' % ident) in line:
                        return json.loads(line)["args"]["bench"]
        except (OSError, ValueError):
            pass
        time.sleep(0.1)
    return None


def process_memory(app_pid):
    """RSS and PSS per process kind: the shell and its children."""
    kids = children(app_pid)
    memory = {"shell": memory_kib(app_pid)}
    for prefix, key in (("QuellhafenCore", "core"), ("WebKitWebProces", "web"), ("WebKitNetworkPr", "network")):
        found = [memory_kib(p) for name, pids in kids.items() if name.startswith(prefix) for p in pids]
        memory[key] = (sum(m[0] for m in found), sum(m[1] for m in found))
    return memory


def one_run(root, args, env, index, delivery):
    folder = os.path.join(root, "run%d" % index)
    app_dir = os.path.join(folder, "app")
    data = os.path.join(folder, "data")
    os.makedirs(app_dir)
    shutil.copy2(os.path.join(args.bin, "QuellhafenApp"), app_dir)
    shutil.copy2(os.path.join(args.bin, "QuellhafenCore"), os.path.join(app_dir, "QuellhafenCore.real"))
    wrapper = os.path.join(app_dir, "QuellhafenCore")
    with open(wrapper, "w") as f:
        f.write(CORE_WRAPPER)
    os.chmod(wrapper, 0o755)
    state = os.path.join(data, "Quellhafen", "state.json")
    os.makedirs(os.path.dirname(state))
    if args.worst:
        with open(state, "w") as f:
            json.dump(worst_state(), f, ensure_ascii=False, separators=(",", ":"))
    else:
        subprocess.run([os.path.join(args.bin, "bench_core"), "--write-state=" + state], check=True)
    if args.no_pass and not args.worst:
        with open(state) as f:
            model = json.load(f)
        model["accounts"] = []
        for r in model["records"]:
            r["account"] = "import"
        with open(state, "w") as f:
            json.dump(model, f, ensure_ascii=False, separators=(",", ":"))
    record, category, area = target_record(state)
    probed_page(app_dir, {"record": record, "category": category, "area": area, "rounds": args.changes,
                          "quietMs": 1500, "stageRuns": 2 if args.worst else 10})
    log = os.path.join(folder, "requests.log")
    run_env = dict(env, XDG_DATA_HOME=data, QH_BENCH_LOG=log)
    if delivery == "script":
        run_env["QH_BENCH_DELIVERY"] = "script"

    start = time.time()
    app = subprocess.Popen([os.path.join(app_dir, "QuellhafenApp")], env=run_env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait = 900 + 120 * args.changes if args.worst else 60 + 5 * args.changes
        deadline = time.monotonic() + wait
        if report(log, deadline, SETTLED_ID) is None:
            raise SystemExit("run %d: the page never finished its changes (see %s)" % (index, log))
        memory = process_memory(app.pid)
        marks = report(log, deadline)
        if marks is None:
            raise SystemExit("run %d: the page never reported (see %s)" % (index, log))
    finally:
        app.terminate()
        app.wait(timeout=20)
    # Page times count from the page's time origin; the start counts on the
    # same wall clock.
    origin = marks["origin"] - start * 1000
    first, rounds = marks["filled"], marks["rounds"]
    return {
        "delivery": delivery,
        "fromBase64": marks["fromBase64"], "stages": marks.get("stages") or {}, "memory": memory,
        "filled": origin + first["painted"],
        "navigation": origin,
        "first_script": origin + marks["firstScript"]["now"],
        "first_state": origin + first["start"],
        "first_page": first["painted"] - first["start"],
        "first_script_part": first["handled"] - first["start"],
        "first_waiting": first["frame"] - first["handled"],
        "first_rendering": first["painted"] - first["frame"],
        "first_longest": first["longest"],
        "longest": [r["longest"] for r in rounds],
        "changes": [r["painted"] - r["changed"] for r in rounds],
        "asked": [r["start"] - r["changedHandled"] for r in rounds],
        "page": [r["painted"] - r["start"] for r in rounds],
        "script_part": [r["handled"] - r["start"] for r in rounds],
        "waiting": [r["frame"] - r["handled"] for r in rounds],
        "rendering": [r["painted"] - r["frame"] for r in rounds],
    }


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def figure(values):
    if not values:
        return "%-32s" % "-"
    return "%-32s" % ("%.0f ms (%.0f-%.0f, n=%d)" % (
        statistics.median(values), min(values), max(values), len(values)))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--changes", type=int, default=10, help="record changes per run")
    p.add_argument("--no-pass", action="store_true",
                   help="no accounts, the 1600 records as imported ones: the core's first pass has nothing to read")
    p.add_argument("--worst", action="store_true", help="the worst-case store instead of the typical one")
    p.add_argument("--delivery", choices=("both",) + DELIVERIES, default="both",
                   help="how lines reach the page: both in alternating runs (default), or one of them")
    p.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    args.bin = os.path.abspath(args.bin)
    if not args.inner:
        cmd = [sys.executable, os.path.abspath(__file__), "--bin", args.bin, "--runs", str(args.runs),
               "--changes", str(args.changes), "--delivery", args.delivery, "--inner"] + (["--no-pass"] if args.no_pass else []) + \
            (["--worst"] if args.worst else [])
        if not os.environ.get("DISPLAY"):
            cmd = ["xvfb-run", "-a", "-s", "-screen 0 1400x1000x24", "dbus-run-session", "--"] + cmd
        elif not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            cmd = ["dbus-run-session", "--"] + cmd
        sys.exit(subprocess.call(cmd))

    root = tempfile.mkdtemp(prefix="qh-bench-app-")
    try:
        env = dict(os.environ, NO_AT_BRIDGE="1", HOME=os.path.join(root, "home"),
                   XDG_DATA_HOME=os.path.join(root, "keyring-data"), XDG_RUNTIME_DIR=os.path.join(root, "run"))
        for d in ("home", "keyring-data", "run"):
            os.makedirs(os.path.join(root, d), mode=0o700)
        out = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input="qh-bench",
                             capture_output=True, text=True, env=env)
        for line in out.stdout.splitlines():
            k, _, v = line.partition("=")
            if v:
                env[k] = v
        load = loadavg()
        modes = DELIVERIES if args.delivery == "both" else (args.delivery,)
        results = [one_run(root, args, env, i * len(modes) + k, mode)
                   for i in range(args.runs) for k, mode in enumerate(modes)]
        load += " -> " + loadavg()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("QuellhafenApp with the dashboard page, %s, 1600 records (load average %s)"
          % ("worst-case store, 16 inactive accounts" if args.worst else
             "no accounts" if args.no_pass else "16 active accounts", load))
    print("Uint8Array.fromBase64 in this WebKit: %s" % results[0]["fromBase64"])

    by_mode = [(mode, [r for r in results if r["delivery"] == mode]) for mode in modes]
    print("%-36s %s" % ("median (min-max, n) per delivery:", "".join("%-32s" % m for m in modes)))

    def line(label, key):
        cells = []
        for _, rs in by_mode:
            cells.append(figure([v for r in rs for v in (r[key] if isinstance(r[key], list) else [r[key]])]))
        print("%-36s %s" % (label, "".join(cells)))

    line("start -> filled page:", "filled")
    line("  start -> page begins loading:", "navigation")
    line("  start -> page's first script:", "first_script")
    line("  start -> first state reply:", "first_state")
    line("  first state reply -> painted:", "first_page")
    line("    the page's script:", "first_script_part")
    line("    waiting for the next frame:", "first_waiting")
    line("    the frame until painted:", "first_rendering")
    line("    longest task meanwhile:", "first_longest")
    line("changed -> list updated:", "changes")
    line("  page asks -> reply in the page:", "asked")
    line("  state reply -> painted:", "page")
    line("    the page's script:", "script_part")
    line("    waiting for the next frame:", "waiting")
    line("    the frame until painted:", "rendering")
    line("  longest task meanwhile:", "longest")
    print("memory after the changes, median MiB (RSS / PSS):")
    for key in ("shell", "web", "network", "core"):
        cells = []
        for _, rs in by_mode:
            rss = statistics.median(r["memory"][key][0] for r in rs) / 1024
            pss = statistics.median(r["memory"][key][1] for r in rs) / 1024
            cells.append("%-32s" % ("%.1f / %.1f" % (rss, pss)))
        print("  %-34s %s" % (key, "".join(cells)))
    print("stages of one state reply in this WebKit (minimum of %d runs, median over the runs):"
          % (2 if args.worst else 10))
    for name in results[0]["stages"]:
        print("  %-34s %6.1f ms" % (name, statistics.median(r["stages"][name] for r in results)))
    if args.worst:
        print("goals: state reply -> painted within 2000 ms, no task over 1000 ms")
    else:
        print("goals: a filled page within 1000 ms of the start; changed -> updated within 60 ms")


if __name__ == "__main__":
    main()
