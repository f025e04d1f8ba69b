#!/usr/bin/env python3
"""Builds the DOS distribution archives: ARCHIVE holds KEYPROBE.COM,
REPAGE.COM, PAPYRO.BAT, README.TXT and the sample NIMBO.DOC (text in CR LF
line ends, README.TXT at most 80 columns) with 8.3 names that PKUNZIP and
every DOS unzip take; NIMBO.ZIP beside it holds the same files in
FreeDOS's package layout (BIN, DOC/NIMBO, APPINFO/NIMBO.LSM, and the
source tree as SOURCE/NIMBO/SOURCES.ZIP).

Two builds of one source tree give the same bytes: every member is dated
SOURCE_DATE_EPOCH when that is set, else at the last commit, else at the
release in debian/changelog; the members' order and attributes
are fixed.

    tools/make-dos-dist.py DOS_BUILD_DIR ARCHIVE
"""

import email.utils
import io
import os
import subprocess
import sys
import time
import zipfile

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
README = os.path.join(SRC, "packaging", "dos", "README.TXT")
PAPYRO = os.path.join(SRC, "packaging", "dos", "PAPYRO.BAT")
SAMPLE = os.path.join(SRC, "examples", "NIMBO.DOC")
CHANGELOG = os.path.join(SRC, "debian", "changelog")


def dos_text(path, width=80):
    with open(path, "rb") as f:
        lines = f.read().decode("ascii").replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for n, line in enumerate(lines, 1):
        if width and len(line) > width:
            sys.exit(f"{path}:{n}: {len(line)} columns, more than {width}")
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def source_date():
    """Seconds since 1970 for the members' time stamps."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        r = subprocess.run(["git", "-C", SRC, "log", "-1", "--format=%ct"],
                           capture_output=True, text=True)
        if r.returncode == 0 and r.stdout.strip():
            return int(r.stdout)
    except OSError:  # no git: a source tree from an archive
        pass
    with open(CHANGELOG) as f:
        for line in f:
            if line.startswith(" -- "):
                return int(email.utils.parsedate_to_datetime(line.split(">", 1)[1].strip()).timestamp())
    sys.exit(f"{CHANGELOG}: no release date")


def source_files():
    """The source tree's files, by relative path, sorted: git's list where
    the tree is a checkout, else every file but build trees'."""
    try:
        r = subprocess.run(["git", "-C", SRC, "ls-files", "-z"], capture_output=True)
        if r.returncode == 0 and r.stdout:
            names = [n.decode() for n in r.stdout.split(b"\0") if n]
            return sorted(n for n in names if os.path.isfile(os.path.join(SRC, n)))
    except OSError:  # no git: a source tree from an archive
        pass
    names = []
    for top, dirs, files in os.walk(SRC):
        dirs[:] = [d for d in dirs if d != ".git"
                   and not os.path.exists(os.path.join(top, d, "CMakeCache.txt"))]
        names += [os.path.relpath(os.path.join(top, f), SRC).replace(os.sep, "/") for f in files]
    return sorted(names)


def sources_zip(stamp):
    """The whole source tree as one zip, for the package's SOURCE folder."""
    members = []
    for name in source_files():
        with open(os.path.join(SRC, name), "rb") as f:
            members.append((f"nimbo-utils-{version()}/{name}", f.read()))
    buffer = io.BytesIO()
    zip_members(buffer, members, stamp)
    return buffer.getvalue()


def version():
    with open(CHANGELOG) as f:
        return f.readline().split("(", 1)[1].split(")", 1)[0]


def lsm(stamp):
    """FreeDOS's package description."""
    fields = [
        ("Title", "NIMBO utilities (KeyProbe and REPAGE)"),
        ("Version", version()),
        ("Entered-date", time.strftime("%Y-%m-%d", time.gmtime(stamp))),
        ("Description", "Can NIMBO work here (KEYPROBE); NIMBO.DOC at 60 lines a page (REPAGE)"),
        ("Keywords", "keyboard, typematic, repeat rate, NIMBO, documentation"),
        ("Author", "Quillfeather Software"),
        ("Maintained-by", "Quillfeather Software"),
        ("Platforms", "DOS, 80386 or later"),
        ("Copying-policy", "MIT"),
    ]
    lines = ["Begin3"] + [f"{k}:{' ' * (16 - len(k))}{v}" for k, v in fields] + ["End"]
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def zip_members(target, members, stamp):
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS
            info.external_attr = 0x20  # archive bit
            z.writestr(info, data)


def write_zip(archive, members, stamp):
    tmp = archive + ".tmp"
    zip_members(tmp, members, stamp)
    os.replace(tmp, archive)
    print(archive)
    for name, data in members:
        print(f"  {name:<22} {len(data):7d} bytes")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    dos_dir, archive = sys.argv[1:]
    members = []
    for name in ("KEYPROBE.COM", "REPAGE.COM"):
        path = os.path.join(dos_dir, name)
        if not os.path.isfile(path):
            sys.exit(f"{path} is missing: build it first with `make dos`")
        with open(path, "rb") as f:
            members.append((name, f.read()))
    papyro = dos_text(PAPYRO)
    readme = dos_text(README)
    # The sample as DOS keeps text, whatever the checkout did to its line ends.
    sample = dos_text(SAMPLE, width=0)
    members += [("PAPYRO.BAT", papyro), ("README.TXT", readme), ("NIMBO.DOC", sample)]
    # DOS keeps local time with no zone: the stamp is written as UTC, and
    # DOS dates begin in 1980.
    seconds = max(source_date(), 315532800)
    stamp = time.gmtime(seconds)[:6]
    write_zip(archive, members, stamp)

    package = [("APPINFO/NIMBO.LSM", lsm(seconds))]
    package += [(f"BIN/{name}", data) for name, data in members[:3]]
    package += [("DOC/NIMBO/README.TXT", readme), ("DOC/NIMBO/NIMBO.DOC", sample),
                ("SOURCE/NIMBO/SOURCES.ZIP", sources_zip(stamp))]
    write_zip(os.path.join(os.path.dirname(archive) or ".", "NIMBO.ZIP"), package, stamp)


if __name__ == "__main__":
    main()
