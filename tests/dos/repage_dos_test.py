"""REPAGE.COM in DOSBox: refusals, the 42-page conversion (its NIMBO.60
byte for byte what the tests' own model of the conversion gives), a
missing NIMBO.DOC, a directory in NIMBO.60's place, a full disk, breaks
(Ctrl-Break, and DOS's break from inside the program's file calls), and
the answers to critical errors.

DOSBox raises neither DOS's break inside a file call nor any critical
error, so the key feeder raises them from its INT 21h hook as DOS does:
on the caller's stack, from inside the call."""

import os
import re
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

import dosbox
from dosbox import BARRIER, BREAK, DOS_BREAK, Trigger

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import repage_screens as S  # noqa: E402  the rows the Linux terminal tests expect too
from repage_model import document, read_lines, repaged as converted  # noqa: E402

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


def answer_keys(answer):
    return list(answer) + ["Enter"]


def symlink_to_dev_full(work):
    os.symlink("/dev/full", os.path.join(work, "NIMBO.60"))


DOC_100 = document(100)
MIXED = mixed_document()
OLD_60 = b"an earlier NIMBO.60\r\n" * 10
SMALL_LINES = document(2772)
LONG = document(3 * 2772, width=72)
OUT_100 = converted(DOC_100)
BLOCKS_100 = -(-len(OUT_100) // 128)  # writes to NIMBO.60, the last by its close

DOS_BREAK_VECTOR, CRITICAL_ERROR_VECTOR = 0x23, 0x24
SET_VECTOR, CREATE, CLOSE, WRITE, DELETE = 0x25, 0x3C, 0x3E, 0x40, 0x41


def padded(rows):
    return rows + [""] * (25 - len(rows))


ASKED = S.completed(0)[:S.PROGRESS_ROW - 1]  # up to the empty row after the answer
IN_COPY = padded(ASKED + [S.progress(0).rstrip()])
ONLY_DOC = {"NIMBO.DOC": DOC_100}
COMPLETE = {"NIMBO.DOC": DOC_100, "NIMBO.60": OUT_100}
WITH_OLD_60 = {"NIMBO.DOC": DOC_100, "NIMBO.60": OLD_60}
# DOS's break from inside a file call: (name, trigger, files before, files
# after, screen). CON is the first file REPAGE creates, NIMBO.DOC the first
# it closes.
DOS_BREAKS = [
    ("first write", Trigger(DOS_BREAK_VECTOR, WRITE, 1), ONLY_DOC, ONLY_DOC, IN_COPY),
    ("a middle write", Trigger(DOS_BREAK_VECTOR, WRITE, BLOCKS_100 // 2), ONLY_DOC, ONLY_DOC,
     IN_COPY),
    ("the close's write", Trigger(DOS_BREAK_VECTOR, WRITE, BLOCKS_100), ONLY_DOC, ONLY_DOC,
     S.completed(1)),
    ("its close", Trigger(DOS_BREAK_VECTOR, CLOSE, 2), ONLY_DOC, ONLY_DOC, S.completed(1)),
    # Complete and closed, so it stays. REPAGE sets three vectors at its
    # start and sets them back at its end, INT 23h last.
    *[(f"setting back vector {n}", Trigger(DOS_BREAK_VECTOR, SET_VECTOR, 3 + n), ONLY_DOC,
       COMPLETE, S.completed(1)) for n in (2, 3)],
    # Not created by this run, so an earlier NIMBO.60 stays.
    ("its create", Trigger(DOS_BREAK_VECTOR, CREATE, 2), WITH_OLD_60, WITH_OLD_60, padded(ASKED)),
]
# A critical error at the fifth write: the allowed-actions bits of AH (8
# fail, 10h retry, 20h ignore) and the answer wanted.
FAIL, IGNORE, ABORT = 3, 0, 2
CRITICAL_ERRORS = [(0x38, FAIL), (0x08, FAIL), (0x30, IGNORE), (0x20, IGNORE), (0x10, ABORT),
                   (0x00, ABORT)]
CRITICAL_AT = 5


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
    for name, trigger, before, _, _ in DOS_BREAKS:
        jobs[f"dos break/{name}"] = dict(keys=answer_keys("y"), files=before, trigger=trigger)
    jobs["no dos break"] = dict(keys=answer_keys("y"), files={"NIMBO.DOC": DOC_100},
                                trigger=Trigger(DOS_BREAK_VECTOR, WRITE, 0xFFFF))
    # A write failed (the disk is full), so the closed NIMBO.60 is still
    # unfinished when the break comes in its delete.
    jobs["dos break/after a failed write"] = dict(
        keys=answer_keys("y"), files={"NIMBO.DOC": SMALL_LINES}, setup=symlink_to_dev_full,
        trigger=Trigger(DOS_BREAK_VECTOR, DELETE, 1))
    for allowed, _ in CRITICAL_ERRORS:
        jobs[f"critical/{allowed:02X}"] = dict(
            keys=answer_keys("y"), files={"NIMBO.DOC": DOC_100},
            trigger=Trigger(CRITICAL_ERROR_VECTOR, WRITE, CRITICAL_AT, allowed))
    with ThreadPoolExecutor(len(jobs)) as pool:
        futures = {n: pool.submit(dosbox.run, "REPAGE.COM", **kw) for n, kw in jobs.items()}
        return {n: f.result() for n, f in futures.items()}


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

    def test_forty_two_pages_by_the_conversion_rule(self):
        d = RUNS["42 pages"]
        self.assertEqual(rows(d), S.completed(42, "yes"))
        self.assertEqual(rows(d)[S.PROGRESS_ROW - 1], "Pages processed: 42 of 42" + S.DONE)
        self.assertEqual(d.exit_code, 0)
        self.assertEqual(len(read_lines(MIXED)), 2772, "the document is what it means to be")
        self.assertEqual(d.files["NIMBO.60"], converted(MIXED))
        self.assertEqual(d.files["NIMBO.60"].count(b"\r\n"), 2520)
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
                self.assertEqual(d.break_flag & 0x80, 0)
                self.assertEqual(d.files, {"NIMBO.DOC": DOC_100})
                self.assertEqual(dosbox.vectors_not_given_back(d), [])

    def test_ctrl_break_during_the_copy_is_acted_on_as_the_run_ends(self):
        d = RUNS["break in copy"]
        self.assertEqual(rows(d), S.completed(126)[:12] + ["^C"] + [""] * 12)
        self.assertEqual(d.cursor, (1, 14))
        self.assertEqual(d.exit_code, 255)
        self.assertEqual(d.break_flag & 0x80, 0)
        self.assertEqual(d.files["NIMBO.60"].count(b"\r\n"), 126 * 60)

    def test_dos_break_in_a_file_call_deletes_the_unfinished_output(self):
        for name, _, _, after, screen in DOS_BREAKS:
            with self.subTest(name):
                d = RUNS[f"dos break/{name}"]
                self.assertTrue(d.trigger.fired)
                self.assertEqual(rows(d), screen)
                self.assertEqual(d.exit_code, 255)
                self.assertEqual(d.files, after)
                self.assertEqual(dosbox.vectors_not_given_back(d), [])

    def test_dos_break_after_a_failed_write_still_deletes_the_closed_output(self):
        d = RUNS["dos break/after a failed write"]
        self.assertTrue(d.trigger.fired)
        self.assertIn(S.WRITE_FAILED + S.DISK_FULL, rows(d))
        self.assertEqual(d.exit_code, 255)
        self.assertEqual(sorted(d.files), ["NIMBO.DOC"])
        self.assertEqual(dosbox.vectors_not_given_back(d), [])

    def test_without_a_dos_break_the_output_is_complete(self):
        d = RUNS["no dos break"]
        self.assertEqual((d.trigger.seen, d.trigger.fired), (BLOCKS_100, False))
        self.assertEqual(rows(d), S.completed(1))
        self.assertEqual(d.exit_code, 0)
        self.assertEqual(d.files, COMPLETE)
        self.assertEqual(dosbox.vectors_not_given_back(d), [])

    def test_critical_errors_are_answered_by_the_allowed_actions(self):
        start = (CRITICAL_AT - 1) * 128  # the block the error came in, lost when ignored
        for allowed, answer in CRITICAL_ERRORS:
            with self.subTest(allowed=f"{allowed:02X}h"):
                d = RUNS[f"critical/{allowed:02X}"]
                self.assertTrue(d.trigger.fired)
                self.assertEqual(d.trigger.answer, answer)
                self.assertTrue(d.trigger.kept, "registers DOS needs were not kept")
                if answer == FAIL:
                    self.assertEqual(rows(d), S.failed_in_copy(S.WRITE_FAILED, 0))
                    self.assertEqual(d.exit_code, 1)
                    self.assertEqual(d.files, ONLY_DOC)
                if answer == IGNORE:
                    self.assertEqual(rows(d), S.completed(1))
                    self.assertEqual(d.exit_code, 0)
                    self.assertEqual(d.files["NIMBO.60"], OUT_100[:start] + OUT_100[start + 128:])
                if answer == ABORT:
                    # DOS ends the program: nothing of it runs after the answer,
                    # so the vectors were back by then.
                    self.assertEqual(d.trigger.given_back, {0x1B, 0x23, 0x24})
                    self.assertEqual(rows(d), IN_COPY)
                else:
                    self.assertEqual(d.trigger.given_back, set())
                self.assertEqual(d.files["NIMBO.DOC"], DOC_100)
                self.assertEqual(dosbox.vectors_not_given_back(d), [])


if __name__ == "__main__":
    unittest.main()
