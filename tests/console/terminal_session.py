"""How both real programs take the terminal and give it back, in tmux:
a TERM without cursor addressing, an interrupted open of /dev/tty, a stop
and a continue, a start and a continue in the background of a job-control
shell, resizes, a signal during the restore itself, the quit key's flush."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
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
# Interactive shells with job control and without line editing, so that
# the terminal's mode at their prompt is the mode they were started in.
SHELLS = {
    "dash": "env -u ENV PS1='$ ' dash -i",
    "bash": "env PS1='$ ' HISTFILE= bash --norc --noprofile --noediting -i",  # no ~/.bash_history
}
SMALL = "The terminal must be at least 80x25; it is 60x20."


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
            # vt52 is in the terminfo database, with cursor addressing of its own.
            for env, said in [("env -u TERM", "TERM is not set"),
                              ("env TERM=dumb", "TERM=dumb cannot place the cursor"),
                              ("env TERM=", "TERM is not set"),
                              ("env TERM=vt52", "TERM=vt52 places the cursor otherwise")]:
                with self.subTest(program=name, env=env):
                    with Term(f"{env} {program}", cwd=self.dir) as t:
                        self.assertEqual(t.wait_exit(), 1)
                        self.assertTrue(t.mode_restored())
                        self.assertEqual(
                            [r for r in t.screen() if r],
                            [f"{name}: needs an ANSI terminal ({said})"])

    def test_the_terminfo_database_is_read_where_the_terminal_libraries_look(self):
        # Entries compiled here: xterm without cursor addressing, and xterm
        # as it is; a type no database holds is taken as able.
        self.need("tic")
        db = os.path.join(self.dir, "terminfo")
        source = os.path.join(self.dir, "entries")
        with open(source, "w") as f:
            f.write("nocup|xterm without cursor addressing,\n\tcup@, use=xterm,\n"
                    "fullterm|xterm as it is,\n\tuse=xterm,\n")
        subprocess.run(["tic", "-o", db, source], check=True, capture_output=True)
        cases = [
            (f"env TERMINFO={db} TERM=nocup", "nocup"),
            (f"env -u TERMINFO TERMINFO_DIRS=/nonexistent:{db} TERM=nocup", "nocup"),
            (f"env HOME={self.dir} TERM=nocup", None),  # not in ~/.terminfo
            (f"env TERMINFO={db} TERM=fullterm", None),
            ("env TERM=no-such-terminal-type", None),
        ]
        os.symlink(db, os.path.join(self.dir, "home-terminfo"))
        for name, (program, first_text) in PROGRAMS.items():
            for env, refused in cases:
                with self.subTest(program=name, env=env):
                    with Term(f"{env} {program}", cwd=self.dir) as t:
                        if refused:
                            self.assertEqual(t.wait_exit(), 1)
                            self.assertEqual(
                                [r for r in t.screen() if r],
                                [f"{name}: needs an ANSI terminal "
                                 f"(TERM={refused} cannot place the cursor)"])
                        else:
                            t.wait_for(first_text)
                            t.keys("C-\\")
                            self.assertEqual(t.wait_exit(), 255)
                        self.assertTrue(t.mode_restored())
        os.rename(os.path.join(self.dir, "home-terminfo"), os.path.join(self.dir, ".terminfo"))
        with Term(f"env HOME={self.dir} TERM=nocup {REPAGE}", cwd=self.dir) as t:
            self.assertEqual(t.wait_exit(), 1, "the entry in ~/.terminfo")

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

    def shell_and_program(self, shell, command, started):
        """An interactive shell in tmux running command; the program's pid
        once started(pid) holds."""
        t = Term(SHELLS[shell], cwd=self.dir)
        self.addCleanup(t.close)
        t.wait_for("$")
        self.written = os.path.join(self.dir, f"written.{shell}.{len(command)}")
        t.log_output(self.written)
        t.text(command)
        t.keys("Enter")
        shell_pid = t.pid()
        pid = int(tracee(shell_pid))
        wait_until(lambda: started(pid), what="the program to start")
        return t, pid

    def finish_in_the_foreground(self, t, pid, first_text):
        """fg: the program takes the terminal and draws its screen; the
        break key ends it and the shell has its terminal as it was."""
        t.text("fg")
        t.keys("Enter")
        t.wait_for(first_text)
        # Its screen may still show from before the stop: the mode is what says it has the terminal.
        wait_until(lambda: t.pane_mode() != t.mode_before(), what="the terminal taken in the foreground")
        t.keys("C-\\")
        wait_until(lambda: process_state(pid) is None, what="the program to end")
        wait_until(lambda: t.pane_mode() == t.mode_before(), what="the mode given back")
        # xterm's Alt mode: saved and set on each take, put back on each give-back.
        with open(self.written, "rb") as f:
            modes = re.findall(rb"\x1b\[\?1036([shr])", f.read())
        self.assertEqual(b"".join(modes), b"sh" + b"rsh" * (len(modes) // 3 - 1) + b"r")

    def test_started_in_the_background_it_waits_for_the_foreground(self):
        for shell in SHELLS:
            for name, (program, first_text) in PROGRAMS.items():
                with self.subTest(shell=shell, program=name):
                    t, pid = self.shell_and_program(shell, f"{program} &",
                                                    lambda pid: process_state(pid) == "T")
                    t.text("jobs")
                    t.keys("Enter")
                    t.wait_for("Stopped")
                    self.assertEqual(t.pane_mode(), t.mode_before(), "the shell's mode kept")
                    self.assertFalse(any(first_text in r for r in t.screen()), "drawn over the shell")
                    self.finish_in_the_foreground(t, pid, first_text)
                    t.close()

    def test_started_in_the_background_its_whole_job_stops(self):
        # The stop for the terminal is the job's, as the kernel's own would
        # be: the rest of a pipeline stops with the program, so that the
        # shell has a stopped job to bring to the foreground.
        t, pid = self.shell_and_program("bash", f"{REPAGE} | cat &",
                                        lambda pid: process_state(pid) == "T")
        shell = t.pid()
        job = subprocess.run(["pgrep", "-P", str(shell)], capture_output=True, text=True).stdout.split()
        self.assertEqual(len(job), 2, "the program and cat")
        wait_until(lambda: all(process_state(p) == "T" for p in job), what="the whole job stopped")
        t.text("jobs")
        t.keys("Enter")
        t.wait_for("Stopped")
        self.assertEqual(t.pane_mode(), t.mode_before(), "the shell's mode kept")
        self.finish_in_the_foreground(t, pid, rs.PROMPT.rstrip())

    def test_ctrl_z_is_a_key_where_it_could_stop_the_program(self):
        # Under a job-control shell, where the terminal's suspend key would
        # stop the program's job: Ctrl-Z is the character 26, a key that
        # starts the speed test.
        t, pid = self.shell_and_program("bash", KEYPROBE, lambda pid: process_state(pid) == "S")
        t.wait_for(ks.PRESS_ANY_KEY)
        t.keys("C-z")
        t.wait_for(ks.FIRST_PROMPT)
        self.assertNotEqual(process_state(pid), "T")
        t.keys("C-\\")
        wait_until(lambda: process_state(pid) is None, what="the program to end")
        wait_until(lambda: t.pane_mode() == t.mode_before(), what="the mode given back")

    def test_continued_in_the_background_it_stops_until_the_foreground(self):
        for shell in SHELLS:
            for name, (program, first_text) in PROGRAMS.items():
                with self.subTest(shell=shell, program=name):
                    t, pid = self.shell_and_program(shell, program,
                                                    lambda pid: process_state(pid) == "S")
                    t.wait_for(first_text)
                    os.kill(pid, signal.SIGTSTP)
                    wait_until(lambda: process_state(pid) == "T", what="the stop")
                    wait_until(lambda: t.pane_mode() == t.mode_before(), what="the mode given back")
                    t.text("bg")
                    t.keys("Enter")
                    # Continued, it finds itself in the background and stops again.
                    t.wait_for(lambda s: any(r.startswith("$ bg") for r in s))
                    time.sleep(0.3)
                    wait_until(lambda: process_state(pid) == "T", what="the second stop")
                    t.text("jobs")
                    t.keys("Enter")
                    t.wait_for(lambda s: any(r.startswith("$ jobs") for r in s) and
                               "Stopped" in "".join(s[[r.startswith("$ jobs") for r in s].index(True):]))
                    self.assertEqual(t.pane_mode(), t.mode_before(), "the shell's mode kept")
                    self.assertTrue(any(r.startswith("$ bg") for r in t.screen()), "drawn over the shell")
                    self.finish_in_the_foreground(t, pid, first_text)
                    t.close()

    def test_a_background_it_can_never_leave_is_refused(self):
        # An orphaned process group (its parent gone) in the background: no
        # stop can take place and no shell can bring it to the foreground.
        status = os.path.join(self.dir, "status")
        for name, (program, _) in PROGRAMS.items():
            with self.subTest(program=name):
                orphan = (
                    f"import os, time\n"
                    f"if os.fork() == 0:\n"
                    f"    os.setpgid(0, 0)\n"
                    f"    time.sleep(0.3)\n"
                    f"    pid = os.fork()\n"
                    f"    if pid == 0:\n"
                    f"        os.execv({program!r}, [{program!r}])\n"
                    f"    _, st = os.waitpid(pid, 0)\n"
                    f"    open({status!r} + '.tmp', 'w').write(str(os.waitstatus_to_exitcode(st)))\n"
                    f"    os.rename({status!r} + '.tmp', {status!r})\n")
                script = os.path.join(self.dir, "orphan.py")
                with open(script, "w") as f:
                    f.write(orphan)
                with Term(f"{sys.executable} {script}", cwd=self.dir) as t:
                    self.assertEqual(t.wait_exit(), 0)
                    wait_until(lambda: os.path.exists(status), what="the program to end")
                    with open(status) as f:
                        self.assertEqual(f.read(), "1")
                    os.unlink(status)
                    t.wait_for(f"{name}: needs to run in the foreground of its terminal")
                    self.assertEqual(t.pane_mode(), t.mode_before())

    def test_a_resize_draws_the_screen_again_or_says_it_is_too_small(self):
        # At the prompt: keys typed while the terminal is too small are the
        # prompt's, in order.
        with Term(REPAGE, cwd=self.dir) as t:
            t.wait_for(rs.PROMPT.rstrip())
            t.text("y")
            t.wait_for(rs.PROMPT + "y")
            t.resize(60, 20)
            t.wait_for(lambda s: s[0] == SMALL and not any(s[1:]))
            t.text("ex")
            t.keys("BSpace")
            t.text("s")
            time.sleep(0.3)
            self.assertEqual(t.screen()[0], SMALL)
            t.resize(100, 20)  # wide enough, not tall enough
            t.wait_for(lambda s: s[0] == SMALL.replace("60x20", "100x20") and not any(s[1:]))
            t.resize(80, 25)
            asked = rs.refused("yes")[:rs.PROMPT_ROW]
            t.wait_for(lambda s: s[:rs.PROMPT_ROW] == asked and not any(s[rs.PROMPT_ROW:]))
            self.assertEqual(t.cursor(), (len(rs.PROMPT) + 4, rs.PROMPT_ROW))
            t.keys("Enter")
            self.assertEqual(t.wait_exit(), 0)
            self.assertEqual(t.screen(), rs.completed(1, "yes"))
            self.assertTrue(t.mode_restored())

        # In a cursor run: Rights pressed meanwhile move the cursor.
        with Term(KEYPROBE, cwd=self.dir) as t:
            t.wait_for(ks.PRESS_ANY_KEY)
            t.keys("x")
            t.wait_for(ks.FIRST_PROMPT)
            running = t.screen()
            t.keys("Right", "Right", "Right")
            wait_until(lambda: t.cursor() == ks.run_cursor(3), what="the cursor run")
            t.resize(60, 20)
            t.wait_for(lambda s: s[0] == SMALL)
            t.keys("Right", "Right")
            time.sleep(0.3)
            t.resize(80, 25)
            t.wait_for(lambda s: s == running)
            wait_until(lambda: t.cursor() == ks.run_cursor(5), what="the Rights kept")
            t.keys("Enter")
            t.wait_for(ks.SECOND_PROMPT)
            t.keys("C-\\")
            self.assertEqual(t.wait_exit(), 255)
            self.assertTrue(t.mode_restored())

        # In the middle of the copy, grown taller than it was: the count goes
        # on meanwhile, and scrolling keeps to rows 1-25.
        os.unlink(os.path.join(self.dir, "NIMBO.DOC"))
        os.mkfifo(os.path.join(self.dir, "NIMBO.DOC"))
        half, more = threading.Event(), threading.Event()

        def feed():
            whole = document(66 * 20)
            with open(os.path.join(self.dir, "NIMBO.DOC"), "wb") as f:
                f.write(whole[:len(document(66 * 10))])
                f.flush()
                half.wait(20)
                f.write(whole[len(document(66 * 10)):])
                f.flush()
                more.wait(20)

        feeder = threading.Thread(target=feed)
        feeder.start()
        try:
            with Term(REPAGE, cwd=self.dir) as t:
                t.wait_for(rs.PROMPT.rstrip())
                t.type("y")
                t.keys("Enter")
                t.wait_for(rs.progress(10))
                # Seen at the next count: the copy waits for input meanwhile.
                t.resize(60, 20)
                half.set()
                t.wait_for(lambda s: s[0] == SMALL)
                time.sleep(0.5)  # ten pages more, copied and counted
                self.assertEqual(t.screen()[:20], [SMALL] + [""] * 19)
                t.resize(100, 30)
                more.set()
                self.assertEqual(t.wait_exit(), 0)
                self.assertEqual(t.screen(), rs.completed(20) + [""] * 5)
                self.assertTrue(t.mode_restored())
        finally:
            half.set()
            more.set()
            feeder.join()

    def test_ending_while_too_small_leaves_the_last_words_on_lines_of_their_own(self):
        # Shrunk below 80x25, the terminal shows only the notice (wrapped
        # where it is wider than the terminal); the program ends meanwhile.
        # Below the notice come the screen's rows as plain lines, the outcome
        # last, and the shell's prompt starts a line of its own; the status
        # and the mode are those of any end.
        empty = os.path.join(self.dir, "empty")
        os.mkdir(empty)
        model, submodel = ks.rom_bytes()
        cases = [
            # what, program, where, first text, keys before the shrink, the
            # text they bring, keys while small, status, final screen, its
            # rows above the fresh line, rows at start, size when small
            ("a copy", REPAGE, self.dir, rs.PROMPT.rstrip(), [], None, ["y", "Enter"], 0,
             rs.completed(1), 12, 25, (60, 20)),
            ("a failure", REPAGE, empty, rs.PROMPT.rstrip(), [], None, ["y", "Enter"], 1,
             rs.failed_at_open(rs.NOT_FOUND), 13, 25, (35, 12)),
            # Started taller, with a scroll region, left when it shrank.
            ("a refusal", REPAGE, self.dir, rs.PROMPT.rstrip(), [], None, ["n", "Enter"], 1,
             rs.refused("n"), 10, 30, (40, 10)),
            ("the speed test", KEYPROBE, self.dir, ks.PRESS_ANY_KEY, ["x"], ks.FIRST_PROMPT,
             ["Enter", "Enter"], 0, ks.final_screen(model, submodel), 20, 25, (60, 20)),
            ("an OS break", REPAGE, self.dir, rs.PROMPT.rstrip(), [], None,
             lambda t: os.kill(int(tracee(t.pid())), signal.SIGTERM), 255, rs.refused(), 9, 30,
             (60, 20)),
        ]
        for what, program, cwd, first_text, before, brought, small_keys, status, final, rows, \
                start_rows, size in cases:
            # A terminal of no desktop: keyprobe's word that no keyboard
            # service took the setting follows its last rows.
            with self.subTest(what), Term(SHELLS["dash"], cwd=cwd, rows=start_rows,
                                          env={"DISPLAY": "", "WAYLAND_DISPLAY": ""}) as t:
                width, height = size
                # Broken at spaces: 40 columns give "... 80x25; it" and "is 40x10.".
                notice = textwrap.wrap(f"The terminal must be at least 80x25; it is {width}x{height}.",
                                       width)
                t.wait_for("$")
                t.text(program)
                t.keys("Enter")
                t.wait_for(first_text)
                if before:
                    t.keys(*before)
                    t.wait_for(brought)
                t.resize(width, height)
                t.wait_for(lambda s: s[:len(notice)] == notice and not any(s[len(notice):]))
                if callable(small_keys):
                    small_keys(t)
                else:
                    t.keys(*small_keys)
                lines = []
                for row in final[:rows] + ([ks.NOT_CHANGED] if program == KEYPROBE else []):
                    lines += [row[i:i + width].rstrip(" ") for i in range(0, len(row), width)] or [""]
                shown = (notice + lines + ["$"])[-height:]
                t.wait_for(lambda s: s[:height] == shown + [""] * (height - len(shown)))
                self.assertEqual(t.pane_mode(), t.mode_before())
                t.text("echo $?")
                t.keys("Enter")
                said = ["$ echo $?", str(status), "$"]
                t.wait_for(lambda s: any(s[i:i + 3] == said for i in range(height)))

    def test_the_terminal_touched_from_the_background_stops_as_a_stop_does(self):
        # The program is moved to the background as it waits: a key makes
        # the kernel stop it for the read (SIGTTIN); with tostop set, a redraw
        # for a resize makes it stop it for the write (SIGTTOU). Either way
        # the terminal is given back first, and taken again after.
        stops = os.path.join(self.dir, "stops")
        for what, stop in [("read", "SIGTTIN"), ("write", "SIGTTOU")]:
            with self.subTest(what), Term(f"env FOREGROUND_JOB_STOPS={stops} {JOB} {KEYPROBE}",
                                          cwd=self.dir) as t:
                t.wait_for(ks.PRESS_ANY_KEY)
                t.keys("x")
                t.wait_for(ks.FIRST_PROMPT)
                running = t.screen()
                runner = t.pid()
                pid = int(tracee(runner))
                os.kill(runner, signal.SIGUSR1)
                wait_until(lambda: subprocess.run(
                    ["ps", "-o", "tpgid=", "-p", str(pid)], capture_output=True, text=True
                ).stdout.strip() != str(pid), what="the program in the background")
                if what == "read":
                    t.keys("Right")
                else:
                    with open(t.pane_tty()) as tty:
                        subprocess.run(["stty", "tostop"], stdin=tty, check=True)
                    os.kill(pid, signal.SIGWINCH)
                wait_until(lambda: process_state(pid) == "T", what="the stop")
                def recorded():
                    try:
                        with open(stops) as f:
                            return f.read().endswith("\n")  # the runner's whole line
                    except FileNotFoundError:
                        return False
                wait_until(recorded, what="the stop's signal")
                with open(stops) as f:
                    self.assertEqual(f.read(), stop + "\n")
                os.unlink(stops)
                if what == "write":  # the one flag the test set
                    with open(t.pane_tty()) as tty:
                        subprocess.run(["stty", "-tostop"], stdin=tty, check=True)
                self.assertEqual(t.pane_mode(), t.mode_before(), "the terminal given back")
                os.kill(runner, signal.SIGUSR2)
                t.wait_for(lambda s: s == running)
                t.keys("Right")
                wait_until(lambda: t.cursor() == ks.run_cursor(2 if what == "read" else 1),
                           what="the cursor run")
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
