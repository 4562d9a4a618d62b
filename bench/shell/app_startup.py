#!/usr/bin/env python3
"""Start-up of the whole application with a full store.

Measures the time from starting QuellhafenApp to the page showing the state of a
full store (16 accounts, 1600 records, written by `bench_core --write-state`),
and the memory of the shell beside that of the core and of WebKit's helper
processes. The page is the stand-in of tests/shell/page: once it has drawn the
records of its first `state` reply (two animation frames later) it marks the
newest record as done, so the signal is the state file changing on disk. The
figure therefore includes one store write of the full model (see bench_core's
BM_StoreChange for its cost).

    bench/shell/app_startup.py --bin build/release/bin [--runs 5]

Without a display it runs itself under xvfb-run and dbus-run-session, with
gnome-keyring as the Secret Service, as a desktop session would have.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(HERE, "..", "..", "tests", "shell", "page")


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


def one_run(root, args, env, index):
    folder = os.path.join(root, "run%d" % index)
    app_dir = os.path.join(folder, "app")
    data = os.path.join(folder, "data")
    os.makedirs(app_dir)
    for name in ("QuellhafenApp", "QuellhafenCore"):
        shutil.copy2(os.path.join(args.bin, name), app_dir)
    shutil.copytree(PAGE, os.path.join(app_dir, "Dashboard"))
    state = os.path.join(data, "Quellhafen", "state.json")
    os.makedirs(os.path.dirname(state))
    subprocess.run([os.path.join(args.bin, "bench_core"), "--write-state=" + state], check=True)
    before = os.stat(state).st_mtime_ns
    run_env = dict(env, XDG_DATA_HOME=data)

    start = time.monotonic()
    app = subprocess.Popen([os.path.join(app_dir, "QuellhafenApp")], env=run_env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = start + 30
    while time.monotonic() < deadline:
        try:
            if os.stat(state).st_mtime_ns != before:
                break
        except OSError:
            pass
        time.sleep(0.002)
    else:
        app.kill()
        raise SystemExit("the page never showed the full store")
    filled = time.monotonic() - start
    time.sleep(1.0)  # let the processes settle before reading their memory
    kids = children(app.pid)
    memory = {"shell": rss_kib(app.pid)}
    for name, key in (("QuellhafenCore", "core"), ("WebKitWebProces", "web"), ("WebKitNetworkPr", "network")):
        memory[key] = sum(rss_kib(p) for p in kids.get(name, []))
    app.terminate()
    app.wait(timeout=20)
    return filled, memory


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    args.bin = os.path.abspath(args.bin)
    if not args.inner:
        cmd = [sys.executable, os.path.abspath(__file__), "--bin", args.bin, "--runs", str(args.runs), "--inner"]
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
        results = [one_run(root, args, env, i) for i in range(args.runs)]
    finally:
        shutil.rmtree(root, ignore_errors=True)
    times = [t for t, _ in results]
    print("start to filled page (16 accounts, 1600 records): median %.0f ms, min %.0f ms, max %.0f ms (%d runs)"
          % (statistics.median(times) * 1000, min(times) * 1000, max(times) * 1000, len(times)))
    for key in ("shell", "web", "network", "core"):
        values = [m[key] for _, m in results]
        print("RSS %-8s median %6.1f MiB" % (key, statistics.median(values) / 1024))
    print("goal: a filled page within 1500 ms")


if __name__ == "__main__":
    main()
