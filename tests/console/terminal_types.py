"""Both real programs on the terminal types of the terminfo database, in
tmux: ANSI consoles without a scroll region run at 80x25, and on a taller
terminal keep to the top 25 rows without one; types whose cursor
addressing or clearing is not the ANSI form the screen sends are refused
with a line that says so."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import keyprobe_screens as ks  # noqa: E402
import repage_screens as rs  # noqa: E402
from repage_model import document  # noqa: E402
import tmuxterm  # noqa: E402
from tmuxterm import Term, skip_or_fail  # noqa: E402

BUILD = os.environ.get("BUILD_DIR", "build")
MODEL, SUBMODEL = ks.rom_bytes()
# The first screen of each program, rows 1-25.
PROGRAMS = {
    "keyprobe": (os.path.abspath(os.path.join(BUILD, "keyprobe")),
                 ks.waiting_screen(MODEL, SUBMODEL)),
    "repage": (os.path.abspath(os.path.join(BUILD, "repage")), rs._screen(rs._asked(""))),
}
# ANSI consoles whose entries have no scroll region.
WITHOUT_REGION = ["ansi", "pcansi", "cons25", "cons25l1", "cons25-m", "scoansi", "ansi80x25",
                  "ansi.sys", "ansi-nt", "interix", "at386", "att6386", "bsdos-pc", "cygwin"]
# Types with a scroll region whose cursor addressing is another, and one
# whose clearing is.
REFUSED = {
    "vt52": "places the cursor otherwise",
    "tvi924": "places the cursor otherwise",
    "tvi9065": "places the cursor otherwise",
    "emu": "places the cursor otherwise",
    "att4415": "places the cursor otherwise",
    "d412+sr": "places the cursor otherwise",
    "dt100": "places the cursor otherwise",
    "f200": "places the cursor otherwise",
    "linux-s": "clears the screen otherwise",
    "dumb": "cannot place the cursor",
}
# A scroll region of rows 1-25, and leaving it at the end (the output is
# logged from just after the start, so the end is what is sure to be seen).
REGION = b"\x1b[1;25r"
LEAVE = b"\x1b[r"


class TerminalTypes(unittest.TestCase):
    def setUp(self):
        if shutil.which("infocmp") is None:
            skip_or_fail(self, "infocmp (ncurses-bin) is not installed")
        self.dir = tempfile.mkdtemp(prefix="types.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        with open(os.path.join(self.dir, "NIMBO.DOC"), "wb") as f:
            f.write(document(70))
        # The system's database alone.
        self.env = {"HOME": self.dir}
        for name in [*WITHOUT_REGION, *REFUSED]:
            if os.system(f"HOME={self.dir} infocmp {name} >/dev/null 2>&1") != 0:
                skip_or_fail(self, f"{name} is not in the terminfo database (ncurses-term)")

    def run_type(self, term, program, rows):
        """The first screen on a terminal of 80 columns and rows rows, then
        the break key; the bytes the program wrote."""
        path, first = PROGRAMS[program]
        log = os.path.join(self.dir, f"{term}.{program}.{rows}.out")
        with Term(f"env -u TERMINFO -u TERMINFO_DIRS HOME={self.dir} TERM={term} {path}",
                  cwd=self.dir, rows=rows) as t:
            t.log_output(log)
            t.wait_for(rs.PROMPT.rstrip() if program == "repage" else ks.PRESS_ANY_KEY)
            screen = t.screen()
            self.assertEqual(screen[:25], first)
            self.assertEqual(screen[25:], [""] * (rows - 25))
            t.keys("C-\\")
            self.assertEqual(t.wait_exit(), 255)
            self.assertTrue(t.mode_restored())
        with open(log, "rb") as f:
            return f.read()

    def test_ansi_consoles_without_a_scroll_region(self):
        for term in WITHOUT_REGION:
            for program in PROGRAMS:
                with self.subTest(term=term, program=program):
                    out = self.run_type(term, program, 25)
                    self.assertNotIn(LEAVE, out)
                    # Taller: the top 25 rows, and no scroll region sent.
                    out = self.run_type(term, program, 40)
                    self.assertNotIn(REGION, out)
                    self.assertNotIn(LEAVE, out)

    def test_shrunk_without_a_region_is_sent_none_to_leave(self):
        path, first = PROGRAMS["keyprobe"]
        log = os.path.join(self.dir, "shrunk.out")
        with Term(f"env -u TERMINFO -u TERMINFO_DIRS HOME={self.dir} TERM=ansi {path}",
                  cwd=self.dir) as t:
            t.log_output(log)
            t.wait_for(ks.PRESS_ANY_KEY)
            t.resize(60, 20)
            t.wait_for(lambda s: "The terminal must be at least 80x25" in s[0])
            t.keys("C-\\")
            self.assertEqual(t.wait_exit(), 255)
        with open(log, "rb") as f:
            self.assertNotIn(LEAVE, f.read())

    def test_a_taller_terminal_with_a_region_gets_one(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                self.assertIn(LEAVE, self.run_type("xterm", program, 40))

    def test_other_forms_are_refused_in_one_line(self):
        for term, how in REFUSED.items():
            for program, (path, _) in PROGRAMS.items():
                with self.subTest(term=term, program=program):
                    with Term(f"env HOME={self.dir} TERM={term} {path}", cwd=self.dir) as t:
                        self.assertEqual(t.wait_exit(), 1)
                        self.assertTrue(t.mode_restored())
                        self.assertEqual([r for r in t.screen() if r],
                                         [f"{program}: needs an ANSI terminal (TERM={term} {how})"])


if __name__ == "__main__":
    tmuxterm.main()
