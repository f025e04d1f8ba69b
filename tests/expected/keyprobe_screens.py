"""What keyprobe shows on its 80x25 screen, as a function of the two
identification bytes. Shared by the terminal tests and the DOS runs.

Screens are lists of 25 strings, trailing blanks cut. Cursor positions are
(column, row), counted from 1.
"""

BANNER = "KeyProbe V1.0       Copyright (C) 1992 Quillfeather Software. Freely copyable."

INTRO = [
    "This program determines if a typematic rate accelerator, such as NIMBO is",
    "capable of employing, will work on this computer.  Unfortunately, computer",
    "model determination is not entirely precise, and not all models accelerate",
    "properly.  Hence, this test.  If this test fails and freezes your keyboard,",
    "just reboot the machine.  No permanent harm will be done.",
]

PRESS_ANY_KEY = "Press any key to begin the speedup test."
FIRST_PROMPT = "Hold down the right cursor. This is normal speed. Press [Enter] for fast speed."
SECOND_PROMPT = "Hold down the right cursor again. This should be fast. Press [Enter] when done."

CLOSING = [
    "If this test was a success, you can safely use the typematic rate accelerator.",
    "",
    "If the test failed, and this is an early AT or AT compatible, a BIOS upgrade",
    "may resolve the problem.",
]

EXPECTED = "The typematic rate accelerator is expected to work on this system."
MAY = "The accelerator may work if this is a late model IBM PC/AT or PS/2 compatible."
NOT = "The typematic rate accelerator is NOT expected to work on this system."

RUN_ROW = 14  # the row of the prompt and of both cursor runs
END_CURSOR = (1, 21)  # after the last line end, on the empty row 20's successor


def identify(model, submodel):
    """(description, verdict line) for the two bytes."""
    by_sub = {
        0xF8: {0x00: ("IBM PS/2 Model 70.", EXPECTED), 0x01: ("IBM PS/2 Model 80.", EXPECTED)},
        0xFA: {0x00: ("IBM PS/2 Model 30.", EXPECTED)},
        0xFC: {
            0x00: ("06-10-85 era IBM PC/AT.", NOT),
            0x01: ("11-15-85 era IBM PC/AT.", EXPECTED),
            0x02: ("IBM PC/XT-286.", NOT),
            0x04: ("IBM PS/2 Model 50.", EXPECTED),
            0x05: ("IBM PS/2 Model 60.", EXPECTED),
        },
    }
    other = {
        0xF8: ("IBM PS/2 Models 70 & 80, except the submodel bit.", MAY),
        0xF9: ("IBM PC Convertible", NOT),
        0xFA: ("IBM PS/2 Model 30, except the submodel bit.", MAY),
        0xFB: ("later model IBM PC/XT.", NOT),
        0xFC: ("IBM PC/AT original, except perhaps the submodel byte.", MAY),
        0xFD: ("IBM PCjr.", NOT),
        0xFE: ("early model IBM PC/XT or IBM Portable PC.", NOT),
        0xFF: ('early IBM PC "Classic".', NOT),
    }
    if model in by_sub and submodel in by_sub[model]:
        return by_sub[model][submodel]
    return other.get(model, ("(no official IBM ID match).", NOT))


def report_rows(model, submodel):
    """Rows 1 to 13: start-up screen and report."""
    description, verdict = identify(model, submodel)
    return (
        ["", BANNER, ""]
        + INTRO
        + [
            "",
            f"Your system shows a Model byte of {model:02X} hex, and a Submodel byte of {submodel:02X} hex.",
            "The ID matches the " + description,
            verdict,
            "",
        ]
    )


def _screen(rows):
    return rows + [""] * (25 - len(rows))


def waiting_screen(model, submodel):
    """At "Press any key"; the cursor stands after the text."""
    return _screen(report_rows(model, submodel) + [PRESS_ANY_KEY])


WAITING_CURSOR = (len(PRESS_ANY_KEY) + 1, RUN_ROW)


def first_run_screen(model, submodel):
    return _screen(report_rows(model, submodel) + [FIRST_PROMPT])


def second_run_screen(model, submodel):
    return _screen(report_rows(model, submodel) + [SECOND_PROMPT])


def final_screen(model, submodel):
    """After a complete run, status 0."""
    return _screen(report_rows(model, submodel) + [SECOND_PROMPT, ""] + CLOSING)


# keyprobe on Linux, on standard error once it has given the terminal
# back, when no keyboard service of the session took any setting.
NOT_CHANGED = "keyprobe: repeat rate unchanged: no keyboard service took it (see keyprobe(1))"


def noted(rows, row):
    """rows with NOT_CHANGED on row (counted from 1); the cursor after it."""
    rows = list(rows)
    rows[row - 1] = NOT_CHANGED
    return rows, (1, row + 1)


def run_cursor(offset):
    """Cursor during a run, offset 0 to 79 from column 1."""
    return (1 + offset, RUN_ROW)


def rom_bytes():
    """The two bytes an x86 keyprobe finds: those of /dev/mem, or 00h when unreadable."""
    try:
        with open("/dev/mem", "rb") as f:
            f.seek(0xFFFFE)
            b = f.read(2)
            if len(b) == 2:
                return b[0], b[1]
    except OSError:
        pass
    return 0, 0
