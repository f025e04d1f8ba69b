#!/usr/bin/env python3
"""`make demo`: runs the real repage on the sample NIMBO.DOC in a scratch
directory, answers y through a pseudo-terminal of 80x25, and shows the first
page of the NIMBO.60 it wrote.

    tools/demo.py REPAGE NIMBO.DOC
"""

import fcntl
import os
import pty
import select
import shutil
import struct
import sys
import tempfile
import termios
import time


def run(repage, workdir):
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(workdir)
        os.execv(repage, [repage])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    seen = b""
    answered = False
    deadline = time.time() + 30
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the program has ended and closed the terminal
                break
            if not chunk:
                break
            seen += chunk
        if not answered and b"Continue? [y/N] " in seen:
            os.write(fd, b"y\r")
            answered = True
    else:
        os.kill(pid, 9)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), seen


def last_row(output):
    """The screen row the progress count ends on, backspaces applied."""
    text = output.decode("latin-1")
    for line in reversed(text.replace("\r\n", "\n").split("\n")):
        if "Pages processed:" in line:
            row = []
            col = 0
            for ch in line[line.index("Pages processed:"):]:
                if ch == "\b":
                    col = max(col - 1, 0)
                elif ch >= " ":
                    row[col:col + 1] = [ch]
                    col += 1
            return "".join(row).rstrip()
    return None


def main():
    repage, sample = (os.path.abspath(a) for a in sys.argv[1:3])
    workdir = tempfile.mkdtemp(prefix="repage-demo.")
    try:
        shutil.copy(sample, os.path.join(workdir, "NIMBO.DOC"))
        # What the demo does, as a user would type it: the scratch directory
        # itself is gone when the demo ends.
        print(f'$ cd "$(mktemp -d)" && cp {sample} . && {repage}   (answering y)')
        status, output = run(repage, workdir)
        row = last_row(output)
        if row:
            print(row)
        print(f"exit status {status}")
        result = os.path.join(workdir, "NIMBO.60")
        if status != 0 or not os.path.exists(result):
            sys.exit("repage did not convert the sample")
        with open(result, "rb") as f:
            lines = f.read().split(b"\r\n")
        print(f"\nNIMBO.60: {len(lines) - 1} lines; its first page (60 lines) follows.")
        print("The header and footer of NIMBO.DOC's pages are gone.\n")
        print("-" * 78)
        for line in lines[:60]:
            print(line.decode("latin-1"))
        print("-" * 78)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
