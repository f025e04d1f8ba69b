"""make test's check for what the tests leave behind (tools/run-tests.py),
on a tree of two small tests, where /tmp is a fresh file system with no
/tmp/.X11-unix (a container's, a chroot's): the X server one test starts
makes it, and that is not counted as left behind, as root (which makes it
first, as the system would) or as a user (whose empty one is removed);
a file a test leaves in the invoking user's home is, one directory down.
Each run in a mount namespace of its own, /tmp a new tmpfs there."""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "dist"))
from distcheck import SRC, check, need, skip  # noqa: E402

if os.geteuid() != 0:
    skip("needs root: a mount namespace with a /tmp of its own, and a user to run as")
need("Xvfb", "ctest", "unshare", "mount", "setpriv")
NOBODY = 65534
# An interpreter a user may run (not one under root's home).
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

# Outside /tmp, which each run covers with a tmpfs of its own.
top = tempfile.mkdtemp(prefix="run-tests-leftovers.", dir="/var/tmp")
os.chmod(top, 0o755)
try:
    # The runner as a user may read it: the checkout may be in root's home.
    runner = os.path.join(top, "run-tests.py")
    shutil.copy(os.path.join(SRC, "tools", "run-tests.py"), runner)
    os.chmod(runner, 0o755)
    tree = os.path.join(top, "tree")
    os.mkdir(tree)
    # An X server started and stopped; and, when LEAVE_IN_HOME is set, a
    # settings file left in ~/.mlterm, as an X terminal writes it.
    x_server = ('d="$TMPDIR/display"; Xvfb -displayfd 3 -nolisten tcp 3>"$d" 2>/dev/null & pid=$!; i=0; '
                'while [ ! -s "$d" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; '
                '[ -S "/tmp/.X11-unix/X$(cat "$d")" ]; up=$?; kill $pid; wait $pid; rm -f "$d"; exit $up')
    home_file = '[ -z "$LEAVE_IN_HOME" ] || touch "$HOME/.mlterm/challenge"'
    with open(os.path.join(tree, "CTestTestfile.cmake"), "w") as f:
        for name, script in (("x_server", x_server), ("home_file", home_file)):
            f.write(f'add_test({name} "/bin/sh" "-c" "{script.replace(chr(34), chr(92) + chr(34))}")\n'
                    f'set_tests_properties({name} PROPERTIES LABELS unit)\n')

    def run(user, **env):
        """run-tests.py on the tree as root or as nobody: (status, output)."""
        home = tempfile.mkdtemp(prefix="home.", dir=top)
        os.mkdir(os.path.join(home, ".mlterm"))  # there before the run, as a user's is
        work = tempfile.mkdtemp(prefix="tree.", dir=top)  # ctest writes its log there
        shutil.copy(os.path.join(tree, "CTestTestfile.cmake"), work)
        if user:
            for path in (home, os.path.join(home, ".mlterm"), work, os.path.join(work, "CTestTestfile.cmake")):
                os.chown(path, NOBODY, NOBODY)
        as_user = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] if user else []
        inner = f'mount -t tmpfs -o mode=1777 fresh /tmp && exec "$@"'
        cmd = ["unshare", "--mount", "--propagation", "private", "sh", "-c", inner, "sh",
               *as_user, PYTHON, runner, work, work, "2"]
        full = {k: v for k, v in os.environ.items() if k not in ("CI", "NIMBO_TESTS_TMP", "NIMBO_TEST_RUN", "TMPDIR")}
        full.update(HOME=home, **env)
        r = subprocess.run(cmd, env=full, capture_output=True, text=True, timeout=120)
        return r.returncode, r.stdout + r.stderr, home

    for user in (False, True):
        who = "a user" if user else "root"
        status, out, _ = run(user, CI="1")
        check(status == 0 and "\n4 passed, 0 failed\n" in out and "left behind" not in out,
              f"as {who}, an X server in a /tmp without .X11-unix ({status}):\n{out[-2000:]}")
    status, out, home = run(False, CI="1", LEAVE_IN_HOME="1")
    check(status != 0 and f"left behind by the tests: file {home}/.mlterm/challenge" in out,
          f"a file left in ~/.mlterm was not reported ({status}):\n{out[-2000:]}")
    print("an X server's /tmp/.X11-unix is the system's, as root and as a user; a file left in $HOME is reported")
finally:
    shutil.rmtree(top, ignore_errors=True)
