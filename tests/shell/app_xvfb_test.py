#!/usr/bin/env python3
"""The real Linux application under Xvfb.

Run inside a display and a private D-Bus session, e.g.
  xvfb-run -a dbus-run-session -- app_xvfb_test.py --bin build/bin ...
It lays the built QuellhafenApp out in a temporary folder as the run command
finds it (core, Dashboard and apple-mail.js beside it), with the stand-in page
in tests/shell/page as Dashboard, starts gnome-keyring as the Secret Service,
and drives the application with xdotool. The stand-in page shows what it has
seen as green blocks along its bottom edge, read from screenshots.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FLAGS = ["ready", "state", "records", "imported", "marked", "sync", "fatal", "app", "confined"]
IMAP_KEY = "imap:0123456789abcdef0123456789abcdef"
SECRET = "Pässwort \"mit\" Zeichen\\"


def run(*cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def wait_for(what, check, timeout=40.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


class App:
    def __init__(self, root, args, core, env):
        self.folder = os.path.join(root, "app")
        os.makedirs(self.folder)
        shutil.copy2(os.path.join(args.bin, "QuellhafenApp"), self.folder)
        shutil.copy2(core, os.path.join(self.folder, "QuellhafenCore"))
        shutil.copytree(args.page, os.path.join(self.folder, "Dashboard"))
        # A file the page must not reach: beside its folder.
        shutil.copy2(os.path.join(args.page, "probe.svg"), os.path.join(self.folder, "outside.svg"))
        self.env = env
        self.log = open(os.path.join(root, "app.log"), "w")
        self.proc = subprocess.Popen([os.path.join(self.folder, "QuellhafenApp")], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.window = wait_for("the window", self.find_window)

    def find_window(self):
        out = run("xdotool", "search", "--onlyvisible", "--name", "^Quellhafen$", env=self.env).stdout.split()
        return out[-1] if out else None

    def geometry(self):
        out = run("xdotool", "getwindowgeometry", "--shell", self.window, env=self.env).stdout
        return {k: int(v) for k, v in (l.split("=") for l in out.split()) if k in ("X", "Y", "WIDTH", "HEIGHT")}

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], check=True, env=self.env)

    def flags(self, shot):
        self.screenshot(shot)
        g = self.geometry()
        y = g["Y"] + g["HEIGHT"] - 30
        points = [(g["X"] + int((i + 0.5) * g["WIDTH"] / len(FLAGS)), y) for i in range(len(FLAGS))]
        fmt = " ".join("%%[hex:p{%d,%d}]" % p for p in points)
        colours = run("convert", shot, "-format", fmt, "info:", env=self.env).stdout.split()
        return {name: c.upper().startswith("00FF00") for name, c in zip(FLAGS, colours)}

    def wait_flags(self, shot, *names):
        wait_for(" and ".join(names), lambda: all(self.flags(shot).get(n) for n in names))

    def focus(self, window):
        run("xdotool", "windowfocus", "--sync", window, env=self.env)

    def key(self, *keys, window=None):
        self.focus(window or self.window)
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True, env=self.env)

    def cores(self):
        out = run("pgrep", "-P", str(self.proc.pid), "-x", "QuellhafenCore", env=self.env).stdout.split()
        return [int(p) for p in out]

    def quit(self):
        cores = self.cores()
        self.key("ctrl+q")
        assert self.proc.wait(timeout=20) == 0, "the application did not end cleanly"
        wait_for("no core process left", lambda: all(not alive(p) for p in cores))


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def start_keyring(env):
    # A password on standard input creates and unlocks the login collection
    # (with an empty one the daemon would need a prompt).
    out = run("gnome-keyring-daemon", "--unlock", "--components=secrets", input="qh-test", env=env)
    assert out.returncode == 0, out.stderr
    for line in out.stdout.splitlines():
        k, _, v = line.partition("=")
        if v:
            env[k] = v
    # A store in the default collection proves it exists and is unlocked.
    probe = run("secret-tool", "store", "--label=probe", "service", "qh-probe", "account", "probe", input="x",
                env=env, timeout=20)
    assert probe.returncode == 0, probe.stderr
    run("secret-tool", "clear", "service", "qh-probe", "account", "probe", env=env)


def vault_run(root, args, env):
    """Vault requests from a core reach the Secret Service and back."""
    log = os.path.join(root, "vault.log")
    env = dict(env, QH_VAULT_LOG=log, QH_VAULT_SECRET=SECRET)
    app = App(root, args, args.vault_core, env)
    app.wait_flags(os.path.join(root, "vault.png"), "ready", "state", "app")
    lines = wait_for("two vault answers", lambda: os.path.exists(log) and len(open(log).readlines()) == 2 and
                     open(log).readlines())
    save, read = (json.loads(l) for l in lines)
    assert save == {"vaultId": 1, "vaultResult": {"ok": True, "status": 0}}, save
    assert read == {"vaultId": 2, "vaultResult": {"ok": True, "secret": SECRET}}, read
    stored = run("secret-tool", "lookup", "service", "de.quellhafen.app.postfach.imap", "account", IMAP_KEY,
                 env=env).stdout
    assert stored == SECRET, stored
    app.quit()


def no_keychain_run(root, args, env):
    """Without a Secret Service the application runs and vault requests get the busy answer."""
    log = os.path.join(root, "vault.log")
    env = dict(env, QH_VAULT_LOG=log, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(root, "no-bus"))
    app = App(root, args, args.vault_core, env)
    app.wait_flags(os.path.join(root, "vault.png"), "ready", "state")
    lines = wait_for("two vault answers", lambda: os.path.exists(log) and len(open(log).readlines()) == 2 and
                     open(log).readlines())
    for l in lines:
        assert json.loads(l)["vaultResult"] == {"ok": False, "timedOut": True}, l
    app.quit()


def flood_run(root, args, env):
    """A core that speaks garbage and floods is ended as `worker`; the shell stays responsive."""
    app = App(root, args, args.flood_core, env)
    shot = os.path.join(root, "flood.png")
    app.wait_flags(shot, "state", "fatal")
    assert app.proc.poll() is None, "the shell ended"
    app.key("ctrl+r")
    app.wait_flags(shot, "sync")
    app.quit()


def core_run(root, args, env):
    """The real core: state, import through the chooser, mark, menu events, fatal and restart, quit."""
    state_file = os.path.join(env["XDG_DATA_HOME"], "Quellhafen", "state.json")
    shot = os.path.join(root, "core.png")
    app = App(root, args, os.path.join(args.bin, "QuellhafenCore"), env)
    app.wait_flags(shot, "state", "app", "confined")
    assert os.path.exists(os.path.join(os.path.dirname(state_file), ".session")), \
        "the core did not start with its state folder under XDG_DATA_HOME"

    fixture = os.path.join(root, "rechnung.eml")
    shutil.copy2(args.fixture, fixture)
    app.key("i")
    chooser = wait_for("the import chooser", lambda: run("xdotool", "search", "--onlyvisible", "--name",
                                                          "^Wähle E-Mail-Dateien", env=env).stdout.split())[-1]
    app.key("ctrl+l", window=chooser)
    subprocess.run(["xdotool", "type", "--delay", "20", fixture], check=True, env=env)
    app.screenshot(os.path.join(root, "chooser.png"))
    app.key("Return", window=chooser)
    wait_for("the chooser to close", lambda: chooser not in run("xdotool", "search", "--onlyvisible", "--name",
                                                                 "^Wähle E-Mail-Dateien", env=env).stdout.split())

    def records():
        try:
            with open(state_file) as f:
                return json.load(f).get("records") or []
        except (OSError, ValueError):
            return []

    wait_for("the imported record", lambda: any("2025-0342" in r.get("subject", "") for r in records()))
    # The page draws the record and marks it done: a request of the page
    # reaching the core and changing the state file.
    wait_for("the page's mark", lambda: any(r.get("done") for r in records()))
    app.wait_flags(shot, "imported", "records", "marked")
    app.key("ctrl+r")
    app.wait_flags(shot, "sync")
    os.makedirs(args.artifacts, exist_ok=True)
    app.screenshot(os.path.join(args.artifacts, "quellhafen-app.png"))

    cores = app.cores()
    assert len(cores) == 1, cores
    os.kill(cores[0], signal.SIGKILL)
    app.wait_flags(shot, "fatal")
    app.key("s")
    new = wait_for("a restarted core", lambda: [p for p in app.cores() if p != cores[0]])
    app.wait_flags(shot, "state", "records")
    assert not app.flags(shot)["fatal"], "the page was not reloaded"
    assert alive(new[0])
    app.quit()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--page", required=True)
    p.add_argument("--fixture", required=True)
    p.add_argument("--vault-core", required=True)
    p.add_argument("--flood-core", required=True)
    p.add_argument("--artifacts", required=True)
    args = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("no display: run under xvfb-run")
    root = tempfile.mkdtemp(prefix="qh-app-")
    ok = False
    try:
        env = dict(os.environ, NO_AT_BRIDGE="1", HOME=os.path.join(root, "home"),
                   XDG_DATA_HOME=os.path.join(root, "data"), XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_CACHE_HOME=os.path.join(root, "cache"), XDG_RUNTIME_DIR=os.path.join(root, "run"))
        for d in ("home", "data", "config", "cache", "run"):
            os.makedirs(os.path.join(root, d), mode=0o700)
        start_keyring(env)
        steps = (("vault", vault_run), ("no-keychain", no_keychain_run), ("flood", flood_run), ("core", core_run))
        for name, step in steps:
            print("--", name, flush=True)
            folder = os.path.join(root, name)
            os.makedirs(folder)
            step(folder, args, env)
        ok = True
    finally:
        if not ok:
            for dirpath, _, files in os.walk(root):
                for f in files:
                    if f.endswith(".log"):
                        print("== " + os.path.join(dirpath, f))
                        print(open(os.path.join(dirpath, f), errors="replace").read()[-4000:])
                    if f.endswith(".png"):
                        os.makedirs(args.artifacts, exist_ok=True)
                        shutil.copy2(os.path.join(dirpath, f), os.path.join(args.artifacts, "failed-" + f))
        shutil.rmtree(root, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
