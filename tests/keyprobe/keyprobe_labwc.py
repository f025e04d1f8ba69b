"""keyprobe in foot on a real labwc, built from its source (the tarball in
THIRDPARTY_DIR), nested in a headless sway (a headless labwc has no
keyboard), run as a user made for the test: the cursor's travel while
Right is held through a virtual keyboard shows the rate labwc announces,
before and after each typematic call."""

import glob
import os
import shutil
import signal
import subprocess
import tarfile
import tempfile
import time
import unittest

import desktop_session as ds  # noqa: E402
from desktop_session import ks  # noqa: E402
import tmuxterm  # noqa: E402
from tmuxterm import Term  # noqa: E402

KEYPROBE = os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), "keyprobe"))
SOURCE = "labwc-0.5.3"
START = (1000, 10)  # the test's own, slower than any default
# evdev key codes
CODES = {"Right": 106, "Return": 28, "space": 57, "x": 45, "Control_L": 29, "backslash": 43}
CONTROL_MASK = 4  # Control in the us keymap's modifiers

built = {}


def labwc_binary():
    """labwc built once for the whole run, where the test user can run it."""
    if "path" in built:
        return built["path"]
    tarball = os.path.join(os.environ.get("THIRDPARTY_DIR", ""), SOURCE + ".tar.gz")
    if not os.environ.get("THIRDPARTY_DIR") or not os.path.exists(tarball):
        ds.unavailable(f"no {SOURCE}.tar.gz: set THIRDPARTY_DIR (.ci/run does)")
    ds.require("meson", "ninja", "pkg-config")
    where = tempfile.mkdtemp(prefix="keyprobe-labwc-build.")
    os.chmod(where, 0o755)
    with tarfile.open(tarball) as t:
        t.extractall(where, filter="data")
    source = os.path.join(where, SOURCE)
    for argv in (["meson", "setup", "build", "-Dxwayland=disabled", "-Dman-pages=disabled"],
                 ["ninja", "-C", "build", "-j4"]):
        r = subprocess.run(argv, cwd=source, capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError(f"{' '.join(argv)}:\n{r.stdout[-2000:]}{r.stderr[-2000:]}")
    built["dir"] = where
    built["path"] = os.path.join(source, "build", "labwc")
    return built["path"]


def rc_xml(delay, rate):
    return ("<?xml version=\"1.0\"?>\n<labwc_config>\n  <core><gap>0</gap></core>\n"
            f"  <keyboard>\n    <repeatRate>{rate}</repeatRate>\n    <repeatDelay>{delay}</repeatDelay>\n"
            "  </keyboard>\n</labwc_config>\n")


class NestedSession(ds.Desktop):
    """A compositor nested in a headless sway, keys through a virtual
    keyboard on sway: start_nested(sway_env) starts it and sets self.env."""

    def start(self):
        self.keyprobe = self.s.copy(KEYPROBE)
        here = os.path.dirname(os.path.abspath(__file__))
        for module in ("fake_peer.py", "fake_wayland.py"):  # what the keyboard imports, beside it
            self.s.copy(os.path.join(here, module))
        keyboard = self.s.copy(os.path.join(here, "virtual_keyboard.py"))
        config = self.s.write("home/sway.conf", "default_border none\n")
        self.s.start(["sway", "-c", config], "sway.log", env={
            "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"})
        sway_display = self.s.wait_for("sway's Wayland socket", self.s.wayland_socket)
        sway_env = {"WAYLAND_DISPLAY": sway_display, "XDG_RUNTIME_DIR": self.s.runtime, "HOME": self.s.home}
        self.keys = subprocess.Popen(
            self.s.as_user([ds.DEBIAN_PYTHON, keyboard]),
            env=dict(self.s.env, **sway_env), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.keys.stdout.readline().strip() != "ok":
            raise AssertionError("no virtual keyboard:\n" + self.s.log("sway.log"))
        self.start_nested(sway_env)

    def nested_socket(self, what, sway_env):
        return self.s.wait_for(what, lambda: next(
            (os.path.basename(p) for p in glob.glob(os.path.join(self.s.runtime, "wayland-*"))
             if not p.endswith(".lock") and os.path.basename(p) != sway_env["WAYLAND_DISPLAY"]), None))

    def order(self, *lines):
        for line in lines:
            self.keys.stdin.write(line + "\n")
            self.keys.stdin.flush()
            if self.keys.stdout.readline().strip() != "ok":
                raise AssertionError("virtual keyboard failed")

    def terminal(self):
        return self.s.attach_foot(Term(self.keyprobe, cwd=self.s.home, env=self.env,
                                       user=(self.user.uid, self.user.gid)), self.env)

    def tap(self, key):
        self.order("sleep 200", f"press {CODES[key]}", f"release {CODES[key]}")

    def hold(self, key):
        self.order(f"press {CODES[key]}", f"sleep {ds.HOLD_MS}", f"release {CODES[key]}")
        time.sleep(0.3)

    def press_break(self):
        self.order(f"press {CODES['Control_L']}", f"mods {CONTROL_MASK}", f"press {CODES['backslash']}",
                   f"release {CODES['backslash']}", f"release {CODES['Control_L']}", "mods 0")

    def stop(self):
        if getattr(self, "keys", None):
            self.keys.stdin.close()
            self.keys.terminate()
            self.keys.wait()
            self.keys.stdout.close()


class LabwcSession(NestedSession):
    def start_nested(self, sway_env):
        labwc = labwc_binary()
        self.rc = self.s.write("home/.config/labwc/rc.xml", rc_xml(*START))
        self.labwc = self.s.start([labwc], "labwc.log", env={
            **sway_env, "WLR_BACKENDS": "wayland", "WLR_RENDERER": "pixman"})
        display = self.nested_socket("labwc's Wayland socket", sway_env)
        # What labwc 0.5.3 gives the clients it starts: its socket, no LABWC_PID.
        self.env = {"WAYLAND_DISPLAY": display, "XDG_RUNTIME_DIR": self.s.runtime, "HOME": self.s.home}

    def reset_rate(self):
        with open(self.rc, "w") as f:
            f.write(rc_xml(*START))
        os.kill(self.labwc.pid, signal.SIGHUP)
        time.sleep(0.3)


class KeyProbeLabwc(ds.RepeatTravel, unittest.TestCase):
    START = START
    FAST = (500, 30)
    POWER_ON = (500, 11)  # labwc takes whole characters per second: 10.9 becomes 11

    TOOLS = ("sway", "foot", "tmux", "setpriv", "useradd", ds.DEBIAN_PYTHON)
    SESSION = LabwcSession

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        labwc_binary()  # before any test user is made: a missing source is a skip

    @classmethod
    def tearDownClass(cls):
        if "dir" in built:
            shutil.rmtree(built["dir"], ignore_errors=True)

    def test_rc_xml_changed_in_place(self):
        # The user's file keeps every other byte; only the two values change.
        self.session.reset_rate()
        with self.session.terminal() as t:
            self.begin(t)
            self.session.tap("Return")
            t.wait_for(ks.SECOND_PROMPT)
            with open(self.session.rc) as f:
                self.assertEqual(f.read(), rc_xml(500, 30))
            self.assertEqual(os.stat(self.session.rc).st_uid, self.session.user.uid)


if __name__ == "__main__":
    tmuxterm.main()
