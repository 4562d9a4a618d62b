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
- the resident memory of the shell, of WebKit's web and network processes
  and of the core, after the changes.

The page folder is a copy of resources/Dashboard with three scripts added
before the page's own: the timing probe of bench/page/instrument.js, the
run's settings and the driver bench/shell/app_probe.js. The driver posts its
marks as the arguments of a harmless request at the end; the core's place
is taken by a small script that copies the shell's request lines to a log
and runs the real core on them, so the core's output reaches the shell
directly.

    bench/shell/app_startup.py --bin build/release/bin [--runs 5] [--changes 10] [--worst]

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

# Takes the core's place: the shell's request lines are copied to the log on
# their way to the real core; the core's output goes to the shell directly.
CORE_WRAPPER = """#!/bin/bash
exec "$(dirname "$0")/QuellhafenCore.real" "$@" < <(exec tee -a "$QH_BENCH_LOG")
"""


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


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


def report(log, deadline):
    while time.monotonic() < deadline:
        try:
            with open(log) as f:
                for line in f:
                    if ('"id":%d' % REPORT_ID) in line:
                        return json.loads(line)["args"]["bench"]
        except (OSError, ValueError):
            pass
        time.sleep(0.2)
    return None


def one_run(root, args, env, index):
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

    start = time.time()
    app = subprocess.Popen([os.path.join(app_dir, "QuellhafenApp")], env=run_env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait = 900 + 120 * args.changes if args.worst else 60 + 5 * args.changes
        marks = report(log, time.monotonic() + wait)
        if marks is None:
            raise SystemExit("run %d: the page never reported (see %s)" % (index, log))
        kids = children(app.pid)
        memory = {"shell": rss_kib(app.pid)}
        for prefix, key in (("QuellhafenCore", "core"), ("WebKitWebProces", "web"), ("WebKitNetworkPr", "network")):
            memory[key] = sum(rss_kib(p) for name, pids in kids.items() if name.startswith(prefix) for p in pids)
    finally:
        app.terminate()
        app.wait(timeout=20)
    # Page times count from the page's time origin; the start counts on the
    # same wall clock.
    origin = marks["origin"] - start * 1000
    first, rounds = marks["filled"], marks["rounds"]
    return {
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
    return "median %.0f ms, min %.0f ms, max %.0f ms (n=%d)" % (
        statistics.median(values), min(values), max(values), len(values))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--changes", type=int, default=10, help="record changes per run")
    p.add_argument("--no-pass", action="store_true",
                   help="no accounts, the 1600 records as imported ones: the core's first pass has nothing to read")
    p.add_argument("--worst", action="store_true", help="the worst-case store instead of the typical one")
    p.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    args.bin = os.path.abspath(args.bin)
    if not args.inner:
        cmd = [sys.executable, os.path.abspath(__file__), "--bin", args.bin, "--runs", str(args.runs),
               "--changes", str(args.changes), "--inner"] + (["--no-pass"] if args.no_pass else []) + \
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
        results = [one_run(root, args, env, i) for i in range(args.runs)]
        load += " -> " + loadavg()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("QuellhafenApp with the dashboard page, %s, 1600 records (load average %s)"
          % ("worst-case store, 16 inactive accounts" if args.worst else
             "no accounts" if args.no_pass else "16 active accounts", load))
    print("Uint8Array.fromBase64 in this WebKit: %s" % results[0]["fromBase64"])

    def line(label, key):
        values = [v for r in results for v in (r[key] if isinstance(r[key], list) else [r[key]])]
        print("%-36s %s" % (label, figure(values)))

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
    print("stages of one state reply in this WebKit (minimum of %d runs, median over the runs):"
          % (2 if args.worst else 10))
    for name in results[0]["stages"]:
        print("  %-30s %6.1f ms" % (name, statistics.median(r["stages"][name] for r in results)))
    for key in ("shell", "web", "network", "core"):
        values = [r["memory"][key] for r in results]
        print("RSS %-8s median %6.1f MiB" % (key, statistics.median(values) / 1024))
    if args.worst:
        print("goals: state reply -> painted within 2000 ms, no task over 1000 ms")
    else:
        print("goals: a filled page within 1500 ms of the start; changed -> updated under 100 ms")


if __name__ == "__main__":
    main()
