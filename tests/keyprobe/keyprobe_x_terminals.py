"""keyprobe end to end in real X terminal emulators (xterm, rxvt-unicode)
under Xvfb, the keys pressed and held with xdotool so that the X server's
own autorepeat does the repeating.

keyprobe runs under script(1) inside the terminal: script passes the
terminal's bytes through unchanged and logs both ways, so the test reads
the cursor from keyprobe's output and sees which bytes the terminal sent.

Travel of a held Right: the X server sends the press, then a repeat at the
delay and one more each interval, so holding for h ms gives
2 + (h - delay) // interval keys (1 if h < delay). The hold is timed from before the press to after the release, which
bounds h; the travel must lie within those bounds widened by
max(2, 10%) keys, for the scheduling of the X server, the terminal and
keyprobe on a shared machine.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import keyprobe_screens as ks  # noqa: E402
from keyprobe_x11 import Xvfb  # noqa: E402
from tmuxterm import skip_or_fail, wait_until  # noqa: E402

KEYPROBE = os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), "keyprobe"))
TOOLS = ("Xvfb", "xset", "xdotool", "xterm", "urxvt", "script")

BEFORE = (300, 20)  # xset r rate: the rate in force when keyprobe starts
FAST = (500, 33)  # delay code 1, rate code 00h (30 per second), as XKB keeps it
HOLD = 2.0  # seconds
TIMEOUT = 10.0

# Each terminal at 80x25, with the core font the X server has built in.
TERMINALS = {
    # xterm as many set it up: Alt sends Esc before the key.
    "xterm": ["xterm", "-geometry", "80x25+0+0", "-fn", "fixed", "-xrm", "XTerm*metaSendsEscape: true"],
    "rxvt-unicode": ["urxvt", "-geometry", "80x25+0+0", "-fn", "fixed"],
}
# What each sends for Shift+Right, Alt+Right and Alt+Enter (xterm sends
# nothing for Alt+Enter): proof the forms under test did reach keyprobe.
SENT = {
    "xterm": [b"\x1b[1;2C", b"\x1b[1;3C"],
    "rxvt-unicode": [b"\x1b[c", b"\x1b\x1b[C", b"\x1b\r"],
}


def keys_for(hold_ms, delay, interval):
    return 1 if hold_ms < delay else 2 + int((hold_ms - delay) // interval)


class Session:
    """keyprobe in a terminal emulator on the X server, logged by script."""

    def __init__(self, x, command):
        self.x = x
        self.dir = tempfile.mkdtemp(prefix="xterminal.")
        self.out = os.path.join(self.dir, "out")
        self.inp = os.path.join(self.dir, "in")
        self.rc = os.path.join(self.dir, "rc")
        inner = (
            f"script -q -f -e -I {shlex.quote(self.inp)} -O {shlex.quote(self.out)} "
            f"-c {shlex.quote(KEYPROBE)}; echo $? > {shlex.quote(self.rc)}.tmp; "
            f"mv {shlex.quote(self.rc)}.tmp {shlex.quote(self.rc)}"
        )
        env = dict(os.environ, DISPLAY=x.display)
        env.pop("TMUX", None)
        self.proc = subprocess.Popen(
            [*command, "-e", "sh", "-c", inner], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        self.window = None

    def tool(self, *args):
        return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.x.display),
                              check=True, capture_output=True, text=True, timeout=TIMEOUT).stdout

    def output(self):
        try:
            with open(self.out, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def sent(self):
        with open(self.inp, "rb") as f:
            return f.read()

    def wait_for(self, text):
        def shown():
            if self.proc.poll() is not None:
                raise AssertionError(f"the terminal ended; keyprobe wrote {self.output()[-300:]!r}")
            return text.encode() in self.output()

        wait_until(shown, TIMEOUT, f"{text!r} from keyprobe")

    def focus(self):
        """Keyboard focus on the terminal's window (no window manager here)."""
        pid = str(self.proc.pid)
        self.window = self.tool("search", "--sync", "--onlyvisible", "--pid", pid).split()[0]
        self.tool("windowfocus", "--sync", self.window)

    def settle(self):
        """Waits until keyprobe has written nothing for a while."""
        last, quiet_since = None, time.monotonic()
        while time.monotonic() - quiet_since < 0.4:
            now = len(self.output())
            if now != last:
                last, quiet_since = now, time.monotonic()
            time.sleep(0.05)

    def cursor(self):
        """(column, row) of the last cursor move keyprobe made."""
        moves = re.findall(rb"\x1b\[(\d+);(\d+)H", self.output())
        row, column = moves[-1]
        return int(column), int(row)

    def press(self, *keys):
        self.tool("key", "--delay", "60", *keys)
        self.settle()

    def hold(self, key, seconds):
        """Holds the key; returns the shortest and longest it can have been down, in ms."""
        t0 = time.monotonic()
        self.tool("keydown", key)
        t1 = time.monotonic()
        time.sleep(seconds)
        t2 = time.monotonic()
        self.tool("keyup", key)
        t3 = time.monotonic()
        self.settle()
        return (t2 - t1) * 1000, (t3 - t0) * 1000

    def wait_exit(self):
        wait_until(lambda: os.path.exists(self.rc), TIMEOUT, "keyprobe to end")
        with open(self.rc) as f:
            return int(f.read())

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()  # the terminal's end hangs up keyprobe and script too
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class KeyProbeInXTerminals(unittest.TestCase):
    def setUp(self):
        missing = [t for t in TOOLS if not shutil.which(t)]
        if missing:
            skip_or_fail(self, f"missing {missing}")

    def assert_travel(self, s, start_column, bounds, rate, what):
        delay, interval = rate
        low = keys_for(bounds[0], delay, interval)
        high = keys_for(bounds[1], delay, interval)
        slack = max(2, round(0.1 * high))
        travel = s.cursor()[0] - start_column
        print(f"  {what}: {travel} columns in {bounds[0]:.0f}-{bounds[1]:.0f} ms held "
              f"at {delay} ms + {interval} ms (expected {low}-{high})", file=sys.stderr)
        self.assertGreaterEqual(travel, low - slack, what)
        self.assertLessEqual(travel, high + slack, what)
        return travel

    def run_in(self, name):
        with Xvfb() as x:
            x.xset("r", "rate", str(BEFORE[0]), str(BEFORE[1]))
            before = x.xkb_repeat()  # (delay, interval) as the server keeps them
            s = Session(x, TERMINALS[name])
            try:
                s.wait_for(ks.PRESS_ANY_KEY)
                s.focus()
                s.press("x")
                s.wait_for(ks.FIRST_PROMPT)
                s.settle()
                self.assertEqual(s.cursor(), (1, ks.RUN_ROW))

                # First run, at the rate in force.
                bounds = s.hold("Right", HOLD)
                self.assert_travel(s, 1, bounds, before, f"{name}, first run")
                column = s.cursor()[0]
                # Shift+Right moves like Right; Alt+Right and Alt+Enter are
                # extended keys the run passes over, and the run goes on.
                s.press("shift+Right")
                self.assertEqual(s.cursor()[0], column + 1, "Shift+Right")
                s.press("alt+Right", "alt+Return")
                self.assertEqual(s.cursor()[0], column + 1, "Alt+Right, Alt+Enter")
                self.assertNotIn(ks.SECOND_PROMPT.encode(), s.output(), "Alt+Enter ended the run")
                s.press("Left")
                self.assertEqual(s.cursor()[0], column, "Left")
                for form in SENT[name]:
                    self.assertIn(form, s.sent())

                # Enter: the fast rate, and the second run at it.
                s.press("Return")
                s.wait_for(ks.SECOND_PROMPT)
                x.wait_repeat((500, 30))
                self.assertEqual(x.xkb_repeat(), FAST)
                s.settle()
                self.assertEqual(s.cursor(), (1, ks.RUN_ROW))
                bounds = s.hold("Right", HOLD)
                self.assert_travel(s, 1, bounds, FAST, f"{name}, second run")
                s.press("Return")
                self.assertEqual(s.wait_exit(), 0)
                self.assertEqual(x.repeat(), (500, 10))  # the power-on rate again
                self.assertIn(ks.CLOSING[0].encode(), s.output())
            finally:
                s.close()

    def test_xterm(self):
        self.run_in("xterm")

    def test_rxvt_unicode(self):
        self.run_in("rxvt-unicode")


if __name__ == "__main__":
    unittest.main(verbosity=2)
