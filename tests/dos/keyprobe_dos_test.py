"""KEYPROBE.COM in DOSBox on the machine types that give distinct model
bytes, and on a monochrome (Hercules) display: the report rows, the speed
test driven by fed keys with the cursor seen before every key read, the
two typematic calls, the closing rows, the exit code and the interrupt
vectors after the program."""

import unittest
from concurrent.futures import ThreadPoolExecutor

import dosbox
from dosbox import BARRIER, BREAK

try:
    from expected import keyprobe_screens as shared  # the table the Linux tests use too
except ImportError:
    shared = None

BANNER = "KeyProbe V1.0       Copyright (C) 1992 Quillfeather Software. Freely copyable."
INTRO = [
    "This program determines if a typematic rate accelerator, such as NIMBO is",
    "capable of employing, will work on this computer.  Unfortunately, computer",
    "model determination is not entirely precise, and not all models accelerate",
    "properly.  Hence, this test.  If this test fails and freezes your keyboard,",
    "just reboot the machine.  No permanent harm will be done.",
]
NOT_EXPECTED = "The typematic rate accelerator is NOT expected to work on this system."
MAY = "The accelerator may work if this is a late model IBM PC/AT or PS/2 compatible."
PROMPT_ANY = "Press any key to begin the speedup test."
PROMPT_FAST = "Hold down the right cursor again. This should be fast. Press [Enter] when done."
CLOSING = [
    "",
    "If this test was a success, you can safely use the typematic rate accelerator.",
    "",
    "If the test failed, and this is an early AT or AT compatible, a BIOS upgrade",
    "may resolve the problem.",
    "",
]

# machine type -> (model byte text, description, verdict, video mode)
MACHINES = {
    "svga_s3": ("FC", "IBM PC/AT original, except perhaps the submodel byte.", MAY, 0x03),
    "pcjr": ("FD", "IBM PCjr.", NOT_EXPECTED, 0x03),
    "tandy": ("FF", 'early IBM PC "Classic".', NOT_EXPECTED, 0x03),
    "hercules": ("FC", "IBM PC/AT original, except perhaps the submodel byte.", MAY, 0x07),
}


def report_rows(model, description, verdict):
    """Rows 1-13 of the screen after the report."""
    if shared is not None and hasattr(shared, "report_rows"):
        return shared.report_rows(int(model, 16), 0x55)
    return [
        "",
        BANNER,
        "",
        *INTRO,
        "",
        f"Your system shows a Model byte of {model} hex, and a Submodel byte of 55 hex.",
        f"The ID matches the {description}",
        verdict,
        "",
    ]


NORMAL_RUN = ["x", BARRIER, "Right", "Right", "Right", "Left", "Enter", BARRIER, "Right", "Enter"]
# (read number, column, row) of the cursor as each key is read.
NORMAL_READS = [(1, 41, 14), (2, 1, 14), (3, 2, 14), (4, 3, 14), (5, 4, 14), (6, 3, 14),
                (7, 1, 14), (8, 2, 14)]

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
    jobs["break"] = dict(keys=["x", "Enter", BARRIER, "Right", BARRIER, BREAK])
    with ThreadPoolExecutor(len(jobs)) as pool:
        futures = {name: pool.submit(dosbox.run, "KEYPROBE.COM", **kw) for name, kw in jobs.items()}
        return {name: f.result() for name, f in futures.items()}


RUNS = {}


def setUpModule():
    RUNS.update(run_all())


class KeyProbeOnDos(unittest.TestCase):
    def assertVectorsKept(self, dump):
        self.assertEqual(sorted(dump.vectors), [0x16, 0x1B, 0x1C, 0x23, 0x24])
        for number, (before, after) in dump.vectors.items():
            self.assertEqual(before, after, f"INT {number:02X}h not given back")

    def test_report_speed_test_and_closing_rows_per_machine(self):
        for machine, (model, description, verdict, mode) in MACHINES.items():
            with self.subTest(machine=machine):
                d = RUNS[f"normal/{machine}"]
                self.assertEqual((d.exit_code, d.exit_kind), (0, 0))
                self.assertEqual(d.mode, mode)
                rows = [r.rstrip() for r in d.screen]
                self.assertEqual(rows[:13], report_rows(model, description, verdict))
                self.assertEqual(d.screen[13], PROMPT_FAST + " ")
                self.assertEqual(rows[14:20], CLOSING)
                self.assertEqual(rows[20:], [""] * 5)
                self.assertEqual(d.cursor, (1, 21))
                self.assertEqual(d.reads, NORMAL_READS)
                # Fast after the first run's Enter (read 6), power-on rate
                # after the second's (read 8).
                self.assertEqual(d.typematic, [(0x0100, 6), (0x010B, 8)])
                self.assertEqual(d.keys_used, (10, 10))
                self.assertVectorsKept(d)

    def test_cursor_stays_on_the_row_between_columns_1_and_80(self):
        d = RUNS["edge"]
        self.assertEqual((d.exit_code, d.exit_kind), (0, 0))
        first = expected_columns(EDGE_FIRST)
        second = expected_columns(EDGE_SECOND)
        self.assertEqual(max(first), 80)
        want = [(1, 41, 14)]
        want += [(2 + i, c, 14) for i, c in enumerate(first)]
        want += [(2 + len(first) + i, c, 14) for i, c in enumerate(second)]
        self.assertEqual(d.reads, want)
        self.assertEqual(d.typematic, [(0x0100, 1 + len(first)), (0x010B, len(want))])
        self.assertEqual(d.screen[13], PROMPT_FAST + " ")
        self.assertVectorsKept(d)

    def test_ctrl_break_in_the_second_run_ends_with_255_and_keeps_the_fast_rate(self):
        d = RUNS["break"]
        self.assertEqual(d.exit_code, 255)
        self.assertEqual(d.typematic, [(0x0100, 2)])
        # "^C" where the cursor stood (column 2), then a line end.
        self.assertEqual(d.screen[13], "H^C" + PROMPT_FAST[3:] + " ")
        self.assertEqual(d.cursor, (1, 15))
        self.assertVectorsKept(d)


if __name__ == "__main__":
    unittest.main()
