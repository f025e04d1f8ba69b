"""The screens shown in README.md are the real programs' 80x25 screens:
captured afresh in tmux and compared with the section between the markers.

    readme_screens.py            check (a CTest test)
    readme_screens.py --update   rewrite that section of README.md
"""

import os
import shutil
import sys
import tempfile

from distcheck import BUILD, SAMPLE, SRC, check, unavailable, without_raw_io
from tmuxterm import Term

BEGIN = "<!-- screens: written by tests/dist/readme_screens.py --update -->"
END = "<!-- end of screens -->"
README = os.path.join(SRC, "README.md")


def framed(rows):
    edge = "+" + "-" * 80 + "+"
    return "\n".join([edge] + ["|" + r.ljust(80) + "|" for r in rows] + [edge])


def keyprobe_screen():
    with Term(without_raw_io(os.path.join(BUILD, "keyprobe")), env={"DISPLAY": ""}) as t:
        t.wait_for("Press any key to begin the speedup test.")
        t.keys("Enter")
        t.wait_for("This is normal speed.")
        t.keys(*["Right"] * 20, "Enter")
        t.wait_for("This should be fast.")
        t.keys(*["Right"] * 40, "Enter")
        check(t.wait_exit() == 0, "keyprobe did not end with 0")
        return t.screen()


def repage_screen():
    work = tempfile.mkdtemp(prefix="readme-screens.")
    try:
        shutil.copy(SAMPLE, os.path.join(work, "NIMBO.DOC"))
        with Term(os.path.join(BUILD, "repage"), cwd=work) as t:
            t.wait_for("Continue? [y/N]")
            t.type("y")
            t.keys("Enter")
            check(t.wait_exit(timeout=20) == 0, "repage did not end with 0")
            return t.screen()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def section():
    return "\n".join([
        BEGIN,
        "## Screens",
        "",
        "Captured from the real programs in an 80x25 terminal (tmux) and kept",
        "current by the test `dist_readme_screens`; `python3 tests/dist/readme_screens.py",
        "--update` writes them again.",
        "",
        "`keyprobe` at its end, after both cursor runs. It ran without CAP_SYS_RAWIO,",
        "so the firmware bytes read as 00h, as they do for every user but root, and",
        "in a terminal of no desktop, where no keyboard service took the setting: its",
        "word on that is the last line, once it has given the terminal back:",
        "",
        "```",
        framed(keyprobe_screen()),
        "```",
        "",
        "`repage` after converting the sample `examples/NIMBO.DOC` (answer `y`):",
        "",
        "```",
        framed(repage_screen()),
        "```",
        END,
    ])


def main():
    for program in ("keyprobe", "repage"):
        if not os.path.exists(os.path.join(BUILD, program)):
            unavailable(f"{program} is not built in this build tree")
    with open(README) as f:
        text = f.read()
    fresh = section()
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        _, tail = rest.split(END, 1)
        current = BEGIN + rest.split(END, 1)[0] + END
    else:
        head, tail, current = text.rstrip("\n") + "\n\n", "\n", None
    if "--update" in sys.argv:
        with open(README, "w") as f:
            f.write(head + fresh + tail)
        print("README.md: screens written")
        return
    check(current is not None, "README.md has no screens section")
    if current != fresh:
        import difflib
        diff = "\n".join(difflib.unified_diff(current.split("\n"), fresh.split("\n"),
                                              "README.md", "fresh capture", lineterm=""))
        raise AssertionError("README.md screens differ from a fresh capture "
                             "(run tests/dist/readme_screens.py --update):\n" + diff)
    print("README.md screens match a fresh capture")


if __name__ == "__main__":
    main()
