"""How the real programs meet signals and a terminal that will not take its
mode, in tmux: a restore that fails, a mask given at start, a second stop,
a break while the terminal is taken again or while NIMBO.60 is made, the
shell's line after a break, an interrupted call in NIMBO.60's create."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import repage_screens as rs  # noqa: E402
from repage_model import document, repaged  # noqa: E402
from tmuxterm import Term, process_state, skip_or_fail, wait_until  # noqa: E402

BUILD = os.environ.get("BUILD_DIR", "build")
REPAGE = os.path.abspath(os.path.join(BUILD, "repage"))
JOB = f"{sys.executable} {os.path.join(os.path.dirname(__file__), '..', 'terminal', 'foreground_job.py')}"
PROMPT = rs.PROMPT.rstrip()
NOT_RESTORED = "repage: cannot restore the terminal's mode; \"stty sane\" resets it"


def child_of(pid):
    """The one child of pid (the program under strace or the job runner)."""
    return int(wait_until(
        lambda: subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True)
        .stdout.split(),
        what="the program")[0])


def blocked(pid):
    """The signals blocked in pid, from /proc."""
    with open(f"/proc/{pid}/status") as f:
        mask = int(re.search(r"^SigBlk:\s*([0-9a-f]+)", f.read(), re.M).group(1), 16)
    return {s for s in range(1, 65) if mask & (1 << (s - 1))}


class Signals(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="signals.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.doc = document(200)
        with open(self.path("NIMBO.DOC"), "wb") as f:
            f.write(self.doc)

    def path(self, name):
        return os.path.join(self.dir, name)

    def need(self, tool):
        if shutil.which(tool) is None:
            skip_or_fail(self, f"{tool} is not installed")

    def ioctls(self, log):
        """The terminal mode requests of a strace log, in order."""
        with open(log) as f:
            return [line.split(",")[1].split()[-1] for line in f if line.startswith("ioctl(")]

    def test_a_restore_that_fails_is_tried_again_then_said(self):
        self.need("strace")
        log = self.path("ioctls")
        with Term(f"strace -o {log} -e trace=ioctl {REPAGE}", cwd=self.dir) as t:
            t.wait_for(PROMPT)
            t.type("n")
            t.keys("Enter")
            self.assertEqual(t.wait_exit(), 1)
        requests = self.ioctls(log)
        # The last mode set is the restore (a read of the mode may follow).
        restore = len(requests) - requests[::-1].index("TCSETSW")
        # Refused once: the second try gives the mode back. Refused always:
        # one line says so, and the status is the run's own.
        for when, restored in [(f"{restore}", True), (f"{restore}+", False)]:
            with self.subTest(refused=when):
                command = f"strace -o /dev/null -e trace=ioctl -e inject=ioctl:error=EIO:when={when} {REPAGE}"
                with Term(command, cwd=self.dir) as t:
                    t.wait_for(PROMPT)
                    t.type("n")
                    t.keys("Enter")
                    self.assertEqual(t.wait_exit(), 1)
                    self.assertEqual(t.mode_restored(), restored)
                    said = [r for r in t.screen() if "restore" in r]
                    self.assertEqual(said, [] if restored else [NOT_RESTORED])
                    if not restored:
                        self.assertEqual(t.row(rs.PROMPT_ROW + 2), NOT_RESTORED)

    def test_a_mask_given_at_start_is_kept(self):
        # SIGTERM blocked by whoever started the program stays blocked
        # through the start and the create: pending, it ends nothing.
        block = (f"{sys.executable} -c 'import os, signal, sys; "
                 "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM}); "
                 f"os.execv(sys.argv[1], sys.argv[1:])' {REPAGE}")
        with Term(block, cwd=self.dir) as t:
            t.wait_for(PROMPT)
            pid = t.pid()
            self.assertIn(signal.SIGTERM, blocked(pid))
            os.kill(pid, signal.SIGTERM)
            t.text("y")
            t.keys("Enter")
            self.assertEqual(t.wait_exit(), 0)
            self.assertEqual(t.screen(), rs.completed(3))
            self.assertTrue(t.mode_restored())
        with open(self.path("NIMBO.60"), "rb") as f:
            self.assertEqual(f.read(), repaged(self.doc))

    def test_a_signal_ignored_at_start_stays_ignored(self):
        # Whoever started the program asked for it (nohup, a shell's trap ''):
        # the signal ends nothing, and the run goes on to its end.
        for how, command, sent in [
            ("nohup", f"nohup {REPAGE} > /dev/null", signal.SIGHUP),
            ("trap ''", f"sh -c \"trap '' TERM; exec {REPAGE}\"", signal.SIGTERM),
        ]:
            with self.subTest(how), Term(command, cwd=self.dir) as t:
                t.wait_for(PROMPT)
                pid = t.pid()
                os.kill(pid, sent)
                t.type("y")
                t.keys("Enter")
                self.assertEqual(t.wait_exit(), 0)
                self.assertEqual(t.screen(), rs.completed(3))
                self.assertTrue(t.mode_restored())

    def test_every_stop_gives_the_terminal_back(self):
        with Term(f"{JOB} {REPAGE}", cwd=self.dir) as t:
            t.wait_for(PROMPT)
            asked = t.screen()
            pid = child_of(t.pid())
            for stop in range(1, 4):
                os.kill(pid, signal.SIGTSTP)
                wait_until(lambda: process_state(pid) == "T", what=f"stop {stop}")
                wait_until(lambda: t.pane_mode() == t.mode_before(), what=f"the mode after stop {stop}")
                os.kill(pid, signal.SIGCONT)
                wait_until(lambda: t.pane_mode() != t.mode_before(), what=f"raw after continue {stop}")
                t.wait_for(lambda s: s == asked)
            t.type("y")
            t.keys("Enter")
            self.assertEqual(t.wait_exit(), 0)
            self.assertTrue(t.mode_restored())

    def test_a_break_while_the_terminal_is_taken_again(self):
        # After a continue, a SIGTERM that comes while raw mode is being set
        # again waits for the end of it, or the way out would think the
        # terminal still given back and leave it raw.
        self.need("strace")
        log = self.path("ioctls")

        def stop_and_continue(t):
            t.wait_for(PROMPT)
            pid = child_of(child_of(t.pid()))
            os.kill(pid, signal.SIGTSTP)
            # Given back, then stopped: under strace the state shows "t".
            wait_until(lambda: t.pane_mode() == t.mode_before(), what="the mode given back")
            wait_until(lambda: process_state(pid) in ("T", "t"), what="the stop")
            os.kill(pid, signal.SIGCONT)
            return pid

        with Term(f"{JOB} strace -o {log} -e trace=ioctl {REPAGE}", cwd=self.dir) as t:
            stop_and_continue(t)
            t.wait_for(lambda s: True)
            wait_until(lambda: t.pane_mode() != t.mode_before(), what="raw again")
            t.text("n")
            t.keys("Enter")
            self.assertEqual(t.wait_exit(), 1)
        requests = self.ioctls(log)
        sets = [i for i, r in enumerate(requests) if r == "TCSETSW"]
        self.assertGreaterEqual(len(sets), 3, requests)
        taken_again = sets[1] + 1  # the first after the stop's own
        command = (f"{JOB} strace -o /dev/null -e trace=ioctl "
                   f"-e inject=ioctl:delay_exit=1500000:when={taken_again} {REPAGE}")
        with Term(command, cwd=self.dir) as t:
            pid = stop_and_continue(t)
            time.sleep(0.5)  # inside the held request
            os.kill(pid, signal.SIGTERM)
            self.assertEqual(t.wait_exit(timeout=10), 255)
            self.assertTrue(t.mode_restored(), "terminal left raw")

    def test_a_break_while_nimbo60_is_made_removes_it(self):
        # The create is held for a while once NIMBO.60 exists; a SIGTERM
        # then must still find it marked for removal.
        self.need("strace")
        command = (f"strace -o /dev/null -P NIMBO.60 -e trace=openat "
                   f"-e inject=openat:delay_exit=1500000:when=1 {REPAGE}")
        with Term(command, cwd=self.dir) as t:
            t.wait_for(PROMPT)
            pid = child_of(t.pid())
            t.text("y")
            t.keys("Enter")
            wait_until(lambda: os.path.exists(self.path("NIMBO.60")), what="NIMBO.60 made")
            time.sleep(0.2)
            os.kill(pid, signal.SIGTERM)
            self.assertEqual(t.wait_exit(timeout=10), 255)
            self.assertTrue(t.mode_restored())
        self.assertFalse(os.path.lexists(self.path("NIMBO.60")))

    def test_after_a_break_the_shell_starts_below_a_row_of_typed_spaces(self):
        # Spaces typed past the end of the prompt's row fill row 10 with
        # nothing visible; the cursor is in its middle. The shell's line is
        # the row below it, as after everything else written.
        with Term(REPAGE, cwd=self.dir) as t:
            t.wait_for(PROMPT)
            t.text(" " * 70)
            wait_until(lambda: t.cursor() == (7, rs.PROMPT_ROW + 1), what="the typed spaces")
            os.kill(t.pid(), signal.SIGTERM)
            self.assertEqual(t.wait_exit(), 255)
            self.assertEqual(t.cursor(), (1, rs.PROMPT_ROW + 2))
            self.assertTrue(t.mode_restored())

    def test_an_interrupted_call_in_the_create_is_made_again(self):
        self.need("strace")
        with open(self.path("NIMBO.60"), "wb") as f:
            f.write(b"an earlier NIMBO.60\r\n")
        command = (f"strace -o /dev/null -P NIMBO.60 -e trace=fcntl,fstat,newfstatat "
                   f"-e inject=fcntl,fstat,newfstatat:error=EINTR:when=1 {REPAGE}")
        with Term(command, cwd=self.dir) as t:
            t.wait_for(PROMPT)
            t.type("y")
            t.keys("Enter")
            self.assertEqual(t.wait_exit(), 0)
            self.assertEqual(t.screen(), rs.completed(3))
        with open(self.path("NIMBO.60"), "rb") as f:
            self.assertEqual(f.read(), repaged(self.doc))


if __name__ == "__main__":
    unittest.main(verbosity=2)
