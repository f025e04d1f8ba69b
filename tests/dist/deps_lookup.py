"""The dependency scripts on any Debian architecture: a library is looked up
as a package of the machine's own architecture, never as a file under one
architecture's library directory; what is missing is named in the apt-get
line, what is installed is not; each architecture's test list holds only
the pairs that apply there; and a user, whose PATH lacks /sbin, finds
installed all that root finds installed."""

import os
import re
import shutil
import subprocess
import tempfile

from distcheck import SRC, check, need

need("dpkg", "dpkg-query", "setpriv")
# As a user, so that nothing is installed: the scripts only say what is
# missing. The user runs copies: the checkout may be in root's home (0700).
as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
scripts = tempfile.mkdtemp(prefix="deps-scripts.")
os.chmod(scripts, 0o755)
for name in ("install-build-deps.sh", "install-test-deps.sh"):
    shutil.copy(os.path.join(SRC, "tools", name), scripts)
deps = os.path.join(scripts, "install-build-deps.sh")
# What a user's login shell has on Debian (no /sbin), and what root's has.
USER_PATH = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"
ROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def lookup(*needs, script=deps, path=None):
    env = dict(os.environ, HOME="/nonexistent") if as_user else dict(os.environ)  # root's HOME is not the user's
    if path:
        env["PATH"] = path
    r = subprocess.run([*as_user, "sh", script, *needs], capture_output=True, text=True, timeout=120,
                       env=env)
    return r.returncode, r.stderr


status, said = lookup("=:libc6")
check(status == 0, f"libc6, installed, was found missing ({status}): {said}")
status, said = lookup("=:libc6", "=:nimbo-no-such-package")
check(status == 1 and said.splitlines().count(
      "apt-get update && apt-get install --no-install-recommends nimbo-no-such-package") == 1,
      f"a missing package was not named alone ({status}): {said}")

# Only an architecture's own directory holds its libraries: no list entry names one.
with open(os.path.join(SRC, "tools", "install-test-deps.sh")) as f:
    text = f.read()
multiarch = re.findall(r"/usr/lib/[a-z0-9_]+-linux-[a-z0-9]+/\S*", text)
check(not multiarch, f"install-test-deps.sh looks for files of one architecture: {multiarch}")
print(f"deps lookup: by package ({shutil.which('dpkg-query')}); no multiarch path in the test list")

# Each architecture's test list (install-test-deps.sh --list, asked with the
# architecture dpkg names): amd64's cross compilers only on amd64, and no
# pair names the machine's own g++ by its triplet name, which the g++
# package gives it (aarch64-linux-gnu-g++ on arm64).
fake = tempfile.mkdtemp(prefix="deps-lookup.")
try:
    dpkg = os.path.join(fake, "dpkg")
    for arch, triplet in (("amd64", "x86_64-linux-gnu"), ("arm64", "aarch64-linux-gnu"),
                          ("armhf", "arm-linux-gnueabihf")):
        with open(dpkg, "w") as f:
            f.write(f'#!/bin/sh\n[ "$*" = --print-architecture ] && {{ echo {arch}; exit 0; }}\n'
                    f'exec {shutil.which("dpkg")} "$@"\n')
        os.chmod(dpkg, 0o755)
        r = subprocess.run(["sh", os.path.join(SRC, "tools", "install-test-deps.sh"), "--list"], capture_output=True,
                           text=True, timeout=60, env=dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"]))
        names = {pair.split(":", 1)[0] for pair in r.stdout.split()}
        check(r.returncode == 0 and "tmux" in names, f"--list as {arch} ({r.returncode}): {r.stdout}{r.stderr}")
        check(not {f"{triplet}-g++", f"{triplet}-gcc"} & names, f"the {arch} list hides its own g++: {sorted(names)}")
        check(("aarch64-linux-gnu-g++" in names) == (arch == "amd64"), f"cross compilers in the {arch} list: {sorted(names)}")
finally:
    shutil.rmtree(fake, ignore_errors=True)
print("the test list of amd64, arm64 and armhf: the cross compilers on amd64 only, never the machine's own g++")

# A user finds what root installed: the test list looked up on a user's PATH
# finds missing what it finds missing on root's, no more.
test_deps = os.path.join(scripts, "install-test-deps.sh")
as_root_sees = lookup(script=test_deps, path=ROOT_PATH)
as_user_sees = lookup(script=test_deps, path=USER_PATH)
check(as_user_sees == as_root_sees,
      f"on a user's PATH the test list finds more missing than on root's:\n{as_user_sees}\nnot\n{as_root_sees}")
if os.environ.get("CI"):  # make test installed them all
    check(as_user_sees[0] == 0, f"as a user, after make test installed the test tools: {as_user_sees}")
print(f"deps lookup: by package ({shutil.which('dpkg-query')}); no multiarch path in the test list; "
      "a user's PATH finds what root's does")
shutil.rmtree(scripts, ignore_errors=True)
