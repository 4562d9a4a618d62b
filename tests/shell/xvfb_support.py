"""Helpers of the tests that run the real Linux application under Xvfb.

The application is laid out in a temporary folder as the run command finds it
(core, page folder as Dashboard and the bridge script beside it) and driven
with xdotool; screenshots come from ImageMagick's import.
"""
import os
import shutil
import subprocess
import time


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


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def test_env(root):
    """An environment whose home, data, config, cache and runtime folders lie under root."""
    env = dict(os.environ, NO_AT_BRIDGE="1", HOME=os.path.join(root, "home"),
               XDG_DATA_HOME=os.path.join(root, "data"), XDG_CONFIG_HOME=os.path.join(root, "config"),
               XDG_CACHE_HOME=os.path.join(root, "cache"), XDG_RUNTIME_DIR=os.path.join(root, "run"))
    for d in ("home", "data", "config", "cache", "run"):
        os.makedirs(os.path.join(root, d), mode=0o700, exist_ok=True)
    return env


def start_keyring(env):
    """gnome-keyring as the Secret Service of the session bus, started with env."""
    # A password on standard input creates and unlocks the login collection
    # (with an empty one the daemon would need a prompt).
    out = run("gnome-keyring-daemon", "--unlock", "--components=secrets", input="qh-test", env=env)
    assert out.returncode == 0, out.stderr
    for line in out.stdout.splitlines():
        k, _, v = line.partition("=")
        if v:
            env[k] = v
    # The daemon answers before it has loaded the login collection; a store
    # made then asks (through a prompt no one answers) for a new default
    # collection. So wait until the default alias names the login collection.
    def login_is_default():
        alias = run("gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                    "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.ReadAlias", "default",
                    env=env, timeout=20)
        return alias.returncode == 0 and "/collection/login" in alias.stdout

    wait_for("the login collection as the keyring's default", login_is_default, timeout=60)
    # A store in the default collection proves it exists and is unlocked.
    probe = run("secret-tool", "store", "--label=probe", "service", "qh-probe", "account", "probe", input="x",
                env=env, timeout=60)
    assert probe.returncode == 0, probe.stderr
    run("secret-tool", "clear", "service", "qh-probe", "account", "probe", env=env)


class App:
    """The application started from its own folder: bin holds QuellhafenApp (and
    apple-mail.js when built), core is the core to lay beside it, page the page
    folder; extras are (source, name) pairs copied into the folder as well."""

    def __init__(self, root, bin, core, page, env, extras=()):
        self.folder = os.path.join(root, "app")
        os.makedirs(self.folder)
        shutil.copy2(os.path.join(bin, "QuellhafenApp"), self.folder)
        shutil.copy2(core, os.path.join(self.folder, "QuellhafenCore"))
        shutil.copytree(page, os.path.join(self.folder, "Dashboard"))
        if os.path.exists(os.path.join(bin, "apple-mail.js")):
            shutil.copy2(os.path.join(bin, "apple-mail.js"), self.folder)
        for source, name in extras:
            shutil.copy2(source, os.path.join(self.folder, name))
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
