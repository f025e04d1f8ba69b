"""`make install` with PREFIX and DESTDIR puts every file under
DESTDIR/PREFIX by the GNU directory layout, and nothing elsewhere; the
programs stripped as Debian strips them and hardened as Debian builds them,
while the build tree keeps its unstripped copies. Without PREFIX it installs
below /usr/local, where repage(1) says the sample is; `make uninstall`
removes exactly what it put there."""

import os
import re
import shutil
import subprocess
import tempfile

from distcheck import BUILD, SRC, check, need, run, unavailable

if not os.path.exists(os.path.join(BUILD, "repage")):
    unavailable("repage is not built in this build tree")
need("readelf", "man")


def elf(path):
    """Section names, program header types, dynamic flags, dynamic symbols."""
    sections = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", run("readelf", "-SW", path).stdout, re.M))
    segments = set(re.findall(r"^\s+([A-Z_]+)\s+0x", run("readelf", "-lW", path).stdout, re.M))
    dynamic = run("readelf", "-dW", path).stdout
    symbols = {line.split()[7].split("@")[0] for line in run("readelf", "--dyn-syms", "-W", path).stdout.split("\n")
               if len(line.split()) >= 8 and line.split()[0].rstrip(":").isdigit()}
    elf_type = re.search(r"Type:\s+(\S+)", run("readelf", "-hW", path).stdout).group(1)
    return sections, segments, dynamic, symbols, elf_type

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
        installed = os.path.join(dest, PREFIX.lstrip("/"), "bin", program)
        check(os.access(installed, os.X_OK), f"{program} is not executable")
        sections, segments, dynamic, symbols, elf_type = elf(installed)
        left = sorted(s for s in sections if s in (".symtab", ".strtab", ".comment", ".note")
                      or s.startswith(".debug"))
        check(not left, f"installed {program} is not stripped: {left}")
        check(elf_type == "DYN" and "PIE" in dynamic, f"installed {program} is not PIE ({elf_type})")
        check("GNU_RELRO" in segments and "BIND_NOW" in dynamic, f"installed {program}: no -z relro -z now")
        check("__stack_chk_fail" in symbols, f"installed {program}: no stack protector")
        built = elf(os.path.join(BUILD, program))[0]
        check({".symtab", ".debug_info"} <= built, f"build tree's {program} lost its symbols")
    with open(os.path.join(SRC, "README.md"), "rb") as a, \
         open(os.path.join(dest, PREFIX.lstrip("/"), "share/doc/nimbo-utils/README.md"), "rb") as b:
        check(a.read() == b.read(), "installed README differs from the source")
    print(f"make install: {len(found)} files under DESTDIR{PREFIX}, the programs stripped and hardened")

    # The default prefix, and the paths that repage(1) gives for it.
    shutil.rmtree(dest)
    r = subprocess.run(["make", "-s", "-C", SRC, "install", f"BUILD={BUILD}", f"DESTDIR={dest}"],
                       capture_output=True, text=True, timeout=300)
    check(r.returncode == 0, f"make install failed:\n{r.stdout}\n{r.stderr}")
    found = {os.path.relpath(os.path.join(top, n), dest) for top, _, names in os.walk(dest) for n in names}
    check(found == {os.path.join("usr/local", f) for f in EXPECTED}, f"without PREFIX: {sorted(found)}")
    page = run("man", "-l", os.path.join(SRC, "man", "repage.1"),
               env=dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")).stdout
    named = set(re.findall(r"/usr/local/\S+?(?=[\s,;.)]*(?:\s|$))", page))
    check(named, "repage(1) names no path below /usr/local")
    for path in named:
        check(os.path.exists(dest + path), f"repage(1) names {path}, which make install does not install")

    # make uninstall after a real install into a tree that has things of its
    # own where ours go (a program beside ours, a man1 directory already
    # there), and after CPack rewrote CMake's install_manifest.txt as
    # make package does: the tree is as it was, to the last directory.
    shutil.rmtree(dest)
    for d in ("usr/local/bin", "usr/local/share/man/man1"):
        os.makedirs(os.path.join(dest, d))
    with open(os.path.join(dest, "usr/local/bin/other"), "w") as f:
        f.write("someone else's\n")

    def tree():
        return sorted(os.path.relpath(os.path.join(top, n), dest) + ("/" if n in dirs else "")
                      for top, dirs, files in os.walk(dest) for n in dirs + files)

    before = tree()
    r = subprocess.run(["make", "-s", "-C", SRC, "install", f"BUILD={BUILD}", f"DESTDIR={dest}"],
                       capture_output=True, text=True, timeout=300)
    check(r.returncode == 0, f"make install failed:\n{r.stdout}\n{r.stderr}")
    check(len(tree()) > len(before) + len(EXPECTED), f"make install put: {tree()}")
    with open(os.path.join(BUILD, "install_manifest.txt"), "w") as f:
        f.write("".join(f"/usr/{name}\n" for name in sorted(EXPECTED)))
    r = subprocess.run(["make", "-s", "-C", SRC, "uninstall", f"BUILD={BUILD}"],
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, f"make uninstall failed:\n{r.stdout}\n{r.stderr}")
    check(tree() == before, f"after make uninstall:\n  left: {sorted(set(tree()) - set(before))}\n"
                            f"  removed: {sorted(set(before) - set(tree()))}")
    print(f"make uninstall: the tree as before ({r.stdout.strip()})")
finally:
    shutil.rmtree(dest, ignore_errors=True)
