"""REPAGE.COM in DOSBox: refusals, the 42-page conversion (its NIMBO.60
byte for byte the one the Linux build writes from the same document), a
missing NIMBO.DOC, a directory in NIMBO.60's place, and a full disk."""

import os
import re
import shutil
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

import dosbox
from dosbox import BARRIER, BREAK, DOS_BREAK

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import repage_screens as S  # noqa: E402  the rows the Linux terminal tests expect too
from tmuxterm import Term  # noqa: E402

LINUX_REPAGE = os.path.abspath(os.path.join(dosbox.BUILD_DIR, "repage"))


def document(lines, end=b"\r\n", width=20):
    return b"".join(f"line {i}".ljust(width, ".").encode() + end for i in range(1, lines + 1))


def mixed_document():
    """42 full pages whose lines have what the reader must get right: lone
    CRs, a line over 255 characters, escape characters, tabs, form feeds, bytes
    above 7Fh, empty lines; then a Ctrl-Z and text that must be ignored."""
    out = []
    for i in range(1, 2773):
        text = f"{i:4d} page {(i - 1) // 66 + 1} line {(i - 1) % 66 + 1}".encode()
        end = b"\r\n"
        if i % 7 == 0:
            text += b"\tTab\x0cFF \x80\xb0\xdb\xff"
        if i % 11 == 0:
            end = b"\r"
        if i % 13 == 0:
            text += b" \x1b[1mnot an escape\x1b[0m"
        if i % 17 == 0:
            text = b""
        if i == 200:
            text = bytes(range(0x20, 0x7F)) * 4  # 380 characters
        out.append(text + end)
    return b"".join(out) + b"\x1apast the end\r\n" * 3


def linux_repage(doc):
    """NIMBO.60 as the Linux build writes it from doc, in a real terminal."""
    work = tempfile.mkdtemp(prefix="repage-linux.")
    try:
        with open(os.path.join(work, "NIMBO.DOC"), "wb") as f:
            f.write(doc)
        with Term(LINUX_REPAGE, cwd=work) as t:
            t.wait_for(S.PROMPT.rstrip())
            t.text("y")
            t.keys("Enter")
            if t.wait_exit(30) != 0:
                raise AssertionError("the Linux repage failed:\n" + "\n".join(t.screen()))
        with open(os.path.join(work, "NIMBO.60"), "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def answer_keys(answer):
    return list(answer) + ["Enter"]


def symlink_to_dev_full(work):
    os.symlink("/dev/full", os.path.join(work, "NIMBO.60"))


DOC_100 = document(100)
MIXED = mixed_document()
OLD_60 = b"an earlier NIMBO.60\r\n" * 10
SMALL_LINES = document(2772)
LONG = document(3 * 2772, width=72)


def run_all():
    jobs = {f"refused/{a!r}": dict(keys=answer_keys(a), files={"NIMBO.DOC": DOC_100})
            for a in ["", "n", " yes"]}
    # E0h with scan code 0 is a character, not the mark of a grey key.
    jobs["refused/alpha"] = dict(keys=["Alt-224", "Enter"], files={"NIMBO.DOC": DOC_100})
    jobs["42 pages"] = dict(keys=answer_keys("yes"), files={"NIMBO.DOC": MIXED})
    jobs["missing"] = dict(keys=answer_keys("y"), files={"NIMBO.60": OLD_60})
    jobs["directory"] = dict(keys=answer_keys("y"), files={"NIMBO.DOC": DOC_100},
                             setup=lambda w: os.mkdir(os.path.join(w, "NIMBO.60")))
    jobs["full"] = dict(keys=answer_keys("y"), files={"NIMBO.DOC": SMALL_LINES},
                        setup=symlink_to_dev_full)
    jobs["break"] = dict(keys=["y", BARRIER, BREAK], files={"NIMBO.DOC": DOC_100})
    jobs["dos break"] = dict(keys=["y", BARRIER, DOS_BREAK], files={"NIMBO.DOC": DOC_100})
    # The break comes from the timer tick after Enter is read, while the
    # copy of 126 pages (over a second) runs.
    jobs["break in copy"] = dict(keys=["y", "Enter", BREAK], files={"NIMBO.DOC": LONG})
    with ThreadPoolExecutor(len(jobs) + 1) as pool:
        linux = pool.submit(linux_repage, MIXED)
        futures = {n: pool.submit(dosbox.run, "REPAGE.COM", **kw) for n, kw in jobs.items()}
        runs = {n: f.result() for n, f in futures.items()}
        runs["linux 42 pages"] = linux.result()
        return runs


RUNS = {}


def setUpModule():
    RUNS.update(run_all())


def rows(dump):
    return [r.rstrip() for r in dump.screen]


class RepageOnDos(unittest.TestCase):
    def test_refused(self):
        for answer, run in [("", "''"), ("n", "'n'"), (" yes", "' yes'"), ("\u03b1", "alpha")]:
            with self.subTest(answer=answer):
                d = RUNS[f"refused/{run}"]
                self.assertEqual(rows(d), S.refused(answer))
                self.assertEqual(d.exit_code, 1)
                self.assertEqual(d.files, {"NIMBO.DOC": DOC_100})

    def test_forty_two_pages_as_the_linux_build_writes_them(self):
        d = RUNS["42 pages"]
        self.assertEqual(rows(d), S.completed(42, "yes"))
        self.assertEqual(rows(d)[S.PROGRESS_ROW - 1], "Pages processed: 42 of 42" + S.DONE)
        self.assertEqual(d.exit_code, 0)
        linux = RUNS["linux 42 pages"]
        self.assertEqual(d.files["NIMBO.60"], linux)
        self.assertEqual(linux.count(b"\r\n"), 2520)
        self.assertEqual(d.files["NIMBO.DOC"], MIXED)

    def test_missing_document_keeps_an_earlier_output(self):
        d = RUNS["missing"]
        self.assertEqual(rows(d), S.failed_at_open(S.NOT_FOUND))
        self.assertEqual(d.exit_code, 1)
        self.assertEqual(d.files, {"NIMBO.60": OLD_60})

    def test_output_a_directory(self):
        d = RUNS["directory"]
        self.assertEqual(rows(d), S.failed_at_open(S.CREATE_FAILED))
        self.assertEqual(d.exit_code, 1)

    def test_full_disk(self):
        # NIMBO.60 is a link to /dev/full. DOSBox buffers writes in 4 KB, so
        # the short write comes some pages in; the count on the row tells how
        # many. (A failure that only the close could find goes unseen: DOSBox
        # reports no error when its last flush fails.)
        d = RUNS["full"]
        screen = rows(d)
        found = re.fullmatch(r"Pages processed: *(\d+) of 42", screen[S.PROGRESS_ROW - 1])
        self.assertIsNotNone(found, screen[S.PROGRESS_ROW - 1])
        pages = int(found.group(1))
        self.assertTrue(0 < pages < 42, pages)
        self.assertEqual(screen, S.failed_in_copy(S.WRITE_FAILED, pages, disk_full=True))
        self.assertEqual(d.exit_code, 1)
        self.assertEqual(sorted(d.files), ["NIMBO.DOC"])  # the partial output is deleted

    def test_breaks_at_the_prompt(self):
        asked = S.refused("y")[:S.PROMPT_ROW]
        for name, screen, cursor in [
            ("break", asked[:-1] + [asked[-1] + "^C"], (1, S.PROMPT_ROW + 1)),
            ("dos break", asked, (len(S.PROMPT + "y") + 1, S.PROMPT_ROW)),
        ]:
            with self.subTest(name):
                d = RUNS[name]
                self.assertEqual(rows(d), screen + [""] * (25 - len(screen)))
                self.assertEqual(d.cursor, cursor)
                self.assertEqual(d.exit_code, 255)
                self.assertEqual(d.files, {"NIMBO.DOC": DOC_100})
                for number, (before, after) in d.vectors.items():
                    self.assertEqual(before, after, f"INT {number:02X}h not given back")

    def test_ctrl_break_during_the_copy_is_acted_on_as_the_run_ends(self):
        d = RUNS["break in copy"]
        self.assertEqual(rows(d), S.completed(126)[:12] + ["^C"] + [""] * 12)
        self.assertEqual(d.cursor, (1, 14))
        self.assertEqual(d.exit_code, 255)
        self.assertEqual(d.files["NIMBO.60"].count(b"\r\n"), 126 * 60)


if __name__ == "__main__":
    unittest.main()
