#!/usr/bin/env python3
"""Builds the DOS distribution archive: KEYPROBE.COM, REPAGE.COM and
README.TXT (CR LF line ends, at most 80 columns) in one zip file, with 8.3
names that PKUNZIP and every DOS unzip take.

Two builds of one source tree give the same bytes: every member is dated
SOURCE_DATE_EPOCH when that is set, else at the last commit, else at the
release in debian/changelog; the members' order and attributes
are fixed.

    tools/make-dos-dist.py DOS_BUILD_DIR ARCHIVE
"""

import email.utils
import os
import subprocess
import sys
import time
import zipfile

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
README = os.path.join(SRC, "packaging", "dos", "README.TXT")
CHANGELOG = os.path.join(SRC, "debian", "changelog")


def dos_text(path):
    with open(path, "rb") as f:
        lines = f.read().decode("ascii").replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for n, line in enumerate(lines, 1):
        if len(line) > 80:
            sys.exit(f"{path}:{n}: {len(line)} columns, more than 80")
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
    members.append(("README.TXT", dos_text(README)))
    # DOS keeps local time with no zone: the stamp is written as UTC, and
    # DOS dates begin in 1980.
    stamp = time.gmtime(max(source_date(), 315532800))[:6]

    tmp = archive + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS
            info.external_attr = 0x20  # archive bit
            z.writestr(info, data)
    os.replace(tmp, archive)
    print(archive)
    for name, data in members:
        print(f"  {name:<12} {len(data):7d} bytes")


if __name__ == "__main__":
    main()
