#!/usr/bin/env python3
"""The real application with a full store of worst-case records under Xvfb.

16 accounts and 1600 records whose text members all sit at their byte limits
and are made of <, > and &, which the core's JSON writer escapes to six bytes
each: every `state` reply is a line of about 50 MB. It goes through the real
shell's line reader into the real page in WebKitGTK. The application keeps
its core, and keys typed into the window still reach the state file, each
change followed by another full reply.

    xvfb-run -a dbus-run-session -- app_worst_store_xvfb_test.py --bin build/bin --page resources/Dashboard
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time

from worst_store import worst_state
from xvfb_support import App, alive, start_keyring, test_env, wait_for

class StateFile:
    """The records of the state file, read again only when the file changed."""

    def __init__(self, path):
        self.path, self.stamp, self.records = path, None, []

    def current(self):
        try:
            st = os.stat(self.path)
        except OSError:
            return self.records
        if (st.st_mtime_ns, st.st_size) != self.stamp:
            try:
                with open(self.path) as f:
                    self.records = json.load(f)["records"]
                self.stamp = (st.st_mtime_ns, st.st_size)
            except (OSError, ValueError):
                pass
        return self.records


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--page", required=True)
    args = p.parse_args()
    args.bin = os.path.abspath(args.bin)
    if not os.environ.get("DISPLAY"):
        sys.exit("no display: run under xvfb-run")
    root = tempfile.mkdtemp(prefix="qh-app-worst-")
    ok = False
    try:
        env = test_env(root)
        start_keyring(env)
        path = os.path.join(env["XDG_DATA_HOME"], "Quellhafen", "state.json")
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            json.dump(worst_state(time.time()), f, ensure_ascii=False, separators=(",", ":"))
        state = StateFile(path)
        app = App(root, args.bin, os.path.join(args.bin, "QuellhafenCore"), args.page, env)
        core = wait_for("the core", app.cores)
        assert len(core) == 1, core
        core = core[0]

        # The first record of the list moves to the area "studium" (key 3)
        # once the page shows the list of the first reply; typed again until
        # it has.
        def moved():
            app.key("Home", "3")
            time.sleep(1)
            return [r for r in state.current() if r.get("area") == "studium"]

        wait_for("a key press reaching the state file", moved, timeout=600)
        # The change brought `changed` and another full reply; x then marks the
        # selected record done through the page that drew it.
        def done():
            app.key("x")
            time.sleep(1)
            return [r for r in state.current() if r.get("done")]

        wait_for("a second key press reaching the state file", done, timeout=600)
        assert len(state.current()) == 1600
        assert alive(core) and app.cores() == [core], "the application lost its core"
        app.quit()
        ok = True
    finally:
        if not ok:
            log = os.path.join(root, "app.log")
            if os.path.exists(log):
                print(open(log, errors="replace").read()[-4000:])
        shutil.rmtree(root, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
