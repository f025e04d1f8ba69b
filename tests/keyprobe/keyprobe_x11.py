"""keyprobe's typematic calls reaching an X server (Xvfb), read back with xset."""

import ctypes
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import keyprobe_screens as ks  # noqa: E402
import tmuxterm  # noqa: E402
from tmuxterm import Term, wait_until  # noqa: E402

KEYPROBE = os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), "keyprobe"))


class Xvfb:
    """A private X server on a display number it picks itself. -noreset: an
    X server resets its keyboard settings whenever its last client leaves,
    and keyprobe's connection is the only one while it runs."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x16"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def xset(self, *args):
        return subprocess.run(
            ["xset", "-display", self.display, *args], check=True, capture_output=True, text=True
        ).stdout

    def repeat(self):
        """(delay ms, rate per second) as xset reports them."""
        m = re.search(r"auto repeat delay:\s*(\d+)\s+repeat rate:\s*(\d+)", self.xset("q"))
        return int(m.group(1)), int(m.group(2))

    def xkb_repeat(self):
        """(delay, interval) in ms straight from XKB: xset shows only a whole rate."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XkbGetAutoRepeatRate.argtypes = [ctypes.c_void_p, ctypes.c_uint] + [
            ctypes.POINTER(ctypes.c_uint)
        ] * 2
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        d = x11.XOpenDisplay(self.display.encode())
        delay, interval = ctypes.c_uint(), ctypes.c_uint()
        x11.XkbGetAutoRepeatRate(d, 0x0100, ctypes.byref(delay), ctypes.byref(interval))
        x11.XCloseDisplay(d)
        return delay.value, interval.value

    def wait_repeat(self, expected, timeout=5.0):
        try:
            wait_until(lambda: self.repeat() == expected, timeout, f"repeat {expected}", 0.05)
        except AssertionError as e:
            raise AssertionError(f"{e}: it is {self.repeat()}") from None

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


FAST = (500, 30)  # delay code 1, rate code 00h
POWER_ON = (500, 10)  # rate code 0Bh: 10.9 per second, an interval of 92 ms
BEFORE = (660, 25)


class KeyProbeX11(unittest.TestCase):
    def run_until_second_run(self, x, t):
        t.wait_for(ks.PRESS_ANY_KEY)
        t.keys("x")
        t.wait_for(ks.FIRST_PROMPT)
        t.keys("Right", "Right")
        time.sleep(0.2)
        # The first run shows the rate in force when the program started.
        self.assertEqual(x.repeat(), BEFORE)
        t.keys("Enter")
        t.wait_for(ks.SECOND_PROMPT)
        x.wait_repeat(FAST)
        self.assertEqual(x.xkb_repeat(), (500, 33))

    def test_fast_then_power_on_rate(self):
        with Xvfb() as x:
            x.xset("r", "rate", str(BEFORE[0]), str(BEFORE[1]))
            self.assertEqual(x.repeat(), BEFORE)
            with Term(KEYPROBE, env={"DISPLAY": x.display}) as t:
                self.run_until_second_run(x, t)
                t.keys("Enter")
                self.assertEqual(t.wait_exit(), 0)
                self.assertEqual(x.repeat(), POWER_ON)
                self.assertEqual(x.xkb_repeat(), (500, 92))
                # The X server took the setting: no word after the screen.
                self.assertEqual((t.screen()[13:], t.cursor()), (ks.final_screen(0, 0)[13:], ks.END_CURSOR))

    def test_break_in_second_run_keeps_fast_rate(self):
        with Xvfb() as x:
            x.xset("r", "rate", str(BEFORE[0]), str(BEFORE[1]))
            with Term(KEYPROBE, env={"DISPLAY": x.display}) as t:
                self.run_until_second_run(x, t)
                t.raw(b"\x1c")
                self.assertEqual(t.wait_exit(), 255)
                self.assertTrue(any("^C" in r for r in t.screen()))
                self.assertEqual(x.repeat(), FAST)
                self.assertEqual((t.screen()[ks.RUN_ROW:], t.cursor()), ([""] * (25 - ks.RUN_ROW), (1, ks.RUN_ROW + 1)))

    def test_break_with_enter_behind_it_sets_nothing(self):
        with Xvfb() as x:
            x.xset("r", "rate", str(BEFORE[0]), str(BEFORE[1]))
            with Term(KEYPROBE, env={"DISPLAY": x.display}) as t:
                t.wait_for(ks.PRESS_ANY_KEY)
                t.keys("x")
                t.wait_for(ks.FIRST_PROMPT)
                t.raw(b"\x1c\r")
                self.assertEqual(t.wait_exit(), 255)
                self.assertEqual(x.repeat(), BEFORE)

    def test_display_gone_before_the_power_on_rate(self):
        # The X server took the fast rate and is gone by the second Enter:
        # the session's rate was changed, so no word says it was not.
        x = Xvfb()
        try:
            x.xset("r", "rate", str(BEFORE[0]), str(BEFORE[1]))
            with Term(KEYPROBE, env={"DISPLAY": x.display, "WAYLAND_DISPLAY": ""}) as t:
                self.run_until_second_run(x, t)
                x.close()
                t.keys("Enter")
                self.assertEqual(t.wait_exit(), 0)
                self.assertEqual((t.screen()[13:], t.cursor()), (ks.final_screen(0, 0)[13:], ks.END_CURSOR))
        finally:
            x.close()

    def test_unreachable_display(self):
        # No X server behind DISPLAY: the rate calls do nothing, the run goes
        # on, and once it has ended a word says so.
        with Term(KEYPROBE, env={"DISPLAY": ":7919", "WAYLAND_DISPLAY": ""}) as t:
            t.wait_for(ks.PRESS_ANY_KEY)
            t.keys("x")
            t.wait_for(ks.FIRST_PROMPT)
            t.keys("Enter")
            t.wait_for(ks.SECOND_PROMPT)
            t.keys("Enter")
            self.assertEqual(t.wait_exit(), 0)
            screen, cursor = ks.noted(ks.final_screen(0, 0), ks.END_CURSOR[1])
            self.assertEqual((t.screen()[13:], t.cursor()), (screen[13:], cursor))
            self.assertTrue(t.mode_restored())


if __name__ == "__main__":
    tmuxterm.main()
