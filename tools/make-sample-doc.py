#!/usr/bin/env python3
"""Writes examples/NIMBO.DOC: a guide to KeyProbe and REPAGE laid out the way
REPAGE expects its input, 66 lines per page with CR LF line ends, 42 pages.
Each page has a three-line running header and a three-line footer around 60
lines of body, so a conversion to NIMBO.60 visibly drops exactly those.

    tools/make-sample-doc.py [OUTPUT]     (default: examples/NIMBO.DOC)
"""

import os
import sys
import textwrap

PAGES = 42
PAGE_LINES = 66
BODY_LINES = 60
WIDTH = 78
TITLE = "NIMBO Utilities Guide: KeyProbe and REPAGE"

# The text, chapter by chapter. A chapter starts on a new page. Paragraphs
# are wrapped to the page; lines starting with a space are kept as they
# stand; "## " starts a sub-heading.
CHAPTERS = [
    ("1. About this guide", """
This guide describes the two utilities that come with NIMBO, the keyboard
typematic rate accelerator: KeyProbe, which tells you whether NIMBO can work
on your computer, and REPAGE, which prepares this very document for printers
that take 60 lines on a page.

The guide is laid out for a standard printer at 66 lines per page. Every page
begins with a three-line heading that names the guide and the page, and ends
with a three-line footing that names the file and the page number again.
Between them stand 60 lines of text.

Laser and inkjet printers often print only 60 lines on a sheet. Sent to such
a printer, a 66-line page runs over onto the next sheet and every page after
it starts a little lower, until heading and footing wander through the middle
of the text. REPAGE solves this: it writes NIMBO.60, a copy of this document
in which the heading and the footing of every page are left out, so that each
page holds exactly the 60 lines of text and starts on a new sheet.

If you read this guide on the screen of a PC, you are probably reading
NIMBO.DOC. If the headings and footings are gone, you are reading NIMBO.60.

Conventions used in this guide:

 [Enter]        a key on the keyboard, here the Enter key
 Ctrl-Break     hold down Ctrl and press Break (on many keyboards Pause)
 Ctrl-\\         the same key on a Linux terminal (see chapter 5)
 C>KEYPROBE     what you type at the DOS prompt
 $ keyprobe     what you type at a Linux shell prompt

Both utilities take no options and no file names. They read the keyboard and
write the screen directly, so they cannot be driven by redirection or pipes:
they are meant to be run by a person sitting at the machine.
"""),
    ("2. What NIMBO does", """
When you hold a key down, the keyboard repeats it. It waits a moment first,
the typematic delay, and then repeats at a steady pace, the typematic rate.
A PC keyboard starts up repeating at 10.9 characters per second after half a
second of delay. That is slow: moving the cursor across a line of 80
characters takes more than seven seconds.

NIMBO asks the keyboard to repeat faster, up to 30 characters per second, so
the cursor, the scrolling of a long list and the deleting of a long word keep
up with your thoughts. It does this through the keyboard service of the PC
firmware (the BIOS), which passes the request on to the keyboard itself.

Not every computer offers this service, and not every keyboard that is asked
for a new rate takes it gracefully. The original IBM PC and PC/XT have no
such service at all. Some early PC/AT machines have it in their firmware but
lose track of the keyboard when it is used. That is why KeyProbe exists: it
looks at the machine's identification and then simply tries.
"""),
    ("3. KeyProbe", """
KeyProbe is started without arguments:

 C>KEYPROBE

It clears the screen and shows its banner and a short introduction. Then it
reads two bytes that the firmware keeps at the very top of its memory, the
model byte and the byte after it, the submodel byte. IBM gave each of its
machines its own pair of values there, and most compatible machines copy the
values of the IBM machine they resemble.

KeyProbe prints both bytes in hexadecimal and the name of the machine they
stand for, followed by its verdict, one of:

 The typematic rate accelerator is expected to work on this system.
 The accelerator may work if this is a late model IBM PC/AT or PS/2 compatible.
 The typematic rate accelerator is NOT expected to work on this system.

The second verdict appears when the model byte names a family in which some
members work and some do not, and the submodel byte does not settle it. The
table in appendix C lists every case.

## The speed test

Whatever the verdict, KeyProbe goes on with a test you can see. It asks you
to press any key, then shows the line

 Hold down the right cursor. This is normal speed. Press [Enter] for fast speed.

and puts the cursor at the start of it. Hold down the right cursor key and
watch the cursor run along the line at the current rate. The left cursor key
moves it back. Ctrl-D and Ctrl-S do the same as right and left, for those
who are used to them. When you have seen enough, press [Enter].

KeyProbe now asks the keyboard for the fast rate of 30 characters per second
and shows a second line:

 Hold down the right cursor again. This should be fast. Press [Enter] when done.

Hold the right cursor key again. If the cursor now races along the line, the
accelerator works on your machine. Press [Enter]; KeyProbe sets the power-on
rate of 10.9 characters per second again, prints its closing advice and ends.

## If the keyboard stops answering

On a few machines the keyboard does not survive the request for a new rate:
the cursor no longer moves and no key has any effect. Nothing is damaged.
Restart the computer (Ctrl-Alt-Del, or the reset button if even that does not
work). NIMBO should not be used on such a machine; an upgrade of the firmware
often cures it on early AT compatibles.

## Leaving KeyProbe early

Ctrl-Break ends KeyProbe at once, at any of its waits. It shows ^C and ends
with exit status 255. If you break out during the second, fast run, the fast
rate stays in force until the machine is restarted or another program sets a
rate.
"""),
    ("4. REPAGE", """
REPAGE converts NIMBO.DOC, this guide at 66 lines per page, into NIMBO.60 at
60 lines per page. Both files are in the current directory; their names are
fixed. Change to the directory that holds NIMBO.DOC and type

 C>REPAGE

REPAGE clears the screen, explains what it will do and asks

 Continue? [y/N]

Type y (or yes, or anything else that begins with y or Y) and press [Enter]
to go on. Any other answer, an empty one included, stops REPAGE at once with
the word Aborted. and touches no file. While you type the answer, Backspace
removes the last character, Esc removes all of them, Ctrl-D brings back one
removed character and Ctrl-F all of them.

REPAGE then reads NIMBO.DOC page by page and writes NIMBO.60. It keeps a
count of the pages done on the screen:

 Pages processed: 17 of 42

When the last page is done the line reads

 Pages processed: 42 of 42    Done, NIMBO.60 is ready to print.

and REPAGE ends with exit status 0. The total of 42 is the size of the guide
as supplied; a longer or shorter NIMBO.DOC is converted all the same, and the
count shows the pages it really had.

## What REPAGE does to the text

Of every 66 lines, REPAGE copies lines 4 to 63 and leaves out the first three
and the last three: the heading and the footing. Every line it writes ends in
carriage return and line feed, the form that printers and DOS programs expect.
A last page shorter than 66 lines is copied as far as it goes. Tabs and form
feeds are copied unchanged. The text ends at the end of the file, or at a
Ctrl-Z character if one comes first, as is usual for DOS text files.

NIMBO.60 needs about 125K of free disk space. An existing NIMBO.60 is
replaced.

## When something goes wrong

REPAGE checks every operation on the two files. If one fails, it says which,
removes the incomplete NIMBO.60 and ends with exit status 1:

  Message                         What happened
  NIMBO.DOC not found.            NIMBO.DOC could not be opened
  Error creating file NIMBO.60    NIMBO.60 could not be created
  Error reading NIMBO.DOC         a read of NIMBO.DOC failed
  Error writing NIMBO.60          a write to NIMBO.60 failed
  Error closing NIMBO.DOC         NIMBO.DOC could not be closed
  Error closing NIMBO.60          the last part of NIMBO.60 failed

When the disk is full, ", disk full." is added to the message. Make room
on the disk, or change to another disk, and run REPAGE again.

## Printing

Print NIMBO.60 on a 60-line printer and NIMBO.DOC on a 66-line printer. Do
not send NIMBO.60 to a 66-line printer: without the headings, its pages would
run into each other.
"""),
    ("5. The utilities on Linux", """
Both utilities also exist as Linux programs, keyprobe and repage, built from
the same program code. They show the same screens and take the same keys,
with the differences in this chapter. Their manual pages, keyprobe(1) and
repage(1), have the details.

## The terminal

The programs work in the terminal they are started from. It must be at least
80 columns wide and 25 rows high; on a larger one they use the top left 80 by
25 characters. Characters are drawn as on the PC screen, in the PC's own
character set.

## The break key

A terminal has no Break key. Ctrl-\\ (Control and backslash) takes its place:
it shows ^C and ends the program with exit status 255. Ctrl-C and Ctrl-Z are
ordinary keys, as on the PC. Stopping a program from outside, by closing the
terminal or by a signal, ends it at once with exit status 255 as well; the
terminal is always left as it was found, and repage removes a NIMBO.60 it has
not finished.

## The identification bytes

keyprobe reads the two bytes from the memory device, /dev/mem. That works
only for root (more exactly, with the capability CAP_SYS_RAWIO), on a machine
whose firmware still maps the old BIOS area, and under a kernel that allows
it (no lockdown). Otherwise both bytes read as 00 and the verdict is that the
accelerator is not expected to work. The speed test runs all the same.

## The repeat rate

Under the X Window System (DISPLAY set) keyprobe sets the rate through the X
server, as the xset r rate command would. On a Linux virtual console it uses
the console's keyboard settings, which needs the capability
CAP_SYS_TTY_CONFIG. Anywhere else, over ssh for instance, the rate cannot be
changed and the second run looks like the first.

## Text files

repage also accepts a NIMBO.DOC whose lines end in a line feed alone, as text
files do that have passed through Linux tools. Its page count keeps counting
past 32767 lines.
"""),
    ("6. The utilities on DOS", """
The DOS programs are KEYPROBE.COM and REPAGE.COM. Copy them to any directory,
preferably one named in your PATH, together with NIMBO.DOC for REPAGE.

These builds need an 80386 processor or later. On an older processor they
print a short message saying so and end with exit status 1 without doing
anything else. Many of the machines in the table of appendix C are 8088 or
80286 machines; on them, use the machine's own documentation to decide.

Exit statuses can be tested in a batch file:

 REPAGE
 IF ERRORLEVEL 255 GOTO BROKEN
 IF ERRORLEVEL 1 GOTO FAILED
 ECHO NIMBO.60 is ready.

REPAGE never asks Abort, Retry, Fail: a disk that is not ready or is write
protected simply makes the operation fail with its message.
"""),
    ("7. Installing", """
## On DOS

Copy KEYPROBE.COM and REPAGE.COM from the distribution archive to a directory
of your choice, and NIMBO.DOC to the directory where you want NIMBO.60. The
programs need no other files, no configuration and no environment settings,
and they leave nothing behind besides NIMBO.60.

## On Linux

Install the Debian package:

 $ sudo apt install ./nimbo-utils_1.0.0_*.deb

or build and install from the source:

 $ make
 $ sudo make install PREFIX=/usr/local

Either way you get the programs keyprobe and repage, their manual pages and
the README. To try repage on this guide without touching your own files:

 $ make demo

converts a copy of NIMBO.DOC in a scratch directory and shows the first page
of the result.
"""),
    ("8. How REPAGE reads a text file", """
REPAGE reads NIMBO.DOC one line at a time. A line ends at a carriage return,
at a carriage return followed by a line feed (one line end, not two), and in
the Linux build also at a line feed alone. The last line of the file may
have no line end at all.

A line can hold up to 255 characters. A longer line keeps its first 255;
the rest of it is skipped, up to and including its line end, so a long line
never turns into two.

The document ends at the end of the file or at the first Ctrl-Z character,
whichever comes first. Everything after a Ctrl-Z is ignored; DOS editors
used to put one at the end of every text file.

Counting lines, REPAGE numbers the lines of each page from 1 to 66. Lines 4
to 63 are written to NIMBO.60, each followed by carriage return and line
feed; lines 1 to 3 and 64 to 66 are left out. After every 66th line the page
count on the screen goes up by one. REPAGE looks at nothing but the count:
it does not check that the lines it leaves out are really a heading and a
footing, so a NIMBO.DOC that has been edited and has lost or gained lines
comes out with its headings shifted into the text.

Both files are read and written in blocks of 128 characters. NIMBO.60 is
complete only when REPAGE has said Done: a run that ends in any other way
removes the file, so a NIMBO.60 that exists is always whole.
"""),
    ("9. Questions and answers", """
KeyProbe says my machine is not expected to work, but the fast run was fast.
 Then NIMBO works on it. The identification is only a guide; the speed test
 is what counts.

KeyProbe says the accelerator is expected to work, but both runs look alike.
 Some keyboards ignore the request. NIMBO will do no harm, but no good
 either. On Linux, see chapter 5 for where the rate can be changed.

The fast run was fast, but now my keyboard repeats too fast.
 You left KeyProbe with Ctrl-Break during the fast run. Run KeyProbe again
 to the end, or restart the machine.

REPAGE says NIMBO.DOC not found.
 Change to the directory that holds NIMBO.DOC first. The name is fixed.

REPAGE says Error writing NIMBO.60, disk full.
 NIMBO.60 needs about 125K. Free some space and run REPAGE again; the
 incomplete file has already been removed.

Can REPAGE convert other documents?
 Any text file renamed to NIMBO.DOC is converted by the same rule: lines 4
 to 63 of every 66. That is useful only for files laid out the same way.
"""),
    ("10. Technical notes", """
## The identification bytes

The PC firmware keeps its model byte at address F000:FFFE, the last but one
byte of the first megabyte, and the submodel byte right after it at
F000:FFFF. KeyProbe reads them as plain memory, model byte first; it calls
no firmware service for them. Machines that report no submodel byte leave
whatever the ROM holds there, which is why KeyProbe treats an unknown
submodel value as "may work" in the families where it matters.

## The typematic service

KeyProbe changes the repeat rate through interrupt 16h, the keyboard
service of the firmware, with AH = 03h and AL = 05h: "set typematic rate
and delay". BH holds the delay code and BL the rate code. The first call
sends delay 1 and rate 00h (500 ms, 30 characters per second), the second
delay 1 and rate 0Bh (500 ms, 10.9 characters per second). Nothing is
returned, and KeyProbe reads nothing back: the only judge of success is the
cursor you watch.

The rate is changed only after the [Enter] that ends a run. So the first
run always shows the rate that was in force when KeyProbe started, and the
second run the fast rate.

## How the Linux build reaches the keyboard

A Linux program cannot call the PC firmware. The Linux keyprobe therefore
hands the same delay and rate to whatever controls the keyboard in the
session: the X server when DISPLAY is set, or the kernel's console driver
on a virtual console. The delay of 500 ms and the intervals of 33 and 92
milliseconds between repeats are the same values the PC keyboard would
use.

## Screen and keyboard on a terminal

The Linux programs keep a model of the PC's 80 by 25 text screen and draw
it on the terminal, character by character, in the glyphs of the PC's
character set. Keys arrive from the terminal as sequences of characters;
they are turned back into the character codes and scan codes that the PC
keyboard would have given, so the programs see the same keys on both
systems.
"""),
    ("11. Glossary", """
 BIOS           the firmware of a PC, in ROM; it offers services for the
                screen, the keyboard and the disks to the programs
 Ctrl-Break     the key that asks a DOS program to stop
 delay          the wait between pressing a key and the first repeat
 ERRORLEVEL     the exit status of the last program, as DOS batch files
                see it
 model byte     the byte at F000:FFFE that names the family of a PC
 NIMBO.60       this guide at 60 lines per page, written by REPAGE
 NIMBO.DOC      this guide at 66 lines per page, as supplied
 rate           how many times per second a held key repeats
 scan code      the number of a key on the keyboard, as opposed to the
                character it types
 submodel byte  the byte at F000:FFFF that tells the members of a family
                apart
 typematic      the keyboard's repeating of a held key
"""),
]

RATES = [300, 267, 240, 218, 200, 185, 171, 160, 150, 133, 120, 109, 100, 92, 86, 80,
         75, 67, 60, 55, 50, 46, 43, 40, 37, 33, 30, 27, 25, 23, 21, 20]

KEY_NAMES = {
    59: "F1", 60: "F2", 61: "F3", 62: "F4", 63: "F5", 64: "F6", 65: "F7", 66: "F8",
    67: "F9", 68: "F10", 71: "Home", 72: "Up arrow", 73: "PgUp", 75: "Left arrow",
    77: "Right arrow", 79: "End", 80: "Down arrow", 81: "PgDn", 82: "Ins", 83: "Del",
    84: "Shift-F1", 85: "Shift-F2", 86: "Shift-F3", 87: "Shift-F4", 88: "Shift-F5",
    89: "Shift-F6", 90: "Shift-F7", 91: "Shift-F8", 92: "Shift-F9", 93: "Shift-F10",
    94: "Ctrl-F1", 95: "Ctrl-F2", 96: "Ctrl-F3", 97: "Ctrl-F4", 98: "Ctrl-F5",
    99: "Ctrl-F6", 100: "Ctrl-F7", 101: "Ctrl-F8", 102: "Ctrl-F9", 103: "Ctrl-F10",
    104: "Alt-F1", 105: "Alt-F2", 106: "Alt-F3", 107: "Alt-F4", 108: "Alt-F5",
    109: "Alt-F6", 110: "Alt-F7", 111: "Alt-F8", 112: "Alt-F9", 113: "Alt-F10",
    114: "Ctrl-PrtSc", 115: "Ctrl-Left", 116: "Ctrl-Right", 117: "Ctrl-End",
    118: "Ctrl-PgDn", 119: "Ctrl-Home", 120: "Alt-1", 121: "Alt-2", 122: "Alt-3",
    123: "Alt-4", 124: "Alt-5", 125: "Alt-6", 126: "Alt-7", 127: "Alt-8",
    128: "Alt-9", 129: "Alt-0", 130: "Alt-minus", 131: "Alt-equals", 132: "Ctrl-PgUp",
}

MACHINES = [
    ("F8", "00", "IBM PS/2 Model 70.", "expected to work"),
    ("F8", "01", "IBM PS/2 Model 80.", "expected to work"),
    ("F8", "other", "IBM PS/2 Models 70 & 80, except the submodel bit.", "may work"),
    ("F9", "any", "IBM PC Convertible", "NOT expected"),
    ("FA", "00", "IBM PS/2 Model 30.", "expected to work"),
    ("FA", "other", "IBM PS/2 Model 30, except the submodel bit.", "may work"),
    ("FB", "any", "later model IBM PC/XT.", "NOT expected"),
    ("FC", "00", "06-10-85 era IBM PC/AT.", "NOT expected"),
    ("FC", "01", "11-15-85 era IBM PC/AT.", "expected to work"),
    ("FC", "02", "IBM PC/XT-286.", "NOT expected"),
    ("FC", "04", "IBM PS/2 Model 50.", "expected to work"),
    ("FC", "05", "IBM PS/2 Model 60.", "expected to work"),
    ("FC", "other", "IBM PC/AT original, except perhaps the submodel byte.", "may work"),
    ("FD", "any", "IBM PCjr.", "NOT expected"),
    ("FE", "any", "early model IBM PC/XT or IBM Portable PC.", "NOT expected"),
    ("FF", "any", "early IBM PC \"Classic\".", "NOT expected"),
    ("00-F7", "any", "(no official IBM ID match).", "NOT expected"),
]


def appendices():
    a = ["""
The rate code is what a program hands to the keyboard service of the
firmware. KeyProbe uses code 00 for its fast run and code 0B to restore the
power-on rate. The delay code chooses the wait before repeating starts:
0 is 250 ms, 1 is 500 ms (KeyProbe's choice and the power-on value), 2 is
750 ms and 3 is one second.

 Code  Characters per second      Code  Characters per second
"""]
    for i in range(16):
        left, right = RATES[i], RATES[i + 16]
        a.append(f" {i:02X}h   {left / 10:5.1f}                     "
                 f"{i + 16:02X}h   {right / 10:5.1f}\n")
    b = ["""
During a cursor run KeyProbe reads each key as a key code. An ordinary key
gives its character code: Enter 13, Ctrl-D 4, Ctrl-S 19. A key that the
keyboard reports as character 0 followed by a scan code gives 100 plus the
scan code, when the scan code lies between 59 and 132; any other such key
gives 0. Only four codes move the cursor: 177 and 4 to the right, 175 and 19
to the left. Enter (13) ends the run; every other key is ignored.

 Scan  Code  Key                       Scan  Code  Key
"""]
    scans = list(range(59, 133))
    half = (len(scans) + 1) // 2
    for i in range(half):
        cells = []
        for s in (scans[i], scans[i + half] if i + half < len(scans) else None):
            if s is None:
                continue
            cells.append(f" {s:4d}  {100 + s:4d}  {KEY_NAMES.get(s, '(none)'):<20}")
        b.append("".join(cells).rstrip() + "\n")
    c = ["""
KeyProbe looks at the model byte first and at the submodel byte only where
the table below divides a model byte further. The description is printed
after "The ID matches the".

 Model  Submodel  Description / verdict
"""]
    for model, sub, desc, verdict in MACHINES:
        c.append(f" {model:<6} {sub:<8}  {desc}\n {'':<6} {'':<8}    {verdict}\n")
    return [
        ("Appendix A. Typematic rate codes", "".join(a)),
        ("Appendix B. Key codes in the speed test", "".join(b)),
        ("Appendix C. Machine identification", "".join(c)),
    ]


def body_lines(text):
    """Wraps paragraphs; keeps indented lines and table rows as they are."""
    out = []
    para = []

    def flush():
        if para:
            out.extend(textwrap.wrap(" ".join(para), WIDTH - 4))
            para.clear()

    for line in text.strip("\n").split("\n"):
        if not line.strip():
            flush()
            out.append("")
        elif line.startswith(" "):
            flush()
            out.append(line)
        elif line.startswith("## "):
            flush()  # a sub-heading
            out.append(line[3:])
        else:
            para.append(line)
    flush()
    return out


def chapter_pages(title, text):
    lines = [title, "=" * len(title), ""] + body_lines(text)
    pages = []
    while lines:
        page, lines = lines[:BODY_LINES], lines[BODY_LINES:]
        pages.append(page)
        while lines and lines[0] == "":
            lines.pop(0)
    return pages


def alignment_page(number, first, total):
    """A page that shows at a glance where a printer breaks its sheets."""
    body = []
    if number == first:
        title = "Appendix D. Printer alignment pages"
        body += [title, "=" * len(title), ""]
        body += textwrap.wrap(
            "The remaining pages are for checking a printer. Each line below says "
            "where it stands on its page. Printed from NIMBO.60, every sheet should "
            "start with line 1 and end with line 60 of the text; printed from "
            "NIMBO.DOC on a 66-line printer, with the heading on line 1 of the "
            "sheet. A sheet that starts with any other line shows that the printer "
            "and the file do not agree on the length of a page.", WIDTH - 4)
        body.append("")
    while len(body) < BODY_LINES:
        n = len(body) + 1
        body.append(f"Alignment page {number - first + 1} of {total - first + 1}, "
                    f"text line {n:2d} of 60 (line {n + 3:2d} of the 66-line page)")
    return body


def build():
    pages = []
    for title, text in CHAPTERS + appendices():
        pages.extend(chapter_pages(title, text))
    if len(pages) >= PAGES:
        sys.exit(f"the text needs {len(pages)} pages, more than {PAGES}")
    first = len(pages) + 1
    for n in range(first, PAGES + 1):
        pages.append(alignment_page(n, first, PAGES))

    out = []
    for n, body in enumerate(pages, 1):
        body = body + [""] * (BODY_LINES - len(body))
        right = f"Page {n} of {PAGES}"
        header = [TITLE + " " * (WIDTH - len(TITLE) - len(right)) + right, "-" * WIDTH, ""]
        mark = f"- {n} -"
        left = "NIMBO.DOC"
        right = "66 lines per page"
        middle = " " * (WIDTH // 2 - len(left) - len(mark) // 2) + mark
        footer = ["", "-" * WIDTH,
                  left + middle + " " * (WIDTH - len(left) - len(middle) - len(right)) + right]
        page = header + body + footer
        assert len(page) == PAGE_LINES, (n, len(page))
        for line in page:
            assert len(line) <= 80, line
            out.append(line.rstrip())
    return "".join(line + "\r\n" for line in out).encode("ascii")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "examples", "NIMBO.DOC")
    with open(target, "wb") as f:
        f.write(build())


if __name__ == "__main__":
    main()
