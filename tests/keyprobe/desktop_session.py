"""Real desktop sessions for keyprobe's tests: an unprivileged user made for
the test (compositors refuse to run as root), a scratch home and runtime
directory, and processes started as that user."""

import glob
import os
import pwd
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import keyprobe_screens as ks  # noqa: E402
from tmuxterm import process_state, wait_until  # noqa: E402

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests
# Debian's own Python, the one with its GObject bindings (python3-gi).
DEBIAN_PYTHON = "/usr/bin/python3"


def unavailable(why):
    """What a test needs is not here: a skip on a developer's machine, a
    failure in CI."""
    print(f"SKIPPED: {why}")
    sys.exit(1 if os.environ.get("CI") else SKIP)


# useradd and userdel are root's commands, in /usr/sbin.
ROOT_PATH = os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/sbin"])


def require(*tools):
    """Called where the test's class is set up: an exit there ends the whole test."""
    if "useradd" in tools and os.geteuid() != 0:
        unavailable("needs root to make a test user")
    missing = [t for t in tools if shutil.which(t, path=ROOT_PATH) is None]
    if DEBIAN_PYTHON in tools and subprocess.run([DEBIAN_PYTHON, "-c", "import gi"],
                                                 capture_output=True).returncode != 0:
        missing.append("python3-gi")
    if missing:
        unavailable("missing: " + " ".join(missing))


class TestUser:
    """A system user of its own for one test, named for this process alone
    (tests running at once, on one machine, never share one), removed
    afterwards with every process it runs: all of them this test's."""

    def __init__(self):
        if os.geteuid() != 0:
            unavailable("needs root to make a test user")
        self.name = f"kptest-{os.getpid()}-{secrets.token_hex(3)}"
        self._tool(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                    "--comment", f"keyprobe test user, run {os.environ.get('NIMBO_TEST_RUN', '-')}",
                    self.name])
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        self.tmp_before = self.files_in_tmp()

    @staticmethod
    def _tool(argv):
        argv = [shutil.which(argv[0], path=ROOT_PATH) or argv[0], *argv[1:]]
        # Tests in parallel take turns at /etc/passwd's lock.
        for _ in range(50):
            if subprocess.run(argv, capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        subprocess.run(argv, check=True)

    def processes(self):
        """The processes of this user that still run (a zombie has ended)."""
        out = subprocess.run(["pgrep", "-U", str(self.uid)], capture_output=True, text=True).stdout
        return [pid for pid in out.split() if process_state(pid) not in (None, "Z")]

    TMP_DIRS = ("/tmp", "/tmp/.X11-unix", "/tmp/.ICE-unix")

    def files_in_tmp(self):
        """The entries of /tmp and its X and ICE socket directories that this
        user's uid owns."""
        owned = set()
        for where in self.TMP_DIRS:
            try:
                names = os.listdir(where)
            except FileNotFoundError:
                continue
            for name in names:
                path = os.path.join(where, name)
                try:
                    if os.lstat(path).st_uid == self.uid:
                        owned.add(path)
                except FileNotFoundError:
                    pass
        return owned

    def remove_files_in_tmp(self):
        """What the user's killed processes leave in /tmp (an Xwayland's
        display lock and socket). A uid is used again after a userdel, so
        what its uid owned before the user was made is not the test's."""
        for path in sorted(self.files_in_tmp() - self.tmp_before):
            try:
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.unlink(path)
            except OSError:
                pass

    def close(self):
        deadline = time.monotonic() + 10
        left = self.processes()
        while left and time.monotonic() < deadline:
            for pid in left:
                try:
                    os.kill(int(pid), 9)
                except ProcessLookupError:
                    pass
            time.sleep(0.1)
            left = self.processes()
        self.remove_files_in_tmp()
        # The user goes in any case; what would not end is the test's failure.
        self._tool(["userdel", *(["--force"] if left else []), self.name])
        if left:
            raise AssertionError(f"processes of {self.name} do not end: {left}")


class Desktop:
    """A test user and a session of its, and a desktop that start() brings
    up there; whatever fails on the way up, what was started is stopped
    and the user removed before the failure goes on."""

    def __init__(self):
        self.user = TestUser()
        self.s = None
        try:
            self.s = Session(self.user)
            self.start()
        except BaseException:
            self.close()
            raise

    def start(self):
        raise NotImplementedError

    def stop(self):
        """What start() made that Session.close does not end."""

    def close(self):
        try:
            self.stop()
            if self.s:
                self.s.close()
        finally:
            self.user.close()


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

    def copy(self, path):
        """A copy of a program or script of the checkout's, which the test
        user may not be able to reach where it lies."""
        target = os.path.join(self.dir, "bin", os.path.basename(path))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(path, target)
        os.chmod(os.path.dirname(target), 0o755)
        os.chmod(target, 0o755)
        return target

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
        return wait_until(predicate, timeout, what, 0.05)

    def attach_foot(self, t, env):
        """foot showing the tmux session of Term t, its pane kept at 80x25."""
        try:
            # Sized by hand first, the window keeps its size when foot attaches
            # (else it takes foot's, which keyprobe, if it is slow to start,
            # finds too small).
            t._tmux("resize-window", "-t", "0", "-x", "80", "-y", "25")
            self.start(["foot", "tmux", "-S", t.socket, "attach"], "foot.log", env=env)
            self.wait_for("foot attached", lambda: t._tmux("list-clients").strip())
        except BaseException:
            t.close()
            raise
        return t

    def read(self, name):
        path = os.path.join(self.dir, name)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read().strip()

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


HOLD_MS = 2000
# Each press is counted: the tolerance covers timer and scheduling jitter,
# about a tenth of the expected count and far less than the gap between
# the rates compared.
TOLERANCE = 0.12


class RepeatTravel:
    """The hold-the-key runs, mixed into a unittest.TestCase with TOOLS, a
    SESSION class with terminal(), tap(key), hold(key), press_break(),
    reset_rate() and close(), and the rates START (set by the test), FAST
    and POWER_ON as the compositor applies them."""

    @classmethod
    def setUpClass(cls):
        require(*cls.TOOLS)

    # A compositor of its own for each test: nothing one test leaves in it
    # (a window, a keyboard, a rate) reaches the next.
    def setUp(self):
        self.session = self.SESSION()

    def tearDown(self):
        self.session.close()

    def assertRate(self, measured, rate, what):
        expected = presses(rate[0], rate[1], HOLD_MS)
        implied = (measured - 2) * 1000 / (HOLD_MS - rate[0])  # repeats after the delay
        print(f"{what}: travel {measured} in {HOLD_MS} ms, implied {implied:.1f} cps after "
              f"{rate[0]} ms (expected {expected} at {rate[1]} cps)", file=sys.stderr)
        self.assertLessEqual(abs(measured - expected), max(2, expected * TOLERANCE), what)

    def begin(self, t):
        """Any key starts the test; the first keys of a new virtual keyboard
        or a newly focused window can be lost, so it is pressed until the
        first run shows."""
        t.wait_for(ks.PRESS_ANY_KEY, timeout=10)
        for _ in range(5):
            self.session.tap("space")
            try:
                return t.wait_for(ks.FIRST_PROMPT, timeout=1)
            except AssertionError:
                pass
        t.wait_for(ks.FIRST_PROMPT)

    def runs(self, t):
        self.begin(t)
        self.session.hold("Right")
        self.assertRate(t.cursor()[0] - 1, self.START, "first run")
        self.session.tap("Return")
        t.wait_for(ks.SECOND_PROMPT)
        t.wait_for(lambda s: t.cursor() == (1, ks.RUN_ROW))
        time.sleep(0.2)
        self.session.hold("Right")
        self.assertRate(t.cursor()[0] - 1, self.FAST, "second run")

    def held_at_shell(self, t):
        """Presses of x held after the program: the terminal echoes them."""
        time.sleep(0.3)
        before = sum(r.count("x") for r in t.screen())
        self.session.hold("x")
        return sum(r.count("x") for r in t.screen()) - before

    def test_both_runs_and_the_rate_left_behind(self):
        self.session.reset_rate()
        with self.session.terminal() as t:
            self.runs(t)
            self.session.tap("Return")
            self.assertEqual(t.wait_exit(), 0)
            self.assertIn(ks.CLOSING[0], t.screen())
            self.assertNotIn(ks.NOT_CHANGED, t.screen(), "the compositor took the setting: no word")
            self.assertRate(self.held_at_shell(t), self.POWER_ON, "at the shell afterwards")

    def test_break_in_second_run_keeps_fast_rate(self):
        self.session.reset_rate()
        with self.session.terminal() as t:
            self.runs(t)
            self.session.press_break()
            self.assertEqual(t.wait_exit(), 255)
            self.assertTrue(any("^C" in r for r in t.screen()))
            self.assertRate(self.held_at_shell(t), self.FAST, "at the shell after the break")
