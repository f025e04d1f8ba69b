"""The dependency scripts on any Debian architecture: a library is looked up
as a package of the machine's own architecture, never as a file under one
architecture's library directory; what is missing is named in the apt-get
line, what is installed is not."""

import os
import re
import shutil
import subprocess

from distcheck import SRC, check, need

need("dpkg", "dpkg-query", "setpriv")
deps = os.path.join(SRC, "tools", "install-build-deps.sh")
# As a user, so that nothing is installed: the script only says what is missing.
as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []


def lookup(*needs):
    env = dict(os.environ, HOME="/nonexistent") if as_user else None  # root's HOME is not the user's
    r = subprocess.run([*as_user, "sh", deps, *needs], capture_output=True, text=True, timeout=60,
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
