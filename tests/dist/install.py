"""`make install` with PREFIX and DESTDIR puts every file under
DESTDIR/PREFIX by the GNU directory layout, and nothing elsewhere."""

import os
import shutil
import subprocess
import tempfile

from distcheck import BUILD, SRC, check, skip

if not os.path.exists(os.path.join(BUILD, "repage")):
    skip("repage is not built yet")

PREFIX = "/opt/nimbo"
EXPECTED = {
    "bin/keyprobe", "bin/repage",
    "share/man/man1/keyprobe.1.gz", "share/man/man1/repage.1.gz",
    "share/doc/nimbo-utils/README.md", "share/doc/nimbo-utils/copyright",
    "share/doc/nimbo-utils/changelog.gz", "share/doc/nimbo-utils/examples/NIMBO.DOC",
}

dest = tempfile.mkdtemp(prefix="dist-install.")
try:
    r = subprocess.run(["make", "-s", "-C", SRC, "install", f"BUILD={BUILD}", f"PREFIX={PREFIX}",
                        f"DESTDIR={dest}"], capture_output=True, text=True, timeout=300)
    check(r.returncode == 0, f"make install failed:\n{r.stdout}\n{r.stderr}")
    found = set()
    for top, _, files in os.walk(dest):
        for name in files:
            found.add(os.path.relpath(os.path.join(top, name), dest))
    want = {os.path.join(PREFIX.lstrip("/"), f) for f in EXPECTED}
    check(found == want, f"installed files differ:\n  extra: {sorted(found - want)}\n"
                         f"  missing: {sorted(want - found)}")
    for program in ("keyprobe", "repage"):
        check(os.access(os.path.join(dest, PREFIX.lstrip("/"), "bin", program), os.X_OK),
              f"{program} is not executable")
    with open(os.path.join(SRC, "README.md"), "rb") as a, \
         open(os.path.join(dest, PREFIX.lstrip("/"), "share/doc/nimbo-utils/README.md"), "rb") as b:
        check(a.read() == b.read(), "installed README differs from the source")
    print(f"make install: {len(found)} files under DESTDIR{PREFIX}")
finally:
    shutil.rmtree(dest, ignore_errors=True)
