#!/usr/bin/env python3
"""The real application with the real dashboard page under Xvfb.

Run inside a display and a private D-Bus session, e.g.
  xvfb-run -a dbus-run-session -- app_page_xvfb_test.py --bin build/bin ...
The page fixtures are imported once through the real core into a state file
under XDG_DATA_HOME. The application then shows them in WebKitGTK: keys typed
into its window reach the page, whose requests reach the core and change the
state file. Screenshots of the window in the light and the dark scheme are
kept as artifacts.
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

from xvfb_support import App, alive, run, start_keyring, test_env, wait_for

# The page's areas in the order of the keys 1 to 7.
AREAS = ["privat", "beruf", "studium", "einkauf", "reisen", "versicherung", "finanzen"]
# The background of a selected row (--selected of styles.css), light and dark.
LIGHT_SELECTED, DARK_SELECTED = "#eaf2fc", "#1e2a38"
# The marked deadline sentence of an original (--mark of styles.css).
LIGHT_MARK, DARK_MARK = "#fff0a8", "#5c4a12"


def records(state_file):
    try:
        with open(state_file) as f:
            return json.load(f).get("records") or []
    except (OSError, ValueError):
        return []


def import_fixtures(core, state_file, paths):
    """Imports the files through the core speaking its JSON lines, then ends it."""
    os.makedirs(os.path.dirname(state_file), exist_ok=True)
    apple = os.path.join(os.path.dirname(core), "apple-mail.js")
    proc = subprocess.Popen([core, "--state", state_file, "--apple", apple], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    proc.stdin.write(json.dumps({"id": 1, "action": "file_import", "args": {"paths": paths}}) + "\n")
    proc.stdin.flush()
    for line in proc.stdout:
        reply = json.loads(line)
        if reply.get("id") == 1:
            assert reply.get("ok") is True, reply
            break
    proc.stdin.close()
    assert proc.wait(timeout=30) == 0, "the core did not end cleanly"
    found = records(state_file)
    assert found, "no records imported"
    return found


def pixels(shot, colour, env):
    """How many pixels of the screenshot have exactly the colour."""
    out = run("convert", shot, "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
              "-format", "%[fx:int(mean*w*h+0.5)]", "info:", env=env)
    return int(out.stdout)


def page_run(root, args, env, state_file, area, selected, shot):
    """Starts the application and proves with keys that the page drives the
    core: the last and the first record of the list are set to the area.
    Both keys are idempotent, so they are typed again until the page has
    loaded, drawn the records, and its request has reached the core. The
    first record stays selected: the screenshot is taken once its row shows
    on screen in the colour of a selected row of the scheme (the window's
    pixels follow the page with a delay under Xvfb)."""
    app = App(root, args.bin, os.path.join(args.bin, "QuellhafenCore"), args.page, env)
    before = {r["id"]: r.get("area") for r in records(state_file)}
    digit = str(AREAS.index(area) + 1)

    def area_set():
        app.key("End", digit, "Home", digit)
        return [r for r in records(state_file) if r.get("area") != before.get(r["id"])]

    wait_for("a record set to " + area, area_set, timeout=90)

    def drawn():
        app.screenshot(shot)
        return pixels(shot, selected, env) > 20000

    wait_for("the selected record on screen in " + selected, drawn, timeout=90)
    cores = app.cores()
    assert len(cores) == 1, cores
    return app, cores[0]


def original_run(app, env, mark, shot):
    """Opens the original of the first brief with a deadline: the shell
    forwards the request, the real core reads the message again from its
    imported file, and the page shows it with the deadline sentence marked.
    The screenshot is taken once the mark shows; Escape closes the dialog."""
    def shown():
        app.key("g", "f", "Home", "o")
        app.screenshot(shot)
        return pixels(shot, mark, env) > 1500

    wait_for("the original with its marked sentence in " + mark, shown, timeout=90)
    app.key("Escape")


def quit_app(app, core):
    app.quit()
    assert not alive(core), "the core outlived the application"
    assert not [p for p in run("pgrep", "-x", "QuellhafenCore").stdout.split() if exe(p).startswith(app.folder)]


def exe(pid):
    try:
        return os.readlink("/proc/%s/exe" % pid)
    except OSError:
        return ""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--page", required=True)
    p.add_argument("--fixtures", required=True)
    p.add_argument("--artifacts", required=True)
    args = p.parse_args()
    args.bin = os.path.abspath(args.bin)
    if not os.environ.get("DISPLAY"):
        sys.exit("no display: run under xvfb-run")
    root = tempfile.mkdtemp(prefix="qh-app-page-")
    ok = False
    try:
        env = test_env(root)
        # Started here with the temporary home; the bus would start one in the real one.
        start_keyring(env)
        state_file = os.path.join(env["XDG_DATA_HOME"], "Quellhafen", "state.json")
        fixtures = sorted(glob.glob(os.path.join(args.fixtures, "*")))
        import_fixtures(os.path.join(args.bin, "QuellhafenCore"), state_file, fixtures)
        os.makedirs(args.artifacts, exist_ok=True)

        print("-- light", flush=True)
        folder = os.path.join(root, "light")
        os.makedirs(folder)
        light_shot = os.path.join(args.artifacts, "app-page-light.png")
        app, core = page_run(folder, args, env, state_file, "studium", LIGHT_SELECTED, light_shot)
        # x marks the selected record done.
        app.key("x")
        wait_for("a record done", lambda: [r for r in records(state_file) if r.get("done")])
        assert len([r for r in records(state_file) if r.get("done")]) == 1
        original_run(app, env, LIGHT_MARK, os.path.join(args.artifacts, "app-page-original-light.png"))
        quit_app(app, core)

        print("-- dark", flush=True)
        folder = os.path.join(root, "dark")
        os.makedirs(folder)
        dark_shot = os.path.join(args.artifacts, "app-page-dark.png")
        # GTK's dark theme makes WebKitGTK report prefers-color-scheme: dark:
        # the selected row shows in the dark scheme's colour.
        app, core = page_run(folder, args, dict(env, GTK_THEME="Adwaita:dark"), state_file, "reisen",
                             DARK_SELECTED, dark_shot)
        original_run(app, env, DARK_MARK, os.path.join(args.artifacts, "app-page-original-dark.png"))
        quit_app(app, core)
        ok = True
    finally:
        if not ok:
            for dirpath, _, files in os.walk(root):
                for f in files:
                    if f.endswith(".log"):
                        print("== " + os.path.join(dirpath, f))
                        print(open(os.path.join(dirpath, f), errors="replace").read()[-4000:])
        shutil.rmtree(root, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
