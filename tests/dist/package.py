"""The Debian package: built by CPack into a scratch directory, its control
fields and file list, lintian without errors, and an unpacked copy
(`dpkg -x`) whose programs run in a real 80x25 terminal."""

import glob
import gzip
import os
import re
import shutil
import subprocess
import tempfile

from distcheck import BUILD, SAMPLE, carries_licence, check, converted, need, run, unavailable, without_raw_io
from tmuxterm import Term

EXPECTED_FILES = """
./usr/
./usr/bin/
./usr/bin/keyprobe
./usr/bin/repage
./usr/share/
./usr/share/doc/
./usr/share/doc/nimbo-utils/
./usr/share/doc/nimbo-utils/README.md
./usr/share/doc/nimbo-utils/changelog.gz
./usr/share/doc/nimbo-utils/copyright
./usr/share/doc/nimbo-utils/examples/
./usr/share/doc/nimbo-utils/examples/NIMBO.DOC
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/keyprobe.1.gz
./usr/share/man/man1/repage.1.gz
""".split()

if not os.path.exists(os.path.join(BUILD, "repage")):
    unavailable("repage is not built in this build tree")
need("cpack", "dpkg-deb", "dpkg", "lintian", "man", "tmux")
# Tags that say a program was not built or stripped as Debian's are.
BUILD_TAGS = re.compile(r"^[EWIPX]: \S+: (hardening-\S+|binary-has-unneeded-section|unstripped-binary-or-object)\b",
                        re.M)

tmp = tempfile.mkdtemp(prefix="dist-package.")
try:
    run("cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", tmp)
    debs = glob.glob(os.path.join(tmp, "*.deb"))
    check(len(debs) == 1, f"expected one package, found {debs}")
    deb = debs[0]
    check(os.path.basename(deb) == "nimbo-utils_1.0.0_amd64.deb" or
          os.path.basename(deb).startswith("nimbo-utils_1.0.0_"), f"package file name {deb}")

    def field(name):
        return run("dpkg-deb", "-f", deb, name).stdout.rstrip("\n")

    check(field("Package") == "nimbo-utils", "Package field")
    check(field("Version") == "1.0.0", "Version field")
    check("<" in field("Maintainer") and "@" in field("Maintainer"), "Maintainer field")
    check(field("Section") == "utils", "Section field")
    description = field("Description").split("\n")
    check(len(description) >= 4 and description[0].strip(), f"short and long description: {description}")
    check(any("keyprobe" in d for d in description[1:]) and any("repage" in d for d in description[1:]),
          "the long description names both programs")
    # Dependencies computed by shlibdeps from the programs themselves.
    check(field("Depends").startswith("libc6 (>= "), f"Depends: {field('Depends')!r}")

    listing = run("dpkg-deb", "-c", deb).stdout.splitlines()
    names = sorted(line.split()[-1] for line in listing)
    check(names == sorted(EXPECTED_FILES),
          "file list differs:\n  extra: %s\n  missing: %s" % (
              sorted(set(names) - set(EXPECTED_FILES)), sorted(set(EXPECTED_FILES) - set(names))))
    for line in listing:
        mode, owner = line.split()[:2]
        check(owner == "root/root", f"not owned by root: {line}")
        if mode.startswith("d") or line.split()[-1].startswith("./usr/bin/"):
            check(mode.endswith("rwxr-xr-x"), f"mode: {line}")
        else:
            check(mode == "-rw-r--r--", f"mode: {line}")

    lint = subprocess.run(["lintian", "--pedantic", "-I", "--tag-display-limit", "0", deb],
                          capture_output=True, text=True)
    errors = [line for line in lint.stdout.splitlines() if line.startswith(("E:", "W:"))]
    check(not errors and lint.returncode in (0, 1), "lintian:\n" + lint.stdout + lint.stderr)
    check(not BUILD_TAGS.search(lint.stdout), "lintian --pedantic -I:\n" + lint.stdout)
    print(f"lintian --pedantic -I: no errors, warnings, hardening or strip tags "
          f"({len(lint.stdout.splitlines())} other lines)")

    root = os.path.join(tmp, "root")
    run("dpkg", "-x", deb, root)
    usr = os.path.join(root, "usr")
    for page in ("keyprobe", "repage"):
        gz = os.path.join(usr, "share", "man", "man1", f"{page}.1.gz")
        with gzip.open(gz) as f:
            check(f.read().startswith(b".TH "), f"{gz} is not a compressed manual page")
        man = run("man", "-l", gz, env=dict(os.environ, MANWIDTH="80"))
        check(f"{page.upper()}(1)" in man.stdout, f"man -l {gz}")
    with open(os.path.join(usr, "share", "doc", "nimbo-utils", "copyright")) as f:
        copyright_file = f.read()
    check(copyright_file.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/"),
          "copyright file is not in the machine-readable format")
    check(re.search(r"^Files: \*\n(?:\S.*\n)*License: Expat\n", copyright_file, re.M)
          and "\nLicense: Expat\n Permission" in copyright_file, "copyright: not under the Expat (MIT) licence")
    carries_licence(copyright_file, "the package's copyright file")
    # The packaged paths that repage(1) names are there.
    page = run("man", "-l", os.path.join(usr, "share", "man", "man1", "repage.1.gz"),
               env=dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")).stdout
    named = set(re.findall(r"(?<=\s)/usr/share/\S+?(?=[\s,;.)]*(?:\s|$))", page))
    check(named, "repage(1) names no path below /usr/share")
    for path in named:
        check(os.path.exists(root + path), f"repage(1) names {path}, which the package does not hold")

    # The unpacked keyprobe, run to its end.
    env = {"DISPLAY": ""}
    with Term(without_raw_io(os.path.join(usr, "bin", "keyprobe")), env=env) as t:
        t.wait_for(lambda s: s[1].startswith("KeyProbe V1.0       "))
        t.wait_for("Press any key to begin the speedup test.")
        t.keys("x")
        t.wait_for("This is normal speed.")
        t.keys("Right", "Right", "Enter")
        t.wait_for("This should be fast.")
        t.keys("Enter")
        check(t.wait_exit() == 0, "keyprobe from the package did not end with 0")
        check(t.row(16).startswith("If this test was a success"), f"keyprobe advice row: {t.row(16)!r}")
        check(t.mode_restored(), "keyprobe left the terminal changed")

    # The unpacked repage on the packaged sample document.
    work = os.path.join(tmp, "work")
    os.mkdir(work)
    shutil.copy(os.path.join(usr, "share", "doc", "nimbo-utils", "examples", "NIMBO.DOC"), work)
    with Term(os.path.join(usr, "bin", "repage"), cwd=work) as t:
        t.wait_for("Continue? [y/N]")
        t.type("y")
        t.keys("Enter")
        check(t.wait_exit(timeout=20) == 0, "repage from the package did not end with 0:\n" + "\n".join(t.screen()))
        check(t.row(11) == "Pages processed: 42 of 42    Done, NIMBO.60 is ready to print.",
              f"repage row 11: {t.row(11)!r}")
    with open(SAMPLE, "rb") as f, open(os.path.join(work, "NIMBO.60"), "rb") as g:
        check(g.read() == converted(f.read()), "NIMBO.60 is not lines 4-63 of every page of the sample")
    print(f"{os.path.basename(deb)}: {len(names)} entries; programs run from dpkg -x")
finally:
    shutil.rmtree(tmp, ignore_errors=True)
