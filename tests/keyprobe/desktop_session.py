"""Real desktop sessions for keyprobe's tests: an unprivileged user made for
the test (compositors refuse to run as root), a scratch home and runtime
directory, and processes started as that user."""

import glob
import grp
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests


def require(*tools):
    """A missing tool skips the test on a developer's machine and fails it in CI."""
    missing = [t for t in tools if shutil.which(t) is None]
    if not missing:
        return
    print("missing: " + " ".join(missing), file=sys.stderr)
    if os.environ.get("CI"):
        sys.exit(1)
    sys.exit(SKIP)


class TestUser:
    """A system user of its own for one test, removed afterwards."""

    def __init__(self, name):
        if os.geteuid() != 0:
            print("needs root to make a test user", file=sys.stderr)
            sys.exit(1 if os.environ.get("CI") else SKIP)
        self.name = name
        self.created = False
        try:
            pwd.getpwnam(name)
        except KeyError:
            self._tool(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name])
            self.created = True
        entry = pwd.getpwnam(name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid

    @staticmethod
    def _tool(argv):
        # Tests in parallel take turns at /etc/passwd's lock.
        for _ in range(50):
            if subprocess.run(argv, capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        subprocess.run(argv, check=True)

    def close(self):
        if self.created:
            self._tool(["userdel", self.name])


class Session:
    """A scratch home and XDG runtime directory owned by the test user, and
    processes started there as that user with a clean environment."""

    def __init__(self, user):
        self.user = user
        self.dir = tempfile.mkdtemp(prefix="keyprobe-desktop.")
        self.home = os.path.join(self.dir, "home")
        self.runtime = os.path.join(self.dir, "run")
        for d in (self.home, self.runtime):
            os.mkdir(d, 0o700)
        for root, dirs, files in os.walk(self.dir):
            os.chown(root, user.uid, user.gid)
        self.env = {
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
        }
        self.procs = []

    def write(self, path, text, mode=0o644):
        full = os.path.join(self.dir, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
        os.chmod(full, mode)
        for root, dirs, files in os.walk(os.path.dirname(full)):
            os.chown(root, self.user.uid, self.user.gid)
        os.chown(full, self.user.uid, self.user.gid)
        return full

    def as_user(self, argv):
        return ["setpriv", f"--reuid={self.user.uid}", f"--regid={self.user.gid}", "--clear-groups", "--", *argv]

    def start(self, argv, log, env=None):
        full = dict(self.env, **(env or {}))
        out = open(os.path.join(self.dir, log), "w")
        p = subprocess.Popen(self.as_user(argv), env=full, cwd=self.home, stdin=subprocess.DEVNULL,
                             stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        out.close()
        self.procs.append(p)
        return p

    def run(self, argv, env=None, timeout=30):
        full = dict(self.env, **(env or {}))
        return subprocess.run(self.as_user(argv), env=full, cwd=self.home, capture_output=True,
                              text=True, timeout=timeout, stdin=subprocess.DEVNULL)

    def log(self, name):
        try:
            with open(os.path.join(self.dir, name)) as f:
                return f.read()
        except OSError:
            return ""

    def wait_for(self, what, predicate, timeout=15.0):
        deadline = time.time() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.time() > deadline:
                raise AssertionError("timed out waiting for " + what)
            time.sleep(0.05)

    def wayland_socket(self):
        names = [os.path.basename(p) for p in glob.glob(os.path.join(self.runtime, "wayland-*"))
                 if not p.endswith(".lock")]
        return names[0] if names else None

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, 15)
                except ProcessLookupError:
                    pass
        for p in reversed(self.procs):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, 9)
                p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def presses(delay_ms, rate_cps, hold_ms):
    """Key presses a held key gives: the press itself, then one at the
    delay and one each 1/rate after it."""
    if hold_ms < delay_ms:
        return 1
    return 2 + int((hold_ms - delay_ms) * rate_cps / 1000)
