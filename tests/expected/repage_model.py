"""The conversion repage must do, written independently of it, and the
documents the tests feed it. Shared by every Python test of repage."""

import re


def document(lines, end=b"\r\n", width=20):
    """lines numbered lines ("line 7......"), each padded to width, with end."""
    return b"".join(f"line {i}".ljust(width, ".").encode() + end for i in range(1, lines + 1))


def read_lines(doc):
    """The lines as repage reads them: a line ends at CR LF, CR or LF; the
    document ends at its first Ctrl-Z; a line keeps its first 255 characters."""
    lines = re.split(rb"\r\n|\r|\n", doc.split(b"\x1a")[0])
    if lines and lines[-1] == b"":
        lines.pop()
    return [line[:255] for line in lines]


def repaged(doc):
    """NIMBO.60 for a document: lines 4 to 63 of every 66-line page, CR LF."""
    return b"".join(l + b"\r\n" for i, l in enumerate(read_lines(doc)) if 3 <= i % 66 <= 62)


def full_pages(doc):
    return len(read_lines(doc)) // 66
