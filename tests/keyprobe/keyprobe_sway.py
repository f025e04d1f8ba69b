"""keyprobe in a Wayland terminal (foot) on a real headless sway, run as a
user made for the test: the cursor's travel while Right is held shows the
rate the terminal repeats at, before and after each typematic call."""

import glob
import os
import time
import unittest

import desktop_session as ds  # noqa: E402
import tmuxterm  # noqa: E402
from tmuxterm import Term  # noqa: E402

KEYPROBE = os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), "keyprobe"))
START = (1000, 10)  # the test's own, slower than any default


class SwaySession(ds.Desktop):
    def start(self):
        self.keyprobe = self.s.copy(KEYPROBE)
        config = self.s.write("home/sway.conf", (
            "input type:keyboard {\n"
            f"  repeat_delay {START[0]}\n"
            f"  repeat_rate {START[1]}\n"
            "}\n"))
        self.s.start(["sway", "-c", config], "sway.log", env={
            "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"})
        display = self.s.wait_for("sway's Wayland socket", self.s.wayland_socket)
        sock = self.s.wait_for("sway's IPC socket",
                               lambda: glob.glob(os.path.join(self.s.runtime, "sway-ipc.*.sock")))
        self.env = {"WAYLAND_DISPLAY": display, "SWAYSOCK": sock[0],
                    "XDG_RUNTIME_DIR": self.s.runtime, "HOME": self.s.home}

    def terminal(self):
        """keyprobe in tmux, shown in foot: the test reads tmux's pane."""
        return self.s.attach_foot(Term(self.keyprobe, cwd=self.s.home, env=self.env,
                                       user=(self.user.uid, self.user.gid)), self.env)

    def wtype(self, *args):
        """One wtype per step: sway gives a virtual keyboard a new keymap
        when the rate changes, and a new keyboard's first key can be lost
        without a short pause first."""
        r = self.s.run(["wtype", "-s", "300", *args], env=self.env)
        if r.returncode != 0:
            raise AssertionError("wtype: " + r.stderr)

    def tap(self, key):
        self.wtype("-k", key)

    def hold(self, key):
        self.wtype("-P", key, "-s", str(ds.HOLD_MS), "-p", key)
        time.sleep(0.3)

    def press_break(self):
        self.wtype("-M", "ctrl", "-k", "backslash", "-m", "ctrl")

    def reset_rate(self):
        r = self.s.run(["swaymsg", f"input type:keyboard repeat_delay {START[0]}, "
                        f"input type:keyboard repeat_rate {START[1]}"], env=self.env)
        if r.returncode != 0:
            raise AssertionError("swaymsg: " + r.stderr)


class KeyProbeSway(ds.RepeatTravel, unittest.TestCase):
    START = START
    FAST = (500, 30)
    POWER_ON = (500, 11)  # sway takes whole characters per second: 10.9 becomes 11

    TOOLS = ("sway", "swaymsg", "foot", "wtype", "tmux", "setpriv", "useradd")
    SESSION = SwaySession


if __name__ == "__main__":
    tmuxterm.main()
