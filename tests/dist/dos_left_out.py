"""A machine whose g++ makes no 16-bit x86 code, as an arm64 or armhf g++
(which refuses -m16) where no x86 cross compiler is installed: `make`
configures saying so in one line, and `make dos` fails
with that line."""

import os
import shutil
import subprocess
import tempfile

from distcheck import SRC, check, need

LINE = ("No g++ here makes 16-bit x86 code (-m16): the DOS programs are left out "
        "(g++-i686-linux-gnu makes them where Debian has it for this machine)")

need("make", "cmake", "g++")
real_gxx = shutil.which("g++")
tmp = tempfile.mkdtemp(prefix="dos-left-out.")
try:
    # Every name the build looks for an x86 g++ under answers as arm's g++.
    bin_dir = os.path.join(tmp, "bin")
    os.mkdir(bin_dir)
    for name in ("g++", "i686-linux-gnu-g++", "x86_64-linux-gnu-g++"):
        with open(os.path.join(bin_dir, name), "w") as f:
            f.write(f"""#!/bin/sh
for arg in "$@"; do
  [ "$arg" = -m16 ] && {{ echo "{name}: error: unrecognized command-line option '-m16'" >&2; exit 1; }}
done
exec {real_gxx} "$@"
""")
        os.chmod(os.path.join(bin_dir, name), 0o755)
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
    build = os.path.join(tmp, "build")
    r = subprocess.run(["make", "-s", "-C", SRC, "configure", f"BUILD={build}"], env=env, capture_output=True,
                       text=True, timeout=300)
    # Beside CMake's own three lines ("-- Configuring done", ...).
    said = [line for line in (r.stdout + r.stderr).splitlines() if line and not line.startswith("-- ")]
    check(r.returncode == 0 and said == [LINE], f"make configure said ({r.returncode}):\n{r.stdout}{r.stderr}")
    r = subprocess.run(["make", "-s", "-C", SRC, "dos", f"BUILD={build}"], env=env, capture_output=True,
                       text=True, timeout=300)
    check(r.returncode != 0 and LINE in (r.stdout + r.stderr).splitlines(), f"make dos said ({r.returncode}):\n{r.stdout}{r.stderr}")
    check(not os.path.exists(os.path.join(build, "dos", "KEYPROBE.COM")), "make dos built KEYPROBE.COM")
    print("without an x86 g++: make configures saying so in one line; make dos fails with it")
finally:
    shutil.rmtree(tmp, ignore_errors=True)
