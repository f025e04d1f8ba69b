"""keyprobe end to end in real X terminal emulators (xterm, rxvt-unicode,
mlterm) under Xvfb, the keys pressed and held with xdotool so that the X server's
own autorepeat does the repeating.

keyprobe runs under script(1) inside the terminal: script passes the
terminal's bytes through unchanged and logs both ways with the time of each
read, so the test reads the cursor from keyprobe's output and sees which
bytes the terminal sent, and when.

A held Right: the cursor travels exactly as many columns as the terminal
sent Rights, and these came at the rate in force: the median time between
them is the repeat interval within 10% (a median, so that a moment's stall
of a shared machine does not count), and there are as many as the time the
key was held gives, within max(3, 15%), where that time is known within
100 ms (the xdotool calls around it not stalled).

Alt+; and Alt+Enter neither move the cursor nor end a run, also in the
terminals that send Alt as a set eighth bit unless told otherwise (xterm as
installed, mlterm: Alt+; would be the character 0xBB, the code page's left
arrow); after the end, Alt+; is sent as it was before keyprobe started.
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
import tmuxterm  # noqa: E402
from tmuxterm import skip_or_fail, wait_until  # noqa: E402

KEYPROBE = os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), "keyprobe"))
TOOLS = ("Xvfb", "xset", "xdotool", "script")

BEFORE = (300, 20)  # xset r rate: the rate in force when keyprobe starts
FAST = (500, 33)  # delay code 1, rate code 00h (30 per second), as XKB keeps it
HOLD = 2.0  # seconds
TIMEOUT = 10.0

# Each terminal at 80x25, with the core font the X server has built in.
TERMINALS = {
    # xterm as many set it up: Alt sends Esc before the key.
    "xterm": ["xterm", "-geometry", "80x25+0+0", "-fn", "fixed", "-xrm", "XTerm*metaSendsEscape: true"],
    "rxvt-unicode": ["urxvt", "-geometry", "80x25+0+0", "-fn", "fixed"],
    # Alt sets the eighth bit: Alt+; is the UTF-8 of U+00BB.
    "xterm as installed": ["xterm", "-geometry", "80x25+0+0", "-fn", "fixed"],
    "mlterm": ["mlterm", "-g", "80x25+0+0"],
}
# What each sends for Shift+Right, then for Alt+Right, Alt+Enter and Alt+;
# while keyprobe runs (the Alt mode on): proof the forms under test did
# reach keyprobe, and what the documents say of Alt+Enter (xterm sends
# nothing for it, mlterm Esc and CR).
SENT = {
    "xterm": (b"\x1b[1;2C", b"\x1b[1;3C" + b"\x1b;"),
    "rxvt-unicode": (b"\x1b[c", b"\x1b\x1b[C" + b"\x1b\r" + b"\x1b;"),
    "xterm as installed": (b"\x1b[1;2C", b"\x1b[1;3C" + b"\x1b;"),
    "mlterm": (b"\x1b[1;2C", b"\x1b\x1b[1;3C" + b"\x1b\r" + b"\x1b;"),
}
# What Alt+; sends once keyprobe has ended: as before it started.
AFTER = {"xterm": b"\x1b;", "rxvt-unicode": b"\x1b;", "xterm as installed": b"\xc2\xbb",
         "mlterm": b"\xc2\xbb"}


def keys_for(hold_ms, delay, interval):
    return 1 if hold_ms < delay else 2 + int((hold_ms - delay) // interval)


class Session:
    """keyprobe in a terminal emulator on the X server, logged by script."""

    def __init__(self, x, command, env=None):
        """env: keyprobe's environment (this test's own by default, with a
        HOME of the session's)."""
        self.x = x
        self.dir = tempfile.mkdtemp(prefix="xterminal.")
        self.out = os.path.join(self.dir, "out")
        self.inp = os.path.join(self.dir, "in")
        self.rc = os.path.join(self.dir, "rc")
        self.timing = os.path.join(self.dir, "timing")
        self.after = os.path.join(self.dir, "after")
        # After keyprobe, the next two bytes the terminal sends.
        inner = (
            f"script -q -f -e -I {shlex.quote(self.inp)} -O {shlex.quote(self.out)} "
            f"-T {shlex.quote(self.timing)} "
            f"-c {shlex.quote(KEYPROBE)}; echo $? > {shlex.quote(self.rc)}.tmp; "
            f"stty raw -echo; mv {shlex.quote(self.rc)}.tmp {shlex.quote(self.rc)}; "
            f"dd bs=1 count=2 of={shlex.quote(self.after)}.tmp 2>/dev/null; "
            f"mv {shlex.quote(self.after)}.tmp {shlex.quote(self.after)}; stty sane"
        )
        if env is None:
            # A home of the terminal's own: mlterm writes ~/.mlterm/challenge.
            env = dict(os.environ, HOME=os.path.join(self.dir, "home"))
            os.mkdir(env["HOME"])
        env = dict(env, DISPLAY=x.display)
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

    def reads(self):
        """[(seconds from the start, bytes)] of each read of the terminal's input."""
        data = self.sent()
        data = data[data.index(b"\n") + 1:]  # script's own first line
        at, offset, reads = 0.0, 0, []
        with open(self.timing) as f:
            for line in f:
                kind, delta, rest = line.split(" ", 2)
                at += float(delta)
                if kind == "I":
                    n = int(rest)
                    reads.append((at, data[offset:offset + n]))
                    offset += n
        return reads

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

    def to_first_prompt(self):
        """Past the opening screen, with the terminal focused, to the first
        run's prompt once keyprobe has drawn it whole."""
        self.wait_for(ks.PRESS_ANY_KEY)
        self.focus()
        self.press("x")
        self.wait_for(ks.FIRST_PROMPT)
        self.settle()

    def cursor(self):
        """(column, row) of the last cursor move keyprobe made."""
        moves = re.findall(rb"\x1b\[(\d+);(\d+)H", self.output())
        row, column = moves[-1]
        return int(column), int(row)

    def press(self, *keys):
        self.tool("key", "--delay", "60", *keys)
        self.settle()

    def hold(self, key, seconds):
        """Holds the key. Returns the shortest and longest it can have been
        down, in ms, and the times at which the terminal's reads came."""
        before = len(self.reads())
        t0 = time.monotonic()
        self.tool("keydown", key)
        t1 = time.monotonic()
        time.sleep(seconds)
        t2 = time.monotonic()
        self.tool("keyup", key)
        t3 = time.monotonic()
        self.settle()
        return ((t2 - t1) * 1000, (t3 - t0) * 1000), self.reads()[before:]

    def sent_after(self):
        wait_until(lambda: os.path.exists(self.after), TIMEOUT, "the bytes sent after the end")
        with open(self.after, "rb") as f:
            return f.read()

    def wait_exit(self):
        wait_until(lambda: os.path.exists(self.rc), TIMEOUT, "keyprobe to end")
        with open(self.rc) as f:
            return int(f.read())

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()  # the terminal's end hangs up keyprobe and script too
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class TravelChecks:
    """For a unittest.TestCase: a held key's travel, checked against the rate."""

    def assert_travel(self, s, held, rate, what):
        bounds, reads = held
        delay, interval = rate
        arrivals = [at for at, data in reads for _ in range(data.count(b"\x1b[C"))]
        self.assertEqual(b"".join(data for _, data in reads), b"\x1b[C" * len(arrivals), what)
        gaps = sorted((b - a) * 1000 for a, b in zip(arrivals[1:], arrivals[2:]))
        median = gaps[len(gaps) // 2]
        low, high = keys_for(bounds[0], delay, interval), keys_for(bounds[1], delay, interval)
        slack = max(3, round(0.15 * high))
        travel = s.cursor()[0] - 1
        print(f"  {what}: {travel} columns, {len(arrivals)} Rights {median:.1f} ms apart (median), "
              f"in {bounds[0]:.0f}-{bounds[1]:.0f} ms held at {delay} ms + {interval} ms "
              f"(expected {low}-{high})", file=sys.stderr)
        self.assertEqual(travel, len(arrivals), what)
        self.assertLess(abs(median - interval), 0.1 * interval, what)
        if bounds[1] - bounds[0] < 100:  # else the machine stalled: the hold is not known
            self.assertGreaterEqual(travel, low - slack, what)
            self.assertLessEqual(travel, high + slack, what)


class KeyProbeInXTerminals(TravelChecks, unittest.TestCase):
    def setUp(self):
        missing = [t for t in TOOLS if not shutil.which(t)]
        if missing:
            skip_or_fail(self, f"missing {missing}")

    def run_in(self, name):
        if not shutil.which(TERMINALS[name][0]):
            skip_or_fail(self, f"missing {TERMINALS[name][0]}")
        with Xvfb() as x:
            x.xset("r", "rate", str(BEFORE[0]), str(BEFORE[1]))
            before = x.xkb_repeat()  # (delay, interval) as the server keeps them
            s = Session(x, TERMINALS[name])
            try:
                s.to_first_prompt()
                self.assertEqual(s.cursor(), (1, ks.RUN_ROW))

                # First run, at the rate in force.
                self.assert_travel(s, s.hold("Right", HOLD), before, f"{name}, first run")
                column = s.cursor()[0]
                # Shift+Right moves like Right; Alt+Right and Alt+Enter are
                # extended keys the run passes over, and the run goes on.
                s.press("shift+Right")
                self.assertEqual(s.cursor()[0], column + 1, "Shift+Right")
                shift_right, alt_keys = SENT[name]
                self.assertIn(shift_right, s.sent())
                before_alt = len(s.sent())
                s.press("alt+Right", "alt+Return", "alt+semicolon")
                self.assertEqual(s.sent()[before_alt:], alt_keys, "Alt+Right, Alt+Enter, Alt+;")
                self.assertEqual(s.cursor()[0], column + 1, "Alt+Right, Alt+Enter, Alt+;")
                self.assertNotIn(ks.SECOND_PROMPT.encode(), s.output(), "Alt+Enter ended the run")
                s.press("Left")
                self.assertEqual(s.cursor()[0], column, "Left")

                # Enter: the fast rate, and the second run at it.
                s.press("Return")
                s.wait_for(ks.SECOND_PROMPT)
                x.wait_repeat((500, 30))
                self.assertEqual(x.xkb_repeat(), FAST)
                s.settle()
                self.assertEqual(s.cursor(), (1, ks.RUN_ROW))
                self.assert_travel(s, s.hold("Right", HOLD), FAST, f"{name}, second run")
                s.press("Return")
                self.assertEqual(s.wait_exit(), 0)
                self.assertEqual(x.repeat(), (500, 10))  # the power-on rate again
                self.assertIn(ks.CLOSING[0].encode(), s.output())
                s.press("alt+semicolon")
                self.assertEqual(s.sent_after(), AFTER[name], "Alt+; after the end")
            finally:
                s.close()

    def test_xterm(self):
        self.run_in("xterm")

    def test_rxvt_unicode(self):
        self.run_in("rxvt-unicode")

    def test_xterm_as_installed(self):
        self.run_in("xterm as installed")

    def test_mlterm(self):
        self.run_in("mlterm")


if __name__ == "__main__":
    tmuxterm.main()
