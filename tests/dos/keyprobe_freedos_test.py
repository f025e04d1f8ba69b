"""KEYPROBE.COM (and REPAGE.COM's prompt) on a real DOS kernel: FreeDOS in
QEMU, one boot, keys typed on QEMU's PS/2 keyboard. The screens, the
cursor after each key, the set-typematic bytes on the keyboard's wire
(first with SeaBIOS alone, which ignores INT 16h AX=0305h, then with the
ATRATE stand-in that does what a PC/AT BIOS does), and Ctrl-Break: its
^C, errorlevel 255, and the batch file going on with no break of DOS's own
afterwards."""

import os
import sys
import unittest

import freedos

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import keyprobe_screens as S  # noqa: E402
import repage_screens as R  # noqa: E402

BUILD_DIR = os.environ.get("BUILD_DIR", "build")
DOS_DIR = os.path.join(BUILD_DIR, "dos")


def program(name, helper=False):
    with open(os.path.join(DOS_DIR, "helpers" if helper else "", name), "rb") as f:
        return f.read()


# (key, cursor offset on the run row after it); "right" is the grey arrow
# (E0h in the enhanced read), "KP-Right" the numeric pad's.
FIRST_RUN = [("Right", 1), ("KP-Right", 2), ("Right", 3), ("Left", 2)]
SECOND_RUN = [("Right", 1)]
EDGE_RIGHTS = 85

RESULTS = {}
LEFT_CHANGED = {}  # case -> the vectors it left changed


def end_case(m, name):
    got = m.end_case()
    LEFT_CHANGED[name] = m.changed_vectors
    return got


def cursor_run(m, keys):
    for key, offset in keys:
        m.key(key)
        m.wait(lambda: m.cursor() == S.run_cursor(offset), f"the cursor at offset {offset}")


def enter_and_wait(m, prompt):
    m.key("Enter")
    m.wait(lambda: m.screen()[S.RUN_ROW - 1] == prompt and m.cursor() == S.run_cursor(0),
           f"{prompt!r} with the cursor at its start")


def full_run(m, name, result):
    """A complete run; the wire's typematic bytes after each Enter."""
    m.start_case(name)
    m.wait(lambda: m.screen()[S.RUN_ROW - 1] == S.PRESS_ANY_KEY, "the first prompt")
    result["waiting"] = (m.screen(), m.cursor())
    m.key("x")
    m.wait(lambda: m.screen()[S.RUN_ROW - 1] == S.FIRST_PROMPT, "the first run")
    result["first"] = (m.screen(), m.cursor())
    cursor_run(m, FIRST_RUN)
    enter_and_wait(m, S.SECOND_PROMPT)
    result["after first enter"] = freedos.typematic(m.ps2_writes())
    cursor_run(m, SECOND_RUN)
    m.key("Enter")
    result["final"] = end_case(m, name)
    result["after second enter"] = freedos.typematic(m.ps2_writes())


def run_boot():
    batch = freedos.Batch()
    batch.case("bare", "KEYPROBE")
    batch.add("B:\\ATRATE")
    batch.case("at", "KEYPROBE")
    batch.case("edge", "KEYPROBE")
    batch.case("break", "KEYPROBE")
    batch.case("prompt", "CD \\RP", "REPAGE", "CD \\")
    # The batch file's own test, as a user would write it.
    batch.case("branch", "KEYPROBE", "IF ERRORLEVEL 255 GOTO BROKEN", "ECHO not broken>>LOG.TXT",
               "GOTO AFTER", ":BROKEN", "ECHO broken>>LOG.TXT", ":AFTER")
    files = {"KEYPROBE.COM": program("KEYPROBE.COM"), "ATRATE.COM": program("ATRATE.COM", True),
             "RP\\REPAGE.COM": program("REPAGE.COM"), "RP\\NIMBO.DOC": b"line\r\n" * 70}
    m = freedos.Machine(batch, data_files=files, trace=True)
    try:
        with m:
            m.wait_text("ready bare")
            # As the BIOS left them (SeaBIOS writes a checksum in the last).
            rom = m.memory(0xFFFFE, 2)
            RESULTS["model"] = (rom[0], rom[1])
            RESULTS["boot"] = freedos.typematic(m.ps2_writes())
            for name in ("bare", "at"):
                RESULTS[name] = {}
                full_run(m, name, RESULTS[name])

            m.start_case("edge")
            m.wait(lambda: m.screen()[S.RUN_ROW - 1] == S.PRESS_ANY_KEY, "the first prompt")
            m.key("Right")  # an extended key starts the test too
            m.wait(lambda: m.screen()[S.RUN_ROW - 1] == S.FIRST_PROMPT, "the first run")
            columns = []
            for _ in range(EDGE_RIGHTS):
                before = m.cursor()
                m.key("Right")
                if before[0] < 80:
                    m.wait(lambda: m.cursor()[0] == before[0] + 1, "the cursor one to the right")
                columns.append(m.cursor())
            # The 80th column holds: Left then comes back one.
            cursor_run(m, [("Left", 78)])
            enter_and_wait(m, S.SECOND_PROMPT)
            m.key("Enter")
            end_case(m, "edge")
            RESULTS["edge"] = columns

            m.start_case("break")
            m.wait(lambda: m.screen()[S.RUN_ROW - 1] == S.PRESS_ANY_KEY, "the first prompt")
            m.key("x")
            m.wait(lambda: m.screen()[S.RUN_ROW - 1] == S.FIRST_PROMPT, "the first run")
            enter_and_wait(m, S.SECOND_PROMPT)
            before = len(freedos.typematic(m.ps2_writes()))
            cursor_run(m, [("Right", 1)])
            m.key("Ctrl-Break")
            RESULTS["break"] = end_case(m, "break")
            RESULTS["break typematic"] = freedos.typematic(m.ps2_writes())[before - 1:]

            m.start_case("prompt")
            m.wait(lambda: m.screen()[R.PROMPT_ROW - 1] == R.PROMPT.rstrip(), "the prompt")
            m.key("y")
            m.wait(lambda: m.screen()[R.PROMPT_ROW - 1] == R.PROMPT + "y", "the echo")
            m.key("Ctrl-Break")
            RESULTS["prompt"] = end_case(m, "prompt")

            m.start_case("branch")
            m.wait(lambda: m.screen()[S.RUN_ROW - 1] == S.PRESS_ANY_KEY, "the first prompt")
            m.key("Ctrl-Break")
            end_case(m, "branch")
            RESULTS["seconds"] = m.finish()
        RESULTS["log"] = m.log()
        RESULTS["left"] = freedos.names(m.data, "RP")
    finally:
        m.cleanup()


def setUpModule():
    run_boot()


class KeyProbeOnFreeDos(unittest.TestCase):
    def expected_screen(self, screen):
        return getattr(S, screen)(*RESULTS["model"])

    def test_screens_and_cursor_with_and_without_the_typematic_service(self):
        for name in ("bare", "at"):
            with self.subTest(name):
                r = RESULTS[name]
                self.assertEqual(r["waiting"], (self.expected_screen("waiting_screen"),
                                                S.WAITING_CURSOR))
                self.assertEqual(r["first"], (self.expected_screen("first_run_screen"),
                                              S.run_cursor(0)))
                self.assertEqual(r["final"], (self.expected_screen("final_screen"), S.END_CURSOR))
        self.assertIn(("bare", 0), RESULTS["log"])
        self.assertIn(("at", 0), RESULTS["log"])

    def test_typematic_bytes_on_the_keyboard_wire(self):
        # SeaBIOS alone sends none: the program goes on without an answer.
        self.assertEqual(RESULTS["bare"]["after second enter"], RESULTS["boot"])
        at = RESULTS["at"]
        self.assertEqual(at["after first enter"], RESULTS["boot"] + [0x20])
        self.assertEqual(at["after second enter"], RESULTS["boot"] + [0x20, 0x2B])

    def test_cursor_stays_within_the_row(self):
        columns = RESULTS["edge"]
        self.assertEqual(columns, [(min(80, 2 + i), S.RUN_ROW) for i in range(EDGE_RIGHTS)])
        self.assertIn(("edge", 0), RESULTS["log"])

    def test_ctrl_break_ends_with_255_and_the_batch_goes_on(self):
        log = RESULTS["log"]
        self.assertIn(("break", 255), log)
        # The fast rate set after the first Enter, no other.
        self.assertEqual(RESULTS["break typematic"], [0x20])
        self.assertEqual(RESULTS["break"][0][S.RUN_ROW - 1], "H^C" + S.SECOND_PROMPT[3:])
        self.assertEqual(RESULTS["break"][1], (1, S.RUN_ROW + 1))
        self.assertIn(("prompt", 255), log)
        # The batch's own test takes its branch, and nothing of DOS's own
        # break stopped it on the way.
        self.assertEqual(log[-2:], [("broken",), ("branch", 255)])

    def test_nothing_left_resident(self):
        self.assertEqual(sorted(LEFT_CHANGED), ["at", "bare", "branch", "break", "edge", "prompt"])
        self.assertEqual({n: v for n, v in LEFT_CHANGED.items() if v}, {})

    def test_ctrl_break_at_the_repage_prompt(self):
        screen, cursor = RESULTS["prompt"]
        asked = R.refused("y")[:R.PROMPT_ROW]
        self.assertEqual(screen, asked[:-1] + [asked[-1] + "^C"] + [""] * (25 - R.PROMPT_ROW))
        self.assertEqual(cursor, (1, R.PROMPT_ROW + 1))
        self.assertEqual(RESULTS["left"], ["NIMBO.DOC", "REPAGE.COM"])


if __name__ == "__main__":
    freedos.main()
