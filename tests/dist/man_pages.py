"""The manual pages: groff finds nothing to warn about, and man renders
each with the sections a reader looks for. The documents that ship speak of
this project's two builds, the Linux and the DOS programs, and of no other
program as an "original" they were "rebuilt" from."""

import os
import re
import subprocess

from distcheck import SRC, check, need

need("groff", "man")

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "KEYS", "FILES", "EXIT STATUS",
            "LINUX AND DOS", "SEE ALSO"]

for name in ("keyprobe", "repage"):
    page = os.path.join(SRC, "man", f"{name}.1")
    g = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True, text=True)
    check(g.returncode == 0 and g.stderr == "", f"groff on {page}:\n{g.stderr}")

    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
    m = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True, env=env)
    check(m.returncode == 0 and m.stderr == "", f"man -l {page}: {m.returncode}\n{m.stderr}")
    out = m.stdout
    check(out.startswith(f"{name.upper()}(1)"), f"{name}: header line is {out[:40]!r}")
    missing = [s for s in SECTIONS if f"\n{s}\n" not in out]
    check(not missing, f"{name}: sections missing from the rendered page: {missing}")
    # Every exit status the program can give is described.
    statuses = ["0", "1", "255"]
    for s in statuses:
        check(f"\n       {s} " in out, f"{name}: exit status {s} not described")
    print(f"{name}.1: {len(out.splitlines())} lines rendered, no warnings")

# Words that would make another program of the ones described.
OTHER_PROGRAM = re.compile(r"\boriginal\b|\brebuil[dt]|\bDIFFERENCES FROM\b|\bthis version\b", re.I)
documents = {name: open(os.path.join(SRC, name), encoding="utf-8").read()
             for name in ("README.md", "packaging/dos/README.TXT", "debian/control", "debian/changelog")}
for name in ("keyprobe", "repage"):
    documents[f"{name}(1)"] = subprocess.run(
        ["man", "-l", os.path.join(SRC, "man", f"{name}.1")], capture_output=True, text=True,
        env=dict(os.environ, MANWIDTH="1000", LC_ALL="C.UTF-8")).stdout
for name, text in documents.items():
    found = [text[max(0, m.start() - 40):m.end() + 20] for m in OTHER_PROGRAM.finditer(text)]
    check(not found, f"{name} speaks of another program: {found}")
print(f"{len(documents)} documents speak of this project's two builds only")
