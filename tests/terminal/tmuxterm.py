"""Runs a real program in a real terminal: a private tmux server, one 80x25
pane, keys sent with send-keys, the screen read with capture-pane."""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest


def wait_until(condition, timeout=5.0, what="a condition", interval=0.02):
    """Polls condition() until it gives something true, which it returns."""
    deadline = time.time() + timeout
    while True:
        got = condition()
        if got:
            return got
        if time.time() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def skip_or_fail(test, why):
    """A missing tool or right: a skip on a developer's machine, a failure under CI."""
    if os.environ.get("CI"):
        test.fail(why)
    test.skipTest(why)


def main():
    """unittest.main for a test of ctest's: a run whose every case skipped
    exits 77, ctest's skip, each reason on a line "SKIPPED: why"."""
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful() or result.testsRun + len(result.skipped) == 0:
        sys.exit(1)
    if len(result.skipped) >= result.testsRun:
        for why in dict.fromkeys(why for _, why in result.skipped):
            print(f"SKIPPED: {why}")
        sys.exit(77)
    sys.exit(0)


def process_state(pid):
    """The state letter of /proc/PID/stat (R, S, T ...), or None once gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


class Term:
    def __init__(self, command, cwd=None, env=None, cols=80, rows=25, user=None):
        """user: a (uid, gid) to run tmux and the program as, for a terminal
        of that user's to attach to the session."""
        self.dir = tempfile.mkdtemp(prefix="tmuxterm.")
        self.prefix = []
        if user:
            os.chown(self.dir, *user)
            self.prefix = ["setpriv", f"--reuid={user[0]}", f"--regid={user[1]}", "--clear-groups", "--"]
        self.socket = os.path.join(self.dir, "sock")
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g escape-time 0\nset -g history-limit 0\n")
        # The program runs under a shell that records the terminal's mode
        # before and after, and its exit status, then keeps the pane open.
        d = shlex.quote(self.dir)
        # The shell ignores SIGQUIT: it shares the program's process group, so
        # the break key would otherwise end the shell instead of only the program.
        script = (
            f"trap '' QUIT; stty -g > {d}/before; {command}; echo $? > {d}/rc.tmp; "
            f"stty -g > {d}/after; mv {d}/rc.tmp {d}/rc; exec sleep 100000"
        )
        full_env = dict(os.environ)
        full_env.pop("TMUX", None)
        if env:
            full_env.update(env)
        env_args = []
        for k, v in (env or {}).items():
            env_args += ["-e", f"{k}={v}"]
        self._tmux(
            "-f", conf, "new-session", "-d", "-x", str(cols), "-y", str(rows),
            *env_args, "-c", cwd or os.getcwd(), "sh", "-c", script,
            env=full_env,
        )

    def _tmux(self, *args, env=None):
        return subprocess.run(
            [*self.prefix, "tmux", "-S", self.socket, *args],
            check=True, capture_output=True, text=True, env=env,
        ).stdout

    def keys(self, *keys):
        """tmux key names: Right, Left, Enter, Escape, C-d, F1, M-a ..."""
        self._tmux("send-keys", "-t", "0", *keys)

    def text(self, s):
        self._tmux("send-keys", "-t", "0", "-l", s)

    def type(self, s, timeout=5.0):
        """Types s and waits until the program has echoed it before the
        cursor: a key sent next cannot overtake what was typed."""
        self.text(s)

        def echoed():
            column, row = self.cursor()
            return self.screen()[row - 1].ljust(column - 1)[:column - 1].endswith(s)

        try:
            wait_until(echoed, timeout, what=f"{s!r} echoed")
        except AssertionError as e:
            raise AssertionError(f"{e}; screen:\n" + "\n".join(self.screen())) from None

    def raw(self, data: bytes):
        """Bytes exactly as given, as if the terminal sent them."""
        self._tmux("send-keys", "-t", "0", "-H", *[f"{b:02x}" for b in data])

    def log_output(self, path):
        """From now on, every byte the program writes to the terminal is added to path."""
        self._tmux("pipe-pane", "-t", "0", "-o", f"cat >> {shlex.quote(path)}")

    def resize(self, cols, rows):
        """The window, and so the pane and the program's terminal, at a new size."""
        self._tmux("resize-window", "-t", "0", "-x", str(cols), "-y", str(rows))

    def screen(self):
        out = self._tmux("capture-pane", "-t", "0", "-p", "-N")
        rows = out.split("\n")[:-1] if out.endswith("\n") else out.split("\n")
        # Only blanks are trailing space: FFh's glyph is a no-break space.
        rows = [r.rstrip(" ") for r in rows]
        return rows + [""] * (25 - len(rows)) if len(rows) < 25 else rows

    def row(self, n):
        return self.screen()[n - 1]

    def cursor(self):
        """(column, row), counted from 1."""
        x, y = self._tmux("display", "-t", "0", "-p", "#{cursor_x} #{cursor_y}").split()
        return int(x) + 1, int(y) + 1

    def pid(self):
        """The pid of the program (the shell's child)."""
        shell = self._tmux("display", "-t", "0", "-p", "#{pane_pid}").strip()
        kids = subprocess.run(["pgrep", "-P", shell], capture_output=True, text=True).stdout.split()
        return int(kids[0]) if kids else None

    def pane_tty(self):
        """The pseudo-terminal the program runs on."""
        return self._tmux("display", "-t", "0", "-p", "#{pane_tty}").strip()

    def pane_mode(self):
        """The terminal's mode now, as stty -g gives it."""
        with open(self.pane_tty()) as tty:
            return subprocess.run(["stty", "-g"], stdin=tty, capture_output=True, text=True,
                                  check=True).stdout

    def mode_before(self):
        with open(os.path.join(self.dir, "before")) as f:
            return f.read()

    def wait_for(self, predicate, timeout=5.0):
        """predicate: a text that must appear on screen, or a function of the screen."""
        seen = []

        def shown():
            seen[:] = [self.screen()]
            s = seen[0]
            return s if (predicate(s) if callable(predicate) else any(predicate in r for r in s)) else None

        try:
            return wait_until(shown, timeout, what=repr(predicate))
        except AssertionError as e:
            raise AssertionError(f"{e}; screen:\n" + "\n".join(seen[0] if seen else [])) from None

    def wait_exit(self, timeout=5.0):
        rc = os.path.join(self.dir, "rc")
        try:
            wait_until(lambda: os.path.exists(rc), timeout, what="the program to end")
        except AssertionError as e:
            raise AssertionError(f"{e}; screen:\n" + "\n".join(self.screen())) from None
        with open(rc) as f:
            return int(f.read().strip())

    def mode_restored(self):
        with open(os.path.join(self.dir, "before")) as a, open(os.path.join(self.dir, "after")) as b:
            return a.read() == b.read()

    def close(self):
        subprocess.run([*self.prefix, "tmux", "-S", self.socket, "kill-server"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
