"""What repage shows on its 80x25 screen. Shared by the terminal tests and
the DOS runs.

Screens are lists of 25 strings, trailing blanks cut. Rows are counted
from 1.
"""

INTRO = [
    "NIMBO.DOC, as supplied, is formatted at a standard 66 lines per page.  REPAGE",
    "is a documentation format utility which creates a 60 lines per page version",
    "of NIMBO.DOC for laser and inkjet printers which require it.  The new file",
    "will be named NIMBO.60, which requires approximately 125K of free disk space.",
    "You can print the NIMBO documentation with the supplied PAPYRO.BAT utility.",
    "Do not continue if you plan to print on a standard 66 lines per page printer.",
]

PROMPT = "Continue? [y/N] "
ABORTED = "Aborted."
DONE = "    Done, NIMBO.60 is ready to print."

NOT_FOUND = "NIMBO.DOC not found."
CREATE_FAILED = "Error creating file NIMBO.60"
READ_FAILED = "Error reading NIMBO.DOC"
WRITE_FAILED = "Error writing NIMBO.60"
CLOSE_DOC_FAILED = "Error closing NIMBO.DOC"
CLOSE_60_FAILED = "Error closing NIMBO.60"
DISK_FULL = ", disk full."

PROMPT_ROW = 9
PROGRESS_ROW = 11


def progress(full_pages):
    """Row 11 as the count leaves it: nine spaces until the first full page."""
    if full_pages == 0:
        return "Pages processed:" + " " * 9
    return "Pages processed:" + f"{full_pages:3d} of 42"


def _screen(rows):
    rows = [r.rstrip() for r in rows]
    return rows + [""] * (25 - len(rows))


def _asked(answer):
    return ["", *INTRO, "", PROMPT + answer]


def refused(answer=""):
    """An answer that does not begin with y or Y."""
    return _screen(_asked(answer) + [ABORTED])


def completed(full_pages, answer="y"):
    """A complete conversion: count, completion text, an empty row."""
    return _screen(_asked(answer) + ["", progress(full_pages) + DONE])


def failed_at_open(message, answer="y", disk_full=False):
    """Opening NIMBO.DOC or creating NIMBO.60 failed: message on row 12."""
    return _screen(_asked(answer) + ["", "", message + (DISK_FULL if disk_full else "")])


def failed_in_copy(message, full_pages, answer="y", disk_full=False):
    """A read or write failed after full_pages pages: message on row 12."""
    return _screen(
        _asked(answer) + ["", progress(full_pages), message + (DISK_FULL if disk_full else "")]
    )


def failed_at_close(message, full_pages, answer="y", disk_full=False):
    """A close failed after the completion text: message on row 14."""
    return _screen(
        _asked(answer)
        + ["", progress(full_pages) + DONE, "", "", message + (DISK_FULL if disk_full else "")]
    )
