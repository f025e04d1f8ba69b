"""How both real programs take the terminal and give it back, in tmux:
a TERM without cursor addressing, an interrupted open of /dev/tty, a stop
and a continue, a signal during the restore itself, the quit key's flush."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import keyprobe_screens as ks  # noqa: E402
import repage_screens as rs  # noqa: E402
from repage_model import document  # noqa: E402
import tmuxterm  # noqa: E402
from tmuxterm import Term, process_state, skip_or_fail, wait_until  # noqa: E402

BUILD = os.environ.get("BUILD_DIR", "build")
KEYPROBE = os.path.abspath(os.path.join(BUILD, "keyprobe"))
REPAGE = os.path.abspath(os.path.join(BUILD, "repage"))
JOB = f"{sys.executable} {os.path.join(os.path.dirname(__file__), '..', 'terminal', 'foreground_job.py')}"
PROGRAMS = {"keyprobe": (KEYPROBE, ks.PRESS_ANY_KEY), "repage": (REPAGE, rs.PROMPT.rstrip())}


def tracee(pid):
    """The program that strace (or the job runner) runs, given its pid."""
    return wait_until(
        lambda: subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True)
        .stdout.split(),
        what="the traced program",
    )[0]


class Session(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="session.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        with open(os.path.join(self.dir, "NIMBO.DOC"), "wb") as f:
            f.write(document(70))

    def need(self, tool):
        if shutil.which(tool) is None:
            skip_or_fail(self, f"{tool} is not installed")

    def test_a_terminal_that_cannot_place_the_cursor_is_refused(self):
        for name, (program, _) in PROGRAMS.items():
            for env, said in [("env -u TERM", "not set"), ("env TERM=dumb", "dumb"),
                              ("env TERM=", "not set")]:
                with self.subTest(program=name, env=env):
                    with Term(f"{env} {program}", cwd=self.dir) as t:
                        self.assertEqual(t.wait_exit(), 1)
                        self.assertTrue(t.mode_restored())
                        self.assertEqual(
                            [r for r in t.screen() if r],
                            [f"{name}: needs a terminal that can place the cursor; TERM is {said}"])

    def test_an_interrupted_open_of_the_terminal_is_tried_again(self):
        self.need("strace")
        for name, (program, first_text) in PROGRAMS.items():
            with self.subTest(program=name):
                command = ("strace -o /dev/null -P /dev/tty -e trace=open,openat "
                           f"-e inject=open,openat:error=EINTR:when=1 {program}")
                with Term(command, cwd=self.dir) as t:
                    t.wait_for(first_text)
                    t.keys("C-\\")
                    self.assertEqual(t.wait_exit(), 255)
                    self.assertTrue(t.mode_restored())

    def stop_and_continue(self, t, pid, stop_signal):
        t.wait_for(lambda s: True)
        os.kill(pid, stop_signal)
        wait_until(lambda: process_state(pid) == "T", what="the program to stop")
        if stop_signal == signal.SIGTSTP:
            # Given back as it was, for the shell.
            wait_until(lambda: t.pane_mode() == t.mode_before(), what="the mode given back")
        else:
            # A SIGSTOP cannot be caught; the shell puts its own mode meanwhile.
            with open(t.pane_tty()) as tty:
                subprocess.run(["stty", "sane"], stdin=tty, check=True)
        # Whatever is drawn meanwhile is drawn over on the continue.
        with open(t.pane_tty(), "w") as tty:
            tty.write("\r\n$ jobs\r\n[1]+  Stopped\r\n$ fg\r\n")
        os.kill(pid, signal.SIGCONT)

    def test_stop_and_continue_give_the_terminal_back_and_take_it_again(self):
        for stop_signal in [signal.SIGTSTP, signal.SIGSTOP]:
            with self.subTest(signal=stop_signal.name, program="repage"):
                with Term(f"{JOB} {REPAGE}", cwd=self.dir) as t:
                    t.wait_for(rs.PROMPT.rstrip())
                    asked = t.screen()
                    self.stop_and_continue(t, int(tracee(t.pid())), stop_signal)
                    t.wait_for(lambda s: s == asked)
                    self.assertEqual(t.cursor(), (len(rs.PROMPT) + 1, rs.PROMPT_ROW))
                    t.type("y")
                    t.keys("Enter")
                    self.assertEqual(t.wait_exit(), 0)
                    self.assertEqual(t.screen(), rs.completed(1))
                    self.assertTrue(t.mode_restored())
            with self.subTest(signal=stop_signal.name, program="keyprobe"):
                with Term(f"{JOB} {KEYPROBE}", cwd=self.dir) as t:
                    t.wait_for(ks.PRESS_ANY_KEY)
                    t.keys("x")
                    t.wait_for(ks.FIRST_PROMPT)
                    running = t.screen()
                    self.stop_and_continue(t, int(tracee(t.pid())), stop_signal)
                    t.wait_for(lambda s: s == running)
                    t.keys("Right", "Right", "Right")
                    wait_until(lambda: t.cursor() == ks.run_cursor(3), what="the cursor run")
                    self.assertEqual(t.screen(), running, "keys drawn nothing")
                    t.keys("C-\\")
                    self.assertEqual(t.wait_exit(), 255)
                    self.assertTrue(t.mode_restored())

    def test_a_stop_the_kernel_drops_leaves_the_terminal_taken(self):
        # Started straight by tmux's shell, the program is in an orphaned
        # process group: the kernel drops its stop, and no continue follows.
        with Term(REPAGE, cwd=self.dir) as t:
            t.wait_for(rs.PROMPT.rstrip())
            asked = t.screen()
            pid = t.pid()
            os.kill(pid, signal.SIGTSTP)
            t.wait_for(lambda s: s == asked)
            self.assertNotEqual(process_state(pid), "T")
            t.type("y")
            t.keys("Enter")
            self.assertEqual(t.wait_exit(), 0)
            self.assertEqual(t.screen(), rs.completed(1))
            self.assertTrue(t.mode_restored())

    def test_a_signal_while_the_terminal_is_given_back_cannot_leave_it_raw(self):
        # On a taller terminal the last write of a run is the restore's (the
        # scroll region left). strace holds that write for a while; a SIGTERM
        # sent meanwhile must not cut between it and the mode's restore.
        self.need("strace")
        counted = os.path.join(self.dir, "writes")
        with Term(f"strace -f -o {counted} -e trace=write {REPAGE}", cwd=self.dir, rows=30) as t:
            t.wait_for(rs.PROMPT.rstrip())
            t.type("n")
            t.keys("Enter")
            self.assertEqual(t.wait_exit(), 1)
        with open(counted) as f:
            writes = sum(1 for line in f if " write(" in line)
        command = (f"strace -f -o /dev/null -e trace=write "
                   f"-e inject=write:delay_enter=1500000:when={writes} {REPAGE}")
        with Term(command, cwd=self.dir, rows=30) as t:
            t.wait_for(rs.PROMPT.rstrip())
            program = int(tracee(t.pid()))
            t.type("n")
            t.keys("Enter")
            t.wait_for(rs.ABORTED)
            wait_until(lambda: t.cursor() == (1, rs.PROMPT_ROW + 2), what="the last line end")
            import time
            time.sleep(0.5)  # inside the held write
            os.kill(program, signal.SIGTERM)
            status = t.wait_exit(timeout=10)
            self.assertTrue(t.mode_restored(), "terminal left raw")
            self.assertIn(status, (1, 255))

    def test_the_quit_key_does_not_throw_away_written_output(self):
        with Term(KEYPROBE, cwd=self.dir) as t:
            t.wait_for(ks.PRESS_ANY_KEY)
            with open(t.pane_tty()) as tty:
                mode = subprocess.run(["stty", "-a"], stdin=tty, capture_output=True, text=True,
                                      check=True).stdout.split()
            self.assertIn("noflsh", mode)
            self.assertIn("-echo", mode)
            t.keys("C-\\")
            self.assertEqual(t.wait_exit(), 255)


if __name__ == "__main__":
    tmuxterm.main()
