"""The DOS distribution archive: exactly KEYPROBE.COM, REPAGE.COM,
PAPYRO.BAT, README.TXT and the sample NIMBO.DOC, the programs as built, the
texts in CR LF, the README in 80 columns with the licence and the sample's
true NIMBO.60 size; the FreeDOS package NIMBO.ZIP with the same files in
FreeDOS's layout and the source tree; the same bytes from a second build tree, made later in
another time zone; and the programs as unpacked from it running in DOSBox,
REPAGE.COM on the sample NIMBO.DOC."""

import io
import os
import subprocess
import sys
import tempfile
import time
import zipfile

from concurrent.futures import ThreadPoolExecutor

from distcheck import BUILD, SAMPLE, SRC, carries_licence, check, converted, need, unavailable

dos = os.path.join(BUILD, "dos")
if not all(os.path.exists(os.path.join(dos, n)) for n in ("KEYPROBE.COM", "REPAGE.COM")):
    unavailable("the DOS programs are not built in this build tree")

need("unzip", "git")
env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}


def dos_dist(build, umask=-1, **extra):
    r = subprocess.run(["make", "-s", "-C", SRC, f"BUILD={build}", "dos-dist"], capture_output=True,
                       text=True, timeout=300, env=dict(env, **extra), umask=umask)
    check(r.returncode == 0, f"make dos-dist failed:\n{r.stdout}\n{r.stderr}")
    with open(os.path.join(build, "dos", "NIMBODOS.ZIP"), "rb") as f, \
            open(os.path.join(build, "dos", "NIMBO.ZIP"), "rb") as g:
        return f.read(), g.read()


with tempfile.TemporaryDirectory() as tmp:
    first = dos_dist(BUILD)
    archive = os.path.join(dos, "NIMBODOS.ZIP")
    # Two builds of one commit are byte-identical: another tree, built later,
    # with another time zone and umask.
    second = dos_dist(os.path.join(tmp, "second"), umask=0o077, TZ="Pacific/Kiritimati")
    check(first[0] == second[0], "NIMBODOS.ZIP differs between two build trees of one source tree")
    check(first[1] == second[1], "NIMBO.ZIP differs between two build trees of one source tree")
    first = first[0]
    commit = int(subprocess.run(["git", "-C", SRC, "log", "-1", "--format=%ct"], capture_output=True,
                                text=True, check=True).stdout)
    epoch_archive = os.path.join(tmp, "EPOCH.ZIP")
    subprocess.run([sys.executable, os.path.join(SRC, "tools", "make-dos-dist.py"), dos, epoch_archive],
                   check=True, stdout=subprocess.DEVNULL, env=dict(env, SOURCE_DATE_EPOCH="1000000000"))
    for path, stamp in ((archive, commit), (epoch_archive, 1000000000)):
        with zipfile.ZipFile(path) as z:
            dates = {i.date_time for i in z.infolist()}
        check(dates == {time.gmtime(stamp - stamp % 2)[:6]}, f"{path}: members dated {dates}, not at {stamp}")
    print(f"NIMBODOS.ZIP: the same {len(first)} bytes from two build trees, dated at the last commit")
    with zipfile.ZipFile(archive) as z:
        check(z.testzip() is None, "a damaged member")
        check(sorted(z.namelist()) == ["KEYPROBE.COM", "NIMBO.DOC", "PAPYRO.BAT", "README.TXT",
                                       "REPAGE.COM"], f"members: {z.namelist()}")
        with open(SAMPLE, "rb") as f:
            check(z.read("NIMBO.DOC") == f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"),
                  "NIMBO.DOC is not the sample in CR LF")
        papyro = z.read("PAPYRO.BAT")
        members = {n: z.read(n) for n in z.namelist()}
        for name in ("KEYPROBE.COM", "REPAGE.COM"):
            with open(os.path.join(dos, name), "rb") as f:
                check(z.read(name) == f.read(), f"{name} differs from the build")
        readme = z.read("README.TXT")
        programs = {name: z.read(name) for name in ("KEYPROBE.COM", "REPAGE.COM")}
    unzip = subprocess.run(["unzip", "-tq", archive], capture_output=True, text=True)
    check(unzip.returncode == 0, f"unzip -t: {unzip.stdout}{unzip.stderr}")
    # The FreeDOS package: the same files where FreeDOS keeps them.
    with zipfile.ZipFile(os.path.join(dos, "NIMBO.ZIP")) as z:
        check(z.testzip() is None, "NIMBO.ZIP: a damaged member")
        layout = {"BIN/KEYPROBE.COM": "KEYPROBE.COM", "BIN/REPAGE.COM": "REPAGE.COM",
                  "BIN/PAPYRO.BAT": "PAPYRO.BAT", "DOC/NIMBO/README.TXT": "README.TXT",
                  "DOC/NIMBO/NIMBO.DOC": "NIMBO.DOC"}
        check(sorted(z.namelist()) == sorted(list(layout) + ["APPINFO/NIMBO.LSM",
                                                              "SOURCE/NIMBO/SOURCES.ZIP"]),
              f"NIMBO.ZIP members: {z.namelist()}")
        with zipfile.ZipFile(io.BytesIO(z.read("SOURCE/NIMBO/SOURCES.ZIP"))) as src:
            tracked = subprocess.run(["git", "-C", SRC, "ls-files"], capture_output=True, text=True,
                                     check=True).stdout.split()
            prefix = "nimbo-utils-1.0.0/"
            check(sorted(src.namelist()) == sorted(prefix + n for n in tracked),
                  "SOURCES.ZIP is not the source tree")
            for name in ("console/dos/dos_vectors.cpp", "tools/make-dos-dist.py"):
                with open(os.path.join(SRC, name), "rb") as f:
                    check(src.read(prefix + name) == f.read(), f"SOURCES.ZIP {name} differs")
        for name, plain in layout.items():
            check(z.read(name) == members[plain], f"NIMBO.ZIP {name} differs from NIMBODOS.ZIP {plain}")
        lsm = z.read("APPINFO/NIMBO.LSM").decode("ascii")
    lsm_lines = lsm.split("\r\n")
    check(lsm_lines[0] == "Begin3" and lsm_lines[-2:] == ["End", ""], f"NIMBO.LSM: {lsm!r}")
    fields = dict(line.split(":", 1) for line in lsm_lines[1:-2])
    for field in ("Title", "Version", "Entered-date", "Description", "Author", "Copying-policy"):
        check(fields.get(field, "").strip(), f"NIMBO.LSM has no {field}")
    check(fields["Version"].strip() == "1.0.0" and fields["Copying-policy"].strip() == "MIT",
          f"NIMBO.LSM: {fields}")
    print(f"NIMBO.ZIP: FreeDOS's layout, {len(layout) + 2} members")

check(readme.endswith(b"\r\n") and readme.count(b"\n") == readme.count(b"\r\n")
      and readme.count(b"\r") == readme.count(b"\r\n"), "README.TXT line ends are not all CR LF")
lines = readme.decode("ascii").split("\r\n")[:-1]
check(max(len(line) for line in lines) <= 80, "README.TXT is wider than 80 columns")
check(all(32 <= ord(c) < 127 for line in lines for c in line), "README.TXT has a tab or control character")
text = readme.decode("ascii")
check("80386" in text and "KEYPROBE.COM" in text and "REPAGE.COM" in text, "README.TXT content")
check("MIT licence" in text, "README.TXT does not name the licence")
carries_licence(text.replace("\r\n", "\n"), "README.TXT")
with open(SAMPLE, "rb") as f:
    sixty = len(converted(f.read()))
check(f"{sixty:,} bytes" in text, f"README.TXT does not give the sample's NIMBO.60 size, {sixty:,}")
check(papyro.endswith(b"\r\n") and papyro.count(b"\n") == papyro.count(b"\r\n"),
      "PAPYRO.BAT line ends are not all CR LF")
print(f"DOS archive: 5 members, README.TXT {len(lines)} lines")

# The unpacked programs on DOS, with the DOSBox harness of the DOS tests.
sys.path.insert(0, os.path.join(SRC, "tests", "dos"))
import dosbox  # noqa: E402
need("dosbox")
if not os.path.isdir(os.path.join(dos, "helpers")):
    unavailable("the DOS test helpers are not built in this build tree")


def unpacked(name):
    def put(work):
        with open(os.path.join(work, name), "wb") as f:
            f.write(programs[name])
    return put


with open(SAMPLE, "rb") as f:
    sample = f.read()
with ThreadPoolExecutor(2) as pool:
    repage = pool.submit(dosbox.run, "REPAGE.COM", keys=["y", "Enter"], files={"NIMBO.DOC": sample},
                         setup=unpacked("REPAGE.COM"))
    keyprobe = pool.submit(dosbox.run, "KEYPROBE.COM",
                           keys=["x", dosbox.BARRIER, "Right", "Enter", dosbox.BARRIER, "Enter"],
                           setup=unpacked("KEYPROBE.COM"))
    r, k = repage.result(), keyprobe.result()
check(r.exit_code == 0, f"REPAGE.COM ended with {r.exit_code}:\n" + "\n".join(r.screen))
check(r.screen[10].rstrip() == "Pages processed: 42 of 42    Done, NIMBO.60 is ready to print.",
      f"REPAGE.COM row 11: {r.screen[10]!r}")
check(r.files.get("NIMBO.60") == converted(sample), "REPAGE.COM's NIMBO.60 is not lines 4-63 of each page")
check(k.exit_code == 0, f"KEYPROBE.COM ended with {k.exit_code}:\n" + "\n".join(k.screen))
check(k.screen[1].startswith("KeyProbe V1.0       "), f"KEYPROBE.COM banner: {k.screen[1]!r}")
check(k.screen[15].startswith("If this test was a success"), f"KEYPROBE.COM row 16: {k.screen[15]!r}")
print("DOSBox: the unpacked KEYPROBE.COM ran to its end, REPAGE.COM converted the sample")
