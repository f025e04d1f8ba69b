"""The console services on a real terminal (tmux): glyphs, wrap, scroll,
CR/LF/BS, line echo, on 80x25 and on larger terminals."""

import codecs
import os
import sys
import unittest

import tmuxterm  # noqa: E402
from tmuxterm import Term, wait_until

DRIVER = os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), "console_driver"))

# The PC's pictures for the control bytes; Python's codec has them as controls.
LOW = (
    " \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
    "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"
)


def glyph(b):
    if b < 0x20:
        return LOW[b]
    if b == 0x7F:
        return "\u2302"
    return codecs.decode(bytes([b]), "cp437")


def glyph_rows():
    drawn = "".join(glyph(b) for b in range(256) if b not in (7, 8, 10, 13)) + "|"
    return [drawn[i : i + 80] for i in range(0, len(drawn), 80)]


def cut(rows, width=80):
    # capture-pane's rows, cut to the program's 80 columns; only ASCII blanks
    # are trailing space (the glyph of FFh is a no-break space).
    return [r[:width].rstrip(" ") for r in rows]


DIGITS = "0123456789" * 8


class ConsoleTerminal(unittest.TestCase):
    def check(self, cols, rows, grown_from=None, term=None):
        """grown_from: the size the terminal starts at, before it grows to cols x rows
        while the program waits for its first key. term: a TERM in place of tmux's."""
        start = grown_from or (cols, rows)
        command = f"env -u TERMINFO -u TERMINFO_DIRS TERM={term} {DRIVER}" if term else DRIVER
        with Term(command, cols=start[0], rows=start[1]) as t:
            t.wait_for("|")
            wait_until(lambda: t.cursor() == (1, 9), what="the cursor at column 1, row 9")
            if grown_from:
                first = cut(t.screen())
                t.resize(cols, rows)
                t.wait_for(lambda s: len(s) == rows and cut(s)[:25] == first[:25])
                wait_until(lambda: t.cursor() == (1, 9), what="the cursor put back")
            screen = cut(t.screen()) + [""] * max(0, rows - 25)
            g = glyph_rows()
            self.assertEqual(len(g), 4)
            for i in range(4):
                self.assertEqual(screen[i], g[i].rstrip(" "), f"row {i + 1}")
            self.assertEqual(screen[4:10], ["", "3bX 12", "", " " * 9 + "A", " " * 10 + "B", ""])
            t.keys("k")
            t.wait_for("tail?")
            t.type("hello")
            t.keys("BSpace")
            t.type("p")
            t.keys("Enter")
            self.assertEqual(t.wait_exit(), 5)
            self.assertTrue(t.mode_restored())
            screen = cut(t.screen())
            # Two scrolls of rows 1-25: the wrap from row 25, then Enter's line end.
            expected = [g[2], g[3], "", "3bX 12", "", " " * 9 + "A", " " * 10 + "B"]
            expected += [""] * 15 + [DIGITS, "tail?hellp", "[hellp]"]
            self.assertEqual(screen[:25], [e.rstrip(" ") for e in expected])
            self.assertEqual(screen[25:], [""] * (rows - 25), "rows below 25 untouched")
            if rows == 25:
                self.assertEqual(t.cursor(), (8, 25))

    def test_80x25(self):
        self.check(80, 25)

    def test_larger_terminal(self):
        self.check(100, 30)

    def test_terminal_grown_larger(self):
        # Scrolling keeps to rows 1-25 on a terminal that was 80x25 at start.
        self.check(100, 30, grown_from=(80, 25))

    def test_larger_terminal_without_a_scroll_region(self):
        # ansi's entry has none: rows 1-25 are drawn again at each scroll.
        for grown_from in (None, (80, 25)):
            with self.subTest(grown_from=grown_from):
                self.check(100, 30, grown_from=grown_from, term="ansi")


if __name__ == "__main__":
    tmuxterm.main()
