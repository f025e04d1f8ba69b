"""The DOS distribution archive: exactly KEYPROBE.COM, REPAGE.COM and
README.TXT, the programs as built, the README in CR LF and 80 columns."""

import os
import subprocess
import sys
import tempfile
import zipfile

from distcheck import BUILD, SRC, check, skip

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
