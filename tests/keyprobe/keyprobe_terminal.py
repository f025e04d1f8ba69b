"""The real keyprobe in a real terminal (tmux, 80x25 unless said)."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import keyprobe_screens as ks  # noqa: E402
import tmuxterm  # noqa: E402
from tmuxterm import Term, wait_until  # noqa: E402

BUILD = os.environ.get("BUILD_DIR", "build")
KEYPROBE = os.path.abspath(os.path.join(BUILD, "keyprobe"))
MODEL, SUBMODEL = ks.rom_bytes()
# A terminal of no desktop: no keyboard service takes the setting, and
# keyprobe says so once it has ended (ks.NOT_CHANGED).
for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK"):
    os.environ.pop(name, None)


def wait_cursor(t, expected, timeout=5.0):
    try:
        wait_until(lambda: t.cursor() == expected, timeout, what=f"the cursor at {expected}")
    except AssertionError as e:
        raise AssertionError(f"{e}: it is at {t.cursor()}") from None


def start(t):
    t.wait_for(ks.PRESS_ANY_KEY)
    wait_cursor(t, ks.WAITING_CURSOR)


def into_first_run(t):
    start(t)
    t.keys("x")
    t.wait_for(ks.FIRST_PROMPT)
    wait_cursor(t, ks.run_cursor(0))


def into_second_run(t):
    into_first_run(t)
    t.keys("Enter")
    t.wait_for(ks.SECOND_PROMPT)
    wait_cursor(t, ks.run_cursor(0))


class KeyProbeTerminal(unittest.TestCase):
    def test_whole_run(self):
        with Term(KEYPROBE) as t:
            start(t)
            self.assertEqual(t.screen(), ks.waiting_screen(MODEL, SUBMODEL))
            t.keys("Right")  # an extended key starts the test and is taken whole
            t.wait_for(ks.FIRST_PROMPT)
            wait_cursor(t, ks.run_cursor(0))
            self.assertEqual(t.screen(), ks.first_run_screen(MODEL, SUBMODEL))
            steps = [
                (["Right"] * 5, 5),
                (["Left"] * 2, 3),
                (["C-d"] * 3, 6),
                (["C-s"], 5),
                (["Up", "F1", "M-a", "Home", "x", "C-c", "Escape"], 5),
                (["Left"] * 10, 0),
                (["Right"] * 85, 79),
                (["C-d", "Right"], 79),
            ]
            for keys, offset in steps:
                t.keys(*keys)
                if keys[0] in ("Up", "C-s"):
                    time.sleep(0.2)  # keys that do not move must not move it later either
                wait_cursor(t, ks.run_cursor(offset))
            self.assertEqual(t.screen(), ks.first_run_screen(MODEL, SUBMODEL))
            t.keys("Enter")
            t.wait_for(ks.SECOND_PROMPT)
            wait_cursor(t, ks.run_cursor(0))
            self.assertEqual(t.screen(), ks.second_run_screen(MODEL, SUBMODEL))
            t.keys("Right", "Right")
            wait_cursor(t, ks.run_cursor(2))
            t.keys("Enter")
            self.assertEqual(t.wait_exit(), 0)
            screen, cursor = ks.noted(ks.final_screen(MODEL, SUBMODEL), ks.END_CURSOR[1])
            self.assertEqual(t.screen(), screen)
            self.assertEqual(t.cursor(), cursor)
            self.assertTrue(t.mode_restored())

    def test_break_key(self):
        # Ctrl-\, the terminal's quit key, is Ctrl-Break: "^C" where the
        # cursor is, status 255, the terminal restored. An Enter right behind
        # it must not end the run first. In the second run the setting was
        # tried, and the word that nothing took it follows.
        cases = [
            ("while waiting to start", start, b"\x1c", ks.PRESS_ANY_KEY + "^C", False),
            ("in the first run, an Enter behind it", into_first_run, b"\x1c\r",
             ks.FIRST_PROMPT[:3] + "^C" + ks.FIRST_PROMPT[5:], False),
            ("in the second run", into_second_run, b"\x1c",
             ks.SECOND_PROMPT[:3] + "^C" + ks.SECOND_PROMPT[5:], True),
        ]
        for what, reach, keys, row, word in cases:
            with self.subTest(what), Term(KEYPROBE) as t:
                reach(t)
                if reach is not start:
                    t.keys("Right", "Right", "Right")
                    wait_cursor(t, ks.run_cursor(3))
                t.raw(keys)
                self.assertEqual(t.wait_exit(), 255)
                self.assertEqual(t.row(ks.RUN_ROW), row)
                screen, cursor = [""] * 25, (1, ks.RUN_ROW + 1)
                if word:
                    screen, cursor = ks.noted(screen, ks.RUN_ROW + 1)
                self.assertEqual(t.cursor(), cursor)
                self.assertEqual(t.screen()[ks.RUN_ROW :], screen[ks.RUN_ROW :])
                self.assertTrue(t.mode_restored())

    def test_break_discards_keys_typed_ahead(self):
        # Whatever was typed after the break key is gone; a program reading
        # the terminal afterwards gets nothing of it.
        with tempfile.TemporaryDirectory() as d:
            cmd = f"sh -c '{KEYPROBE}; rc=$?; timeout --foreground 0.5 cat > typed.txt; exit $rc'"
            with Term(cmd, cwd=d) as t:
                into_first_run(t)
                t.raw(b"\x1cabc\n")
                self.assertEqual(t.wait_exit(), 255)
                self.assertTrue(t.mode_restored())
            with open(os.path.join(d, "typed.txt")) as f:
                self.assertEqual(f.read(), "")

    def test_os_break_ends_at_once(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name), Term(KEYPROBE) as t:
                into_first_run(t)
                t.keys("Right")
                wait_cursor(t, ks.run_cursor(1))
                os.kill(t.pid(), sig)
                self.assertEqual(t.wait_exit(), 255)
                self.assertTrue(t.mode_restored())
                self.assertFalse(any("^C" in r for r in t.screen()))
                self.assertEqual(t.screen(), ks.first_run_screen(MODEL, SUBMODEL))

    def test_burst_of_a_thousand_keys(self):
        # Oscillate over columns 1-26, then climb to 51: the last key alone
        # reaches it, and any key lost or doubled ends elsewhere.
        keys = (["Right"] * 25 + ["Left"] * 25) * 19 + ["Right"] * 50
        self.assertEqual(len(keys), 1000)
        with Term(KEYPROBE) as t:
            into_first_run(t)
            t.keys(*keys)
            wait_cursor(t, ks.run_cursor(50), timeout=15)
            time.sleep(0.3)
            self.assertEqual(t.cursor(), ks.run_cursor(50))
            t.keys("Enter")
            t.wait_for(ks.SECOND_PROMPT)
            t.keys("Enter")
            self.assertEqual(t.wait_exit(), 0)

    def test_redirection_changes_nothing(self):
        # Keys on standard input would end both runs at once if they were read.
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "keys.txt"), "wb") as f:
                f.write(b"x\r\r\n\x1b[C\r")
            with Term(f"{KEYPROBE} <keys.txt >out.txt 2>err.txt", cwd=d) as t:
                into_second_run(t)
                t.keys("Enter")
                self.assertEqual(t.wait_exit(), 0)
                self.assertEqual(t.screen(), ks.final_screen(MODEL, SUBMODEL))
                self.assertTrue(t.mode_restored())
            self.assertEqual(os.path.getsize(os.path.join(d, "out.txt")), 0)
            with open(os.path.join(d, "err.txt")) as f:
                self.assertEqual(f.read(), ks.NOT_CHANGED + "\n", "only the word on standard error")

    def test_larger_terminal(self):
        # After the program, the shell prints lines: they reach the rows
        # below 25 only if the program gave the whole screen back.
        # What the shell had on the rows below 25 before is cleared with the rest.
        cmd = f"sh -c 'seq 101 140; {KEYPROBE}; rc=$?; seq 1 10; exit $rc'"
        with Term(cmd, cols=100, rows=40) as t:
            start(t)
            screen = t.screen()
            self.assertEqual(screen[:25], ks.waiting_screen(MODEL, SUBMODEL))
            self.assertEqual(screen[25:40], [""] * 15)
            t.keys("x")
            t.wait_for(ks.FIRST_PROMPT)
            t.keys(*["Right"] * 100)
            wait_cursor(t, ks.run_cursor(79))
            t.keys("Enter")
            t.wait_for(ks.SECOND_PROMPT)
            t.keys("Enter")
            self.assertEqual(t.wait_exit(), 0)
            self.assertTrue(t.mode_restored())
            screen = t.screen()
            # The cursor went back to where the program left it, and the
            # word and the lines run on past row 25 without scrolling.
            self.assertEqual(screen[20:31], [ks.NOT_CHANGED] + [str(i) for i in range(1, 11)], "\n".join(screen))
            self.assertEqual(screen[:20], ks.final_screen(MODEL, SUBMODEL)[:20])

    def test_key_timing_and_typed_characters(self):
        with Term(KEYPROBE) as t:
            into_first_run(t)
            # A sequence split over two writes is still one key.
            t.raw(b"\x1b[")
            time.sleep(0.01)
            t.raw(b"C")
            wait_cursor(t, ks.run_cursor(1))
            # A lone Esc is the Esc key once the short wait is over; it does
            # not take the next key's Esc with it.
            t.raw(b"\x1b")
            time.sleep(0.2)
            t.keys("Right")
            wait_cursor(t, ks.run_cursor(2))
            # Typed characters arrive in code page 437: B1h and AFh are the
            # codes of Right and Left arrow, other characters do nothing.
            t.text("\u2592\u2592\u2592")
            wait_cursor(t, ks.run_cursor(5))
            t.text("\u00bb")
            wait_cursor(t, ks.run_cursor(4))
            t.text("\u00e9\u20ac")
            t.keys("C-z", "C-c", "Tab", "BSpace")
            time.sleep(0.2)
            self.assertEqual(t.cursor(), ks.run_cursor(4))
            t.keys("Enter")
            t.wait_for(ks.SECOND_PROMPT)
            t.keys("Enter")
            self.assertEqual(t.wait_exit(), 0)
            self.assertTrue(t.mode_restored())

    def test_no_terminal(self):
        r = subprocess.run(
            [KEYPROBE], stdin=subprocess.DEVNULL, capture_output=True, text=True,
            start_new_session=True, timeout=10,
        )
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertRegex(r.stderr, r"^keyprobe: cannot open the terminal /dev/tty: .+\n$")

    def test_smaller_terminal(self):
        for cols, rows in ((79, 25), (80, 24), (64, 40)):
            with self.subTest(size=f"{cols}x{rows}"), Term(KEYPROBE, cols=cols, rows=rows) as t:
                self.assertEqual(t.wait_exit(), 1)
                screen = [r for r in t.screen() if r]
                self.assertEqual(
                    screen,
                    [f"keyprobe: needs a terminal of at least 80x25; this one is {cols}x{rows}"],
                )
                self.assertTrue(t.mode_restored())


if __name__ == "__main__":
    tmuxterm.main()
