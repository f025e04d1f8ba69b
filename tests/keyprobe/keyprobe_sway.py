"""keyprobe in a Wayland terminal (foot) on a real headless sway, run as a
user made for the test: the cursor's travel while Right is held shows the
rate the terminal repeats at, before and after each typematic call."""

import glob
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import desktop_session as ds  # noqa: E402
import keyprobe_screens as ks  # noqa: E402
from tmuxterm import Term  # noqa: E402

KEYPROBE = os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), "keyprobe"))
HOLD_MS = 2000
# The test's own starting rate, slower than any default.
START = (1000, 10)
FAST = (500, 30)
POWER_ON = (500, 11)  # sway takes whole characters per second: 10.9 becomes 11
# Each press is counted: the tolerance covers timer and scheduling jitter
# (about a tenth of the expected count, and never as much as the gap
# between the rates compared).
TOLERANCE = 0.12


class SwaySession:
    def __init__(self):
        self.user = ds.TestUser("keyprobe-sway")
        self.s = ds.Session(self.user)
        config = self.s.write("home/sway.conf", (
            "input type:keyboard {\n"
            f"  repeat_delay {START[0]}\n"
            f"  repeat_rate {START[1]}\n"
            "}\n"))
        self.sway = self.s.start(["sway", "-c", config], "sway.log", env={
            "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"})
        display = self.s.wait_for("sway's Wayland socket", self.s.wayland_socket)
        sock = self.s.wait_for("sway's IPC socket", lambda: glob.glob(os.path.join(self.s.runtime, "sway-ipc.*.sock")))
        self.env = {"WAYLAND_DISPLAY": display, "SWAYSOCK": sock[0], "XDG_RUNTIME_DIR": self.s.runtime,
                    "HOME": self.s.home}

    def terminal(self):
        """keyprobe in tmux, shown in foot: the test reads tmux's pane."""
        t = Term(KEYPROBE, env=self.env, user=(self.user.uid, self.user.gid))
        self.s.start(["foot", "tmux", "-S", t.socket, "attach"], "foot.log", env=self.env)
        # foot's client is attached once tmux counts it.
        self.s.wait_for("foot attached", lambda: t._tmux("list-clients").strip())
        t._tmux("resize-window", "-t", "0", "-x", "80", "-y", "25")  # foot's window is larger
        return t

    def key(self, *args):
        """One wtype per step: sway gives a virtual keyboard a new keymap
        when the rate changes, and a new keyboard's first key can be lost
        without a short pause first."""
        r = self.s.run(["wtype", "-s", "300", *args], env=self.env)
        if r.returncode != 0:
            raise AssertionError("wtype: " + r.stderr)

    def hold(self, key):
        self.key("-P", key, "-s", str(HOLD_MS), "-p", key)
        time.sleep(0.3)

    def close(self):
        self.s.close()
        self.user.close()


def travel(t):
    return t.cursor()[0] - 1


def count_x(t):
    return sum(r.count("x") for r in t.screen())


class KeyProbeSway(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ds.require("sway", "foot", "wtype", "tmux", "setpriv", "useradd")
        cls.sway = SwaySession()

    @classmethod
    def tearDownClass(cls):
        cls.sway.close()

    def assertRate(self, measured, rate, what):
        expected = ds.presses(rate[0], rate[1], HOLD_MS)
        print(f"{what}: {measured} presses in {HOLD_MS} ms (expected {expected} at {rate[0]} ms / {rate[1]} cps)",
              file=sys.stderr)
        self.assertLessEqual(abs(measured - expected), max(2, expected * TOLERANCE), what)

    def reset_rate(self):
        r = self.sway.s.run(["swaymsg", f"input type:keyboard repeat_delay {START[0]}, "
                             f"input type:keyboard repeat_rate {START[1]}"], env=self.sway.env)
        self.assertEqual(r.returncode, 0, r.stderr)

    def first_run(self, t):
        t.wait_for(ks.PRESS_ANY_KEY, timeout=10)
        self.sway.key("-k", "space")
        t.wait_for(ks.FIRST_PROMPT)
        self.sway.hold("right")
        self.assertRate(travel(t), START, "first run")
        self.sway.key("-k", "Return")
        t.wait_for(ks.SECOND_PROMPT)
        t.wait_for(lambda s: t.cursor() == (1, 14))
        time.sleep(0.2)
        self.sway.hold("right")
        self.assertRate(travel(t), FAST, "second run")

    def test_both_runs_and_the_rate_left_behind(self):
        self.reset_rate()
        with self.sway.terminal() as t:
            self.first_run(t)
            self.sway.key("-k", "Return")
            self.assertEqual(t.wait_exit(), 0)
            self.assertIn(ks.CLOSING[0], t.screen())
            time.sleep(0.3)
            before = count_x(t)
            self.sway.hold("x")  # echoed by the terminal after the program
            self.assertRate(count_x(t) - before, POWER_ON, "at the shell afterwards")

    def test_break_in_second_run_keeps_fast_rate(self):
        self.reset_rate()
        with self.sway.terminal() as t:
            self.first_run(t)
            self.sway.key("-M", "ctrl", "-k", "backslash", "-m", "ctrl")
            self.assertEqual(t.wait_exit(), 255)
            self.assertTrue(any("^C" in r for r in t.screen()))
            time.sleep(0.3)
            before = count_x(t)
            self.sway.hold("x")
            self.assertRate(count_x(t) - before, FAST, "at the shell after the break")


if __name__ == "__main__":
    unittest.main(verbosity=2)
