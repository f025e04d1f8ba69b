"""KEYPROBE.COM in DOSBox on the machine types that give distinct model
bytes, and on a monochrome (Hercules) display: the report rows, the speed
test driven by fed keys with the cursor seen before every key read, the
two typematic calls, the closing rows, the exit code and the interrupt
vectors after the program."""

import os
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

import dosbox
from dosbox import BARRIER, BREAK, DOS_BREAK

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import keyprobe_screens as S  # noqa: E402  the rows the Linux terminal tests expect too

SUBMODEL = 0x55  # F000:FFFF on every DOSBox machine type
# machine type -> (model byte, video mode)
MACHINES = {"svga_s3": (0xFC, 0x03), "pcjr": (0xFD, 0x03), "tandy": (0xFF, 0x03),
            "hercules": (0xFC, 0x07)}


NORMAL_RUN = ["x", BARRIER, "Right", "Right", "Right", "Left", "Enter", BARRIER, "Right", "Enter"]
# (read number, column, row) of the cursor as each key is read.
NORMAL_READS = [(1, *S.WAITING_CURSOR)] + [
    (n, *S.run_cursor(offset)) for n, offset in [(2, 0), (3, 1), (4, 2), (5, 3), (6, 2), (7, 0), (8, 1)]
]

# Keys that move or must not move the cursor, past the 15 keys the BIOS
# buffer holds: an extended key to start, the right edge, ignored keys,
# Ctrl-C as an ordinary key, the Ctrl-D/Ctrl-S and grey-key twins.
EDGE_FIRST = ["Right"] * 85 + ["Up", "F1", "Alt-A", "F11", "C-c", "C-s", "GreyLeft", "Enter"]
EDGE_SECOND = ["Left", "C-d", "GreyRight", "Enter"]
EDGE_RUN = ["F1", BARRIER] + EDGE_FIRST + [BARRIER] + EDGE_SECOND


def expected_columns(keys):
    """Cursor column before each key of one cursor run, then after Enter."""
    moves = {"Right": 1, "C-d": 1, "GreyRight": 1, "Left": -1, "C-s": -1, "GreyLeft": -1}
    offset, columns = 0, []
    for k in keys:
        columns.append(offset + 1)
        offset = max(0, min(79, offset + moves.get(k, 0)))
    return columns


def run_all():
    jobs = {f"normal/{m}": dict(keys=NORMAL_RUN, machine=m) for m in MACHINES}
    jobs["edge"] = dict(keys=EDGE_RUN)
    for mode in (0x01, 0x13):  # 40-column text, 320x200 graphics
        jobs[f"mode {mode:02X}"] = dict(keys=NORMAL_RUN, video_mode=mode)
    jobs["break"] = dict(keys=["x", "Enter", BARRIER, "Right", BARRIER, BREAK])
    jobs["dos break"] = dict(keys=["x", "Enter", BARRIER, DOS_BREAK])
    with ThreadPoolExecutor(len(jobs)) as pool:
        futures = {name: pool.submit(dosbox.run, "KEYPROBE.COM", **kw) for name, kw in jobs.items()}
        return {name: f.result() for name, f in futures.items()}


RUNS = {}


def setUpModule():
    RUNS.update(run_all())


class KeyProbeOnDos(unittest.TestCase):
    def test_report_speed_test_and_closing_rows_per_machine(self):
        for machine, (model, mode) in MACHINES.items():
            with self.subTest(machine=machine):
                d = RUNS[f"normal/{machine}"]
                self.assertEqual((d.exit_code, d.exit_kind), (0, 0))
                self.assertEqual(d.mode, mode)
                rows = [r.rstrip() for r in d.screen]
                self.assertEqual(rows, S.final_screen(model, SUBMODEL))
                self.assertEqual(d.cursor, S.END_CURSOR)
                self.assertEqual(d.reads, NORMAL_READS)
                # Fast after the first run's Enter (read 6), power-on rate
                # after the second's (read 8).
                self.assertEqual(d.typematic, [(0x0100, 6), (0x010B, 8)])
                self.assertEqual(d.keys_used, (10, 10))
                self.assertEqual(dosbox.vectors_not_given_back(d), [])

    def test_other_video_modes_become_80x25_colour_text(self):
        for mode in (0x01, 0x13):
            with self.subTest(mode=f"{mode:02X}h"):
                d = RUNS[f"mode {mode:02X}"]
                self.assertEqual(d.mode, 0x03)
                self.assertEqual([r.rstrip() for r in d.screen], S.final_screen(0xFC, SUBMODEL))
                self.assertEqual(d.reads, NORMAL_READS)

    def test_cursor_stays_on_the_row_between_columns_1_and_80(self):
        d = RUNS["edge"]
        self.assertEqual((d.exit_code, d.exit_kind), (0, 0))
        first = expected_columns(EDGE_FIRST)
        second = expected_columns(EDGE_SECOND)
        self.assertEqual(max(first), 80)
        want = [(1, *S.WAITING_CURSOR)]
        want += [(2 + i, c, S.RUN_ROW) for i, c in enumerate(first)]
        want += [(2 + len(first) + i, c, S.RUN_ROW) for i, c in enumerate(second)]
        self.assertEqual(d.reads, want)
        self.assertEqual(d.typematic, [(0x0100, 1 + len(first)), (0x010B, len(want))])
        self.assertEqual(d.screen[13].rstrip(), S.SECOND_PROMPT)
        self.assertEqual(dosbox.vectors_not_given_back(d), [])

    def test_ctrl_break_in_the_second_run_ends_with_255_and_keeps_the_fast_rate(self):
        d = RUNS["break"]
        self.assertEqual(d.exit_code, 255)
        self.assertEqual(d.typematic, [(0x0100, 2)])
        # "^C" where the cursor stood (column 2), then a line end.
        self.assertEqual(d.screen[13].rstrip(), "H^C" + S.SECOND_PROMPT[3:])
        self.assertEqual(d.cursor, (1, 15))
        # The break was the program's: a DOS that reads the BIOS's flag
        # must not find it set and raise a break of its own.
        self.assertEqual(d.break_flag & 0x80, 0)
        self.assertEqual(dosbox.vectors_not_given_back(d), [])

    def test_break_raised_by_dos_ends_at_once_with_255(self):
        d = RUNS["dos break"]
        self.assertEqual(d.exit_code, 255)
        self.assertEqual(d.typematic, [(0x0100, 2)])
        self.assertEqual([r.rstrip() for r in d.screen], S.second_run_screen(0xFC, SUBMODEL))
        self.assertEqual(d.cursor, S.run_cursor(0))
        self.assertEqual(dosbox.vectors_not_given_back(d), [])


if __name__ == "__main__":
    unittest.main()
