"""The DOS distribution archive: exactly KEYPROBE.COM, REPAGE.COM and
README.TXT, the programs as built, the README in CR LF and 80 columns; and
the programs as unpacked from it running in DOSBox, REPAGE.COM on the
sample NIMBO.DOC."""

import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

from concurrent.futures import ThreadPoolExecutor

from distcheck import BUILD, SAMPLE, SRC, check, converted, skip

dos = os.path.join(BUILD, "dos")
if not all(os.path.exists(os.path.join(dos, n)) for n in ("KEYPROBE.COM", "REPAGE.COM")):
    skip("the DOS programs are not built in this build tree")

with tempfile.TemporaryDirectory() as tmp:
    # `make dos-dist` as a user runs it, once the Makefile has its `dos`
    # target; the archive script alone before that.
    make = ["make", "-s", "-C", SRC, f"BUILD={BUILD}"]
    if subprocess.run(make + ["-n", "dos"], capture_output=True).returncode == 0:
        r = subprocess.run(make + ["dos-dist"], capture_output=True, text=True, timeout=300)
        check(r.returncode == 0, f"make dos-dist failed:\n{r.stdout}\n{r.stderr}")
        archive = os.path.join(dos, "NIMBODOS.ZIP")
    else:
        archive = os.path.join(tmp, "NIMBODOS.ZIP")
        subprocess.run([sys.executable, os.path.join(SRC, "tools", "make-dos-dist.py"), dos, archive],
                       check=True, stdout=subprocess.DEVNULL)
    with zipfile.ZipFile(archive) as z:
        check(z.testzip() is None, "a damaged member")
        check(sorted(z.namelist()) == ["KEYPROBE.COM", "README.TXT", "REPAGE.COM"],
              f"members: {z.namelist()}")
        for name in ("KEYPROBE.COM", "REPAGE.COM"):
            with open(os.path.join(dos, name), "rb") as f:
                check(z.read(name) == f.read(), f"{name} differs from the build")
        readme = z.read("README.TXT")
        programs = {name: z.read(name) for name in ("KEYPROBE.COM", "REPAGE.COM")}
    unzip = subprocess.run(["unzip", "-tq", archive], capture_output=True, text=True)
    check(unzip.returncode == 0, f"unzip -t: {unzip.stdout}{unzip.stderr}")

check(readme.endswith(b"\r\n") and readme.count(b"\n") == readme.count(b"\r\n")
      and readme.count(b"\r") == readme.count(b"\r\n"), "README.TXT line ends are not all CR LF")
lines = readme.decode("ascii").split("\r\n")[:-1]
check(max(len(line) for line in lines) <= 80, "README.TXT is wider than 80 columns")
check(all(32 <= ord(c) < 127 for line in lines for c in line), "README.TXT has a tab or control character")
text = readme.decode("ascii")
check("80386" in text and "KEYPROBE.COM" in text and "REPAGE.COM" in text, "README.TXT content")
print(f"DOS archive: 3 members, README.TXT {len(lines)} lines")

# The unpacked programs on DOS, with the DOSBox harness of the DOS tests.
sys.path.insert(0, os.path.join(SRC, "tests", "dos"))
try:
    import dosbox
except ImportError:
    dosbox = None
if dosbox is None or not shutil.which("dosbox") or not os.path.isdir(os.path.join(dos, "helpers")):
    print("DOSBox or its test helpers are not here; the archive's programs were not run")
    sys.exit(0)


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
