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

from xvfb_support import App, alive, run, start_keyring, test_env, wait_for

FLAGS = ["ready", "state", "records", "imported", "marked", "sync", "fatal", "app", "confined", "linux", "dropped",
         "opened", "saved"]
IMAP_KEY = "imap:0123456789abcdef0123456789abcdef"
SECRET = "Pässwort \"mit\" Zeichen\\"


class StandInApp(App):
    """The application with the stand-in page (or the real core) and a file
    beside the page folder that the page must not reach."""

    def __init__(self, root, args, core, env):
        super().__init__(root, args.bin, core, args.page, env,
                         extras=[(os.path.join(args.page, "probe.svg"), "outside.svg")])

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


def vault_run(root, args, env):
    """Vault requests from a core reach the Secret Service and back."""
    log = os.path.join(root, "vault.log")
    env = dict(env, QH_VAULT_LOG=log, QH_VAULT_SECRET=SECRET)
    app = StandInApp(root, args, args.vault_core, env)
    app.wait_flags(os.path.join(root, "vault.png"), "ready", "state", "app")
    # The shell that holds the secrets writes no core file.
    with open("/proc/%d/limits" % app.proc.pid) as f:
        core_limit = [l.split()[4:6] for l in f if l.startswith("Max core file size")]
    assert core_limit == [["0", "0"]], core_limit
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
    app = StandInApp(root, args, args.vault_core, env)
    app.wait_flags(os.path.join(root, "vault.png"), "ready", "state")
    lines = wait_for("two vault answers", lambda: os.path.exists(log) and len(open(log).readlines()) == 2 and
                     open(log).readlines())
    for l in lines:
        assert json.loads(l)["vaultResult"] == {"ok": False, "timedOut": True}, l
    app.quit()


def flood_run(root, args, env):
    """A core that speaks garbage and floods is ended as `worker`; the shell stays responsive."""
    app = StandInApp(root, args, args.flood_core, env)
    shot = os.path.join(root, "flood.png")
    app.wait_flags(shot, "state", "fatal")
    assert app.proc.poll() is None, "the shell ended"
    app.key("ctrl+r")
    app.wait_flags(shot, "sync")
    app.quit()


def frame_run(root, args, env):
    """Frames placed inside the page cannot reach the core; the main frame still can."""
    log = os.path.join(root, "core.log")
    app = StandInApp(root, args, args.record_core, dict(env, QH_CORE_LOG=log))
    app.wait_flags(os.path.join(root, "frame.png"), "ready", "state", "app")

    def received():
        with open(log) as f:
            return [json.loads(l) for l in f if l.strip()]

    app.key("f")
    wait_for("the main frame's post after the frames",
             lambda: any(r.get("args") == {"from": "after_frames"} for r in received()))
    # Anything a frame posted was posted before the main frame's request.
    from_frames = [r for r in received() if isinstance(r.get("args"), dict) and
                   r["args"].get("from") not in (None, "after_frames")]
    assert not from_frames, from_frames
    app.quit()


def core_run(root, args, env):
    """The real core: state, import through the chooser, mark, menu events, fatal and restart, quit."""
    state_file = os.path.join(env["XDG_DATA_HOME"], "Quellhafen", "state.json")
    shot = os.path.join(root, "core.png")
    app = StandInApp(root, args, os.path.join(args.bin, "QuellhafenCore"), env)
    app.wait_flags(shot, "state", "app", "confined", "linux")
    assert os.path.exists(os.path.join(os.path.dirname(state_file), ".session")), \
        "the core did not start with its state folder under XDG_DATA_HOME"

    fixture = os.path.join(root, "rechnung.eml")
    shutil.copy2(args.fixture, fixture)
    app.key("i")
    chooser = wait_for("the import chooser", lambda: run("xdotool", "search", "--onlyvisible", "--name",
                                                          "^E-Mails importieren$", env=env).stdout.split())[-1]
    app.key("ctrl+l", window=chooser)
    subprocess.run(["xdotool", "type", "--delay", "20", fixture], check=True, env=env)
    app.screenshot(os.path.join(root, "chooser.png"))
    app.key("Return", window=chooser)
    wait_for("the chooser to close", lambda: chooser not in run("xdotool", "search", "--onlyvisible", "--name",
                                                                 "^E-Mails importieren$", env=env).stdout.split())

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


def second_start_run(root, args, env):
    """A second start hands over to the running application and ends: one window, one core."""
    env = dict(env, XDG_DATA_HOME=os.path.join(root, "data"))
    app = StandInApp(root, args, os.path.join(args.bin, "QuellhafenCore"), env)
    app.wait_flags(os.path.join(root, "single.png"), "state", "app", "linux")
    cores = app.cores()
    assert len(cores) == 1, cores
    owner = run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "de.quellhafen.app",
                env=env).stdout
    assert "true" in owner, owner
    second = subprocess.run([os.path.join(app.folder, "QuellhafenApp")], env=env, capture_output=True, text=True,
                            timeout=30)
    assert second.returncode == 0, second
    windows = run("xdotool", "search", "--onlyvisible", "--name", "^Quellhafen$", env=env).stdout.split()
    assert windows == [app.window], windows
    assert app.cores() == cores, app.cores()
    assert app.proc.poll() is None, "the running application ended"
    app.quit()


def drop_run(root, args, env):
    """Files dragged from another application onto the window are imported; the page stays."""
    env = dict(env, XDG_DATA_HOME=os.path.join(root, "data"))
    state_file = os.path.join(env["XDG_DATA_HOME"], "Quellhafen", "state.json")
    shot = os.path.join(root, "drop.png")
    app = StandInApp(root, args, os.path.join(args.bin, "QuellhafenCore"), env)
    app.wait_flags(shot, "state", "app")
    dropped = [os.path.join(root, "rechnung.eml"), os.path.join(root, "notiz.txt")]
    shutil.copy2(args.fixture, dropped[0])
    with open(dropped[1], "w") as f:
        f.write("keine E-Mail\n")
    source = subprocess.Popen([args.drag_source, *dropped], env=env)
    try:
        wait_for("the drag source", lambda: run("xdotool", "search", "--onlyvisible", "--name", "^qh-drag-source$",
                                                env=env).stdout.split())
        g = app.geometry()
        target = (g["X"] + g["WIDTH"] // 2, g["Y"] + g["HEIGHT"] // 2)
        moves = [("mousemove", "40", "40"), ("mousedown", "1")]
        for step in range(1, 21):
            moves.append(("mousemove", str(40 + (target[0] - 40) * step // 20), str(40 + (target[1] - 40) * step // 20)))
        for move in moves:
            subprocess.run(["xdotool", *move], check=True, env=env)
            subprocess.run(["sleep", "0.05"])
        subprocess.run(["sleep", "0.5"])
        subprocess.run(["xdotool", "mouseup", "1"], check=True, env=env)
        app.wait_flags(shot, "dropped", "state")
    finally:
        source.terminate()
        source.wait(timeout=10)

    def records():
        try:
            with open(state_file) as f:
                return json.load(f).get("records") or []
        except (OSError, ValueError):
            return []

    wait_for("the dropped message as a record", lambda: any("2025-0342" in r.get("subject", "") for r in records()))
    # The page was not replaced by the dropped file: its flags are still there.
    assert app.flags(shot)["app"], "the page was navigated away"
    app.quit()


NOTICES = [
    {"kind": "urgent", "count": 1, "id": "imap:r1", "subject": "Mahnung zur Rechnung 2025-0342"},
    {"kind": "deadlines", "count": 3, "subject": "Abgabe Steuererklärung", "day": "2026-12-19"},
    {"kind": "urgent", "count": 2, "id": "imap:r7", "subject": ""},
]
ICS = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quellhafen//DE\r\nEND:VCALENDAR\r\n"


class NotificationServer:
    """The notification server on the test's session bus, recording into a log."""

    def __init__(self, root, args, env):
        self.log = os.path.join(root, "notifications.log")
        self.env = env
        self.proc = subprocess.Popen([args.notification_server, self.log], env=env)
        wait_for("the notification server", lambda: "true" in run(
            "gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
            "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications", env=env).stdout)

    def received(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(l) for l in f if l.strip()]

    def click(self, newest=True):
        """A click on the notification of the newest Notify call, or of the one before it."""
        self.proc.send_signal(signal.SIGUSR1 if newest else signal.SIGUSR2)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def logged(log):
    try:
        with open(log) as f:
            return [json.loads(l) for l in f if l.strip()]
    except OSError:
        return []


def page_reports(log, key):
    """What the stand-in page reported to the core under `key` (see standin.js), in order. A
    key that repeats on a loaded machine asks twice; the second gets busy and is left out."""
    return [r["args"][key] for r in logged(log) if isinstance(r.get("args"), dict) and key in r["args"] and
            r["args"][key].get("code") != "busy"]


def visible(env, window):
    return window in run("xdotool", "search", "--onlyvisible", "--name", "^Quellhafen$", env=env).stdout.split()


def notice_run(root, args, env):
    """Notices of the core become desktop notifications; a click brings the window back with its target."""
    log = os.path.join(root, "core.log")
    server = NotificationServer(root, args, env)
    try:
        app = StandInApp(root, args, args.record_core, dict(env, QH_CORE_LOG=log, QH_CORE_NOTICES=json.dumps(NOTICES)))
        app.wait_flags(os.path.join(root, "notice.png"), "ready", "state", "app")
        shown = wait_for("three notifications", lambda: len(server.received()) >= 3 and server.received())
        assert [(n["title"], n["body"]) for n in shown] == [
            ("Neue dringende E-Mail", "Mahnung zur Rechnung 2025-0342"),
            ("Morgen fällig: 3 Fristen", "Abgabe Steuererklärung und 2 weitere"),
            ("2 neue dringende E-Mails", "(ohne Betreff)"),
        ], shown
        # A click opens the application: each carries the default action.
        assert all("default" in n["actions"] for n in shown), shown
        # The second urgent notification replaces the first; the deadlines one stands beside it.
        assert shown[0]["replaces"] == 0 and shown[1]["replaces"] == 0, shown
        assert shown[2]["replaces"] == shown[0]["id"] != shown[1]["id"], shown

        # The window is gone from the screen; a click on the newest (urgent)
        # notification brings it back and the page selects that brief.
        subprocess.run(["xdotool", "windowunmap", "--sync", app.window], check=True, env=env)
        assert not visible(env, app.window)
        server.click(newest=True)
        wait_for("the window back on screen", lambda: visible(env, app.window))
        wait_for("the page told of the click", lambda: page_reports(log, "opened") == [{"id": "imap:r7"}])
        app.wait_flags(os.path.join(root, "notice.png"), "opened")
        server.click(newest=False)
        wait_for("the deadlines view",
                 lambda: page_reports(log, "opened") == [{"id": "imap:r7"}, {"view": "fristen"}])
        app.quit()
    finally:
        server.stop()


def find_save_panel(env):
    panels = run("xdotool", "search", "--onlyvisible", "--name", "^Fristen exportieren$", env=env).stdout.split()
    return panels[-1] if panels else None


def open_save_panel(app, key, log):
    """Presses `key` on the page until its export reaches the core, then waits
    for the save panel. Without a window manager the first key after a closed
    panel can get lost."""
    def exports():
        return len([r for r in logged(log) if r.get("action") == "calendar_export"])
    before = exports()
    for _ in range(3):
        app.key(key)
        try:
            wait_for("the export", lambda: exports() > before, timeout=40)
            break
        except AssertionError:
            pass
    return wait_for("the save panel", lambda: find_save_panel(app.env))


def save_run(root, args, env, scheme):
    """A calendar save through the GTK save panel: the file is written whole, the page hears the count."""
    log = os.path.join(root, "core.log")
    theme = {"light": {}, "dark": {"GTK_THEME": "Adwaita:dark"}}[scheme]
    # A home folder of its own: a file of another run there would be overwritten.
    env = dict(env, HOME=os.path.join(root, "home"), **theme)
    os.makedirs(env["HOME"])
    app = StandInApp(root, args, args.record_core, dict(env, QH_CORE_LOG=log, QH_CORE_ICS=ICS))
    app.wait_flags(os.path.join(root, "save.png"), "ready", "state", "app")
    # The panel opens in the home folder with the suggested name.
    out = env["HOME"]

    def saved_files():
        return sorted(os.listdir(out))

    panel = open_save_panel(app, "c", log)
    os.makedirs(args.artifacts, exist_ok=True)
    app.screenshot(os.path.join(args.artifacts, "quellhafen-save-panel-%s.png" % scheme))
    app.key("Return", window=panel)
    wait_for("the page told of the save", lambda: page_reports(log, "saved"))
    assert page_reports(log, "saved")[0]["data"] == {"saved": True, "count": 1}, page_reports(log, "saved")
    assert saved_files() == ["Quellhafen-Frist.ics"], saved_files()
    with open(os.path.join(out, "Quellhafen-Frist.ics"), newline="") as f:
        assert f.read() == ICS
    assert os.stat(os.path.join(out, "Quellhafen-Frist.ics")).st_mode & 0o7777 == 0o644
    app.wait_flags(os.path.join(root, "save.png"), "saved")
    if scheme == "dark":
        app.quit()
        return

    # All deadlines: the plural name.
    wait_for("the save panel to close", lambda: not find_save_panel(env))
    panel = open_save_panel(app, "a", log)
    app.key("Return", window=panel)
    wait_for("the second save", lambda: len(page_reports(log, "saved")) == 2)
    assert page_reports(log, "saved")[1]["data"] == {"saved": True, "count": 2}, page_reports(log, "saved")
    assert saved_files() == ["Quellhafen-Frist.ics", "Quellhafen-Fristen.ics"], saved_files()

    # Cancelled: nothing written, the page hears so.
    wait_for("the save panel to close", lambda: not find_save_panel(env))
    panel = open_save_panel(app, "c", log)
    app.key("Escape", window=panel)
    wait_for("the cancel", lambda: len(page_reports(log, "saved")) == 3)
    assert page_reports(log, "saved")[2]["data"] == {"saved": False}, page_reports(log, "saved")
    assert saved_files() == ["Quellhafen-Frist.ics", "Quellhafen-Fristen.ics"], saved_files()
    # The export never reached the page: it heard only the saves' answers.
    exports = [r for r in logged(log) if r.get("action") == "calendar_export"]
    assert [e["args"] for e in exports] == [{"ids": ["r1"]}, {}, {"ids": ["r1"]}], exports
    # The export replies stayed with the shell: the page's first answer to
    # each save was the save's own.
    assert [r["id"] for r in page_reports(log, "saved")] == [e["id"] for e in exports], page_reports(log, "saved")
    app.quit()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--page", required=True)
    p.add_argument("--fixture", required=True)
    p.add_argument("--vault-core", required=True)
    p.add_argument("--flood-core", required=True)
    p.add_argument("--record-core", required=True)
    p.add_argument("--drag-source", required=True)
    p.add_argument("--notification-server", required=True)
    p.add_argument("--artifacts", required=True)
    args = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("no display: run under xvfb-run")
    root = tempfile.mkdtemp(prefix="qh-app-")
    ok = False
    try:
        env = test_env(root)
        start_keyring(env)
        steps = (("vault", vault_run), ("no-keychain", no_keychain_run), ("flood", flood_run), ("frame", frame_run),
                 ("second-start", second_start_run), ("drop", drop_run), ("notice", notice_run),
                 ("save-light", lambda r, a, e: save_run(r, a, e, "light")),
                 ("save-dark", lambda r, a, e: save_run(r, a, e, "dark")), ("core", core_run))
        only = os.environ.get("QH_APP_STEPS")
        if only:
            steps = tuple(s for s in steps if s[0] in only.split(","))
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
