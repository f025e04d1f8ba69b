"""The Debian package: built by CPack into a scratch directory, its control
fields and file list, lintian --pedantic without a tag, and an unpacked
copy (`dpkg -x`) whose programs run in a real 80x25 terminal; the same
bytes from a second build tree, dated at the last commit; the source
package built by dpkg-buildpackage, lintian-clean, giving the same
package."""

import glob
import gzip
import io
import os
import re
import shutil
import subprocess
import tarfile
import tempfile

from distcheck import BUILD, SAMPLE, SRC, carries_licence, check, converted, need, run, unavailable, without_raw_io
from needed_libraries import depends, linked, needed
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
need("cpack", "dpkg-deb", "dpkg", "lintian", "man", "tmux", "readelf", "git", "make")
build_env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
# Tags that say a program was not built or stripped as Debian's are.
BUILD_TAGS = re.compile(r"^[EWIPX]: \S+: (hardening-\S+|binary-has-unneeded-section|unstripped-binary-or-object)\b",
                        re.M)

tmp = tempfile.mkdtemp(prefix="dist-package.")
try:
    # Under a umask that leaves others nothing, as a cautious user's does.
    run("cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", tmp, env=build_env, umask=0o077)
    debs = glob.glob(os.path.join(tmp, "*.deb"))
    check(len(debs) == 1, f"expected one package, found {debs}")
    deb = debs[0]
    arch = run("dpkg", "--print-architecture").stdout.strip()
    check(os.path.basename(deb) == f"nimbo-utils_1.0.0_{arch}.deb", f"package file name {deb}")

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
    # The programs need what this architecture's table says (the C library,
    # here and there its loader and libgcc_s), libc6 at the newest symbol
    # version they use.
    root = os.path.join(tmp, "root")
    run("dpkg", "-x", deb, root)
    usr = os.path.join(root, "usr")
    glibc = []
    for program in ("keyprobe", "repage"):
        for path in (os.path.join(BUILD, program), os.path.join(usr, "bin", program)):
            check(linked(path) == needed(arch), f"{path} needs {linked(path)}, not {needed(arch)} as on {arch}")
        symbols = run("readelf", "--dyn-syms", "-W", os.path.join(usr, "bin", program)).stdout
        glibc += [tuple(int(n) for n in v.split(".")) for v in re.findall(r"@GLIBC_([0-9.]+)", symbols)]
    newest = ".".join(str(n) for n in max(glibc))
    depends_on = dict(re.fullmatch(r"(\S+)(?: \((.*)\))?", d).groups() for d in field("Depends").split(", "))
    check(sorted(depends_on) == depends(arch) and depends_on["libc6"] == f">= {newest}",
          f"Depends: {field('Depends')!r}, not {depends(arch)} with libc6 (>= {newest})")

    listing = run("dpkg-deb", "-c", deb).stdout.splitlines()
    names = sorted(line.split()[-1] for line in listing)
    check(names == sorted(EXPECTED_FILES),
          "file list differs:\n  extra: %s\n  missing: %s" % (
              sorted(set(names) - set(EXPECTED_FILES)), sorted(set(EXPECTED_FILES) - set(names))))
    # Installed-Size as dpkg-gencontrol counts it (each file in whole KiB, 1
    # for anything else, the build tree's top and DEBIAN directories too),
    # whatever file system the build tree is on.
    kib = 2 + sum(-(-int(line.split()[2]) // 1024) if line.startswith("-") else 1 for line in listing)
    check(field("Installed-Size") == str(kib), f"Installed-Size {field('Installed-Size')}, not {kib} KiB")
    for line in listing:
        mode, owner = line.split()[:2]
        check(owner == "root/root", f"not owned by root: {line}")
        if mode.startswith("d") or line.split()[-1].startswith("./usr/bin/"):
            check(mode.endswith("rwxr-xr-x"), f"mode: {line}")
        else:
            check(mode == "-rw-r--r--", f"mode: {line}")

    lint = subprocess.run(["lintian", "--pedantic", "-I", "--tag-display-limit", "0", deb],
                          capture_output=True, text=True)
    tags = [line for line in lint.stdout.splitlines() if re.match(r"[EWIPXO]: ", line)]
    check(not tags and lint.returncode == 0, "lintian:\n" + lint.stdout + lint.stderr)
    check(not BUILD_TAGS.search(lint.stdout), "lintian --pedantic -I:\n" + lint.stdout)
    print("lintian --pedantic -I: no tags")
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

    # Two builds of one commit give the same bytes: make package in this
    # tree and in another, later, in another time zone; every member dated
    # at the last commit, the archive's members 0644 whatever the umask.
    def make_package(build, **extra):
        r = subprocess.run(["make", "-s", "-C", SRC, f"BUILD={build}", "package"], capture_output=True,
                           text=True, timeout=600, env=dict(build_env, **extra), umask=0o077)
        check(r.returncode == 0, f"make package failed:\n{r.stdout}\n{r.stderr}")
        with open(os.path.join(build, "package", os.path.basename(deb)), "rb") as f:
            return f.read()

    first_bytes = make_package(BUILD)
    check(make_package(os.path.join(tmp, "second"), TZ="Pacific/Kiritimati") == first_bytes,
          "the package differs between two build trees of one commit")
    commit = int(run("git", "-C", SRC, "log", "-1", "--format=%ct").stdout)
    check(first_bytes.startswith(b"!<arch>\n"), "not an ar archive")
    at, members = 8, {}
    while at < len(first_bytes):
        header = first_bytes[at:at + 60]
        size = int(header[48:58])
        members[header[:16].decode().strip()] = (int(header[16:28]), header[40:48].decode().strip())
        at += 60 + size + size % 2
    check(set(members.values()) == {(commit, "100644")}, f"ar members {members}, not dated {commit} and 100644")
    for part in ("--fsys-tarfile", "--ctrl-tarfile"):
        with tarfile.open(fileobj=io.BytesIO(run("dpkg-deb", part, deb, text=False).stdout)) as tar:
            dates = {m.mtime for m in tar.getmembers()}
        check(dates == {commit}, f"dpkg-deb {part}: members dated {dates}, not at {commit}")
    print(f"the same {len(first_bytes)} bytes from a second build tree, dated at the last commit")

    # The source package: dpkg-buildpackage on the tree's own files, as a
    # maintainer builds it; lintian-clean, and the same package. Without
    # debhelper the checks above still count, and this part is a skip.
    need("dpkg-buildpackage", "dh")
    source = os.path.join(tmp, "source", "nimbo-utils-1.0.0")
    files = run("git", "-C", SRC, "ls-files", "-z", "-co", "--exclude-standard").stdout.split("\0")
    for name in filter(None, files):
        if os.path.lexists(os.path.join(SRC, name)):
            os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
            shutil.copy2(os.path.join(SRC, name), os.path.join(source, name), follow_symlinks=False)
    r = subprocess.run(["dpkg-buildpackage", "-us", "-uc"], cwd=source, capture_output=True, text=True,
                       timeout=600, env=dict(build_env, DEB_BUILD_OPTIONS="parallel=4"))
    check(r.returncode == 0, f"dpkg-buildpackage failed:\n{r.stdout[-3000:]}\n{r.stderr[-3000:]}")
    built = os.path.dirname(source)
    changes = glob.glob(os.path.join(built, "nimbo-utils_1.0.0_*.changes"))
    check(len(changes) == 1, f"dpkg-buildpackage left {os.listdir(built)}")
    check(os.path.exists(os.path.join(built, "nimbo-utils_1.0.0.dsc")), f"no source package: {os.listdir(built)}")
    lint = subprocess.run(["lintian", "--pedantic", "-I", "--tag-display-limit", "0", changes[0]],
                          capture_output=True, text=True)
    tags = [line for line in lint.stdout.splitlines() if re.match(r"[EWIPXO]: ", line)]
    check(not tags and lint.returncode == 0, "lintian on the source package and its .deb:\n" + lint.stdout + lint.stderr)
    dh_deb = os.path.join(built, os.path.basename(deb))
    check(os.path.exists(dh_deb), f"dpkg-buildpackage made no {os.path.basename(deb)}: {os.listdir(built)}")

    def fields(path):
        control = run("dpkg-deb", "-f", path).stdout
        return {m.group(1): m.group(2) for m in re.finditer(r"^(\S+): (.*(?:\n .*)*)", control, re.M)}

    check(fields(dh_deb) == fields(deb), f"control fields differ:\n{fields(dh_deb)}\n{fields(deb)}")

    def entries(path):
        return {line.split()[-1]: line.split()[0] for line in run("dpkg-deb", "-c", path).stdout.splitlines()
                if line.split()[-1] != "./"}

    check(entries(dh_deb) == entries(deb), f"files differ:\n{entries(dh_deb)}\n{entries(deb)}")
    dh_root = os.path.join(tmp, "dh-root")
    run("dpkg", "-x", dh_deb, dh_root)
    for name in entries(deb):
        path = os.path.join(dh_root, name)
        if os.path.isdir(path):
            continue
        if name.startswith("./usr/bin/"):
            check(linked(path) == needed(arch), f"{name} from dpkg-buildpackage needs {linked(path)}")
            continue
        with open(path, "rb") as a, open(os.path.join(root, name), "rb") as b:
            check(a.read() == b.read(), f"{name} differs between dpkg-buildpackage's package and make package's")
    print("dpkg-buildpackage: the source package and the same package, lintian --pedantic -I without a tag")
finally:
    shutil.rmtree(tmp, ignore_errors=True)
