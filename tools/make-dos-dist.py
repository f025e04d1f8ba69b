#!/usr/bin/env python3
"""Builds the DOS distribution archive: KEYPROBE.COM, REPAGE.COM and
README.TXT (CR LF line ends, at most 80 columns) in one zip file, with 8.3
names that PKUNZIP and every DOS unzip take.

    tools/make-dos-dist.py DOS_BUILD_DIR ARCHIVE
"""

import os
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "packaging", "dos", "README.TXT")


def dos_text(path):
    with open(path, "rb") as f:
        lines = f.read().decode("ascii").replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for n, line in enumerate(lines, 1):
        if len(line) > 80:
            sys.exit(f"{path}:{n}: {len(line)} columns, more than 80")
    return "".join(line + "\r\n" for line in lines).encode("ascii")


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
            members.append((name, f.read(), os.path.getmtime(path)))
    members.append(("README.TXT", dos_text(README), os.path.getmtime(README)))

    tmp = archive + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mtime in members:
            info = zipfile.ZipInfo(name, time.localtime(max(mtime, 315532800))[:6])
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS
            info.external_attr = 0x20  # archive bit
            z.writestr(info, data)
    os.replace(tmp, archive)
    print(archive)
    for name, data, _ in members:
        print(f"  {name:<12} {len(data):7d} bytes")


if __name__ == "__main__":
    main()
