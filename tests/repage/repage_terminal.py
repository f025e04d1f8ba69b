"""The real repage in a real 80x25 terminal (tmux), each run in its own
temporary directory: screens, exit status, files left, terminal mode."""

import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import repage_screens as S  # noqa: E402
from repage_model import document, repaged  # noqa: E402
import tmuxterm  # noqa: E402
from tmuxterm import Term, skip_or_fail  # noqa: E402

REPAGE = os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), "repage"))


def program_pid(t):
    """repage's pid: the shell's child, or a child of a shell in between."""
    pid = t.pid()
    for _ in range(3):
        with open(f"/proc/{pid}/comm") as f:
            if f.read().strip() == "repage":
                return pid
        pid = int(subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True,
                                 check=True).stdout.split()[0])
    raise AssertionError("repage not found")


class Repage(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="repage.")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_repage(self, answer="y", timeout=10.0, command=REPAGE):
        """Answers the prompt; returns (status, screen, terminal mode restored)."""
        with Term(command, cwd=self.dir) as t:
            t.wait_for(S.PROMPT.rstrip())
            if answer:
                t.type(answer)
            t.keys("Enter")
            status = t.wait_exit(timeout)
            return status, t.screen(), t.mode_restored()

    def check(self, answer, status, screen):
        got_status, got_screen, restored = self.run_repage(answer)
        self.assertEqual(got_screen, screen)
        self.assertEqual(got_status, status)
        self.assertTrue(restored, "terminal mode not restored")

    def test_refused(self):
        doc = document(100)
        self.write("NIMBO.DOC", doc)
        for answer in ["", "n", " yes"]:
            with self.subTest(answer=answer):
                self.check(answer, 1, S.refused(answer))
                self.assertEqual(sorted(os.listdir(self.dir)), ["NIMBO.DOC"])
                self.assertEqual(self.read("NIMBO.DOC"), doc)

    def test_forty_two_pages(self):
        doc = document(2772, width=72)
        self.write("NIMBO.DOC", doc)
        self.check("yes", 0, S.completed(42, "yes"))
        self.assertEqual(S.completed(42)[10], "Pages processed: 42 of 42" + S.DONE)
        out = self.read("NIMBO.60")
        self.assertEqual(out, repaged(doc))
        self.assertEqual(out.count(b"\r\n"), 2520)
        self.assertEqual(self.read("NIMBO.DOC"), doc)

    def test_lone_line_feeds_end_lines(self):
        doc = document(70, end=b"\n")
        self.write("NIMBO.DOC", doc)
        self.check("Y", 0, S.completed(1, "Y"))
        self.assertEqual(self.read("NIMBO.60"), repaged(doc))
        self.assertEqual(self.read("NIMBO.60").count(b"\r\n"), 61)

    def test_missing_document_keeps_an_earlier_output(self):
        old = b"an earlier NIMBO.60\r\n" * 10
        self.write("NIMBO.60", old)
        before = os.stat(self.path("NIMBO.60"))
        self.check("y", 1, S.failed_at_open(S.NOT_FOUND))
        after = os.stat(self.path("NIMBO.60"))
        self.assertEqual(self.read("NIMBO.60"), old)
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns))

    def test_output_a_directory(self):
        self.write("NIMBO.DOC", document(100))
        os.mkdir(self.path("NIMBO.60"))
        self.check("y", 1, S.failed_at_open(S.CREATE_FAILED))
        self.assertTrue(os.path.isdir(self.path("NIMBO.60")))

    def test_disk_full_found_by_a_write_or_by_the_close(self):
        # NIMBO.60 is the full device itself (a device node of /dev/full in
        # the directory: a symbolic link is never followed).
        if os.geteuid() != 0:
            skip_or_fail(self, "making a device node needs root")
        # 17 lines written (over 128 characters): the first block fails;
        # 2 lines (under 128): only the close writes, and fails.
        for lines, screen in [
            (20, S.failed_in_copy(S.WRITE_FAILED, 0, disk_full=True)),
            (5, S.failed_at_close(S.CLOSE_60_FAILED, 0, disk_full=True)),
        ]:
            with self.subTest(lines=lines):
                doc = document(lines)
                self.write("NIMBO.DOC", doc)
                full = os.stat("/dev/full")
                os.mknod(self.path("NIMBO.60"), full.st_mode, full.st_rdev)
                self.check("y", 1, screen)
                self.assertFalse(os.path.lexists(self.path("NIMBO.60")))
                self.assertEqual(self.read("NIMBO.DOC"), doc)

    def test_a_file_size_limit_is_a_full_disk(self):
        # Past the limit a write is refused (SIGXFSZ must not end the run):
        # the first page's lines of 22 bytes pass 1000 bytes in its 46th line.
        doc = document(200)
        self.write("NIMBO.DOC", doc)
        status, screen, restored = self.run_repage(command=f"prlimit --fsize=1000 {REPAGE}")
        self.assertEqual(screen, S.failed_in_copy(S.WRITE_FAILED, 0, disk_full=True))
        self.assertEqual(status, 1)
        self.assertTrue(restored)
        self.assertFalse(os.path.lexists(self.path("NIMBO.60")))
        self.assertEqual(self.read("NIMBO.DOC"), doc)

    def test_a_nimbo60_that_is_not_ours_to_write_stays(self):
        # Each is a create failure that leaves every name and every byte as
        # it was: the source through a link, a link's target elsewhere, a
        # write-protected file, a pipe nobody reads.
        elsewhere = tempfile.mkdtemp(prefix="repage-elsewhere.")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        target = os.path.join(elsewhere, "precious")
        old = b"an earlier NIMBO.60\r\n"

        def protected():
            self.write("NIMBO.60", old)
            os.chmod(self.path("NIMBO.60"), 0o444)

        cases = [
            ("a symbolic link to NIMBO.DOC", lambda: os.symlink("NIMBO.DOC", self.path("NIMBO.60"))),
            ("a hard link to NIMBO.DOC", lambda: os.link(self.path("NIMBO.DOC"), self.path("NIMBO.60"))),
            ("a symbolic link elsewhere", lambda: os.symlink(target, self.path("NIMBO.60"))),
            ("a dangling symbolic link elsewhere",
             lambda: os.symlink(target + ".new", self.path("NIMBO.60"))),
            ("write-protected", protected),
            ("a pipe nobody reads", lambda: os.mkfifo(self.path("NIMBO.60"))),
        ]
        # As root, the write protection must hold too: without the capability
        # to override it, as for any other owner.
        command = REPAGE
        if os.geteuid() == 0:
            command = f"setpriv --bounding-set=-dac_override,-dac_read_search,-fowner {REPAGE}"
        for what, make in cases:
            with self.subTest(what):
                for name in os.listdir(self.dir):
                    os.chmod(self.path(name), 0o644) if not os.path.islink(self.path(name)) else None
                    os.unlink(self.path(name))
                with open(target, "wb") as f:
                    f.write(b"precious\r\n")
                doc = document(200)
                self.write("NIMBO.DOC", doc)
                make()
                before = os.lstat(self.path("NIMBO.60"))
                link = os.readlink(self.path("NIMBO.60")) if os.path.islink(self.path("NIMBO.60")) else None
                status, screen, restored = self.run_repage(command=command)
                self.assertEqual(screen, S.failed_at_open(S.CREATE_FAILED))
                self.assertEqual(status, 1)
                self.assertTrue(restored)
                self.assertEqual(self.read("NIMBO.DOC"), doc)
                after = os.lstat(self.path("NIMBO.60"))
                self.assertEqual((after.st_ino, after.st_mode, after.st_size, after.st_mtime_ns),
                                 (before.st_ino, before.st_mode, before.st_size, before.st_mtime_ns))
                if link is not None:
                    self.assertEqual(os.readlink(self.path("NIMBO.60")), link)
                if what == "write-protected":
                    self.assertEqual(self.read("NIMBO.60"), old)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"precious\r\n")
                self.assertEqual(sorted(os.listdir(elsewhere)), ["precious"])

    def test_a_nimbo60_it_could_not_remove_or_must_not_write_stays(self):
        # A NIMBO.60 that a failure or a break could not delete again, one
        # without any write permission (root included), one with a second
        # name: each a create failure that leaves every byte and inode as it
        # was. Run as root with every capability where the case says so, as
        # an ordinary user otherwise.
        root = os.geteuid() == 0
        nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups "
        elsewhere = tempfile.mkdtemp(prefix="repage-elsewhere.")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        third = os.path.join(elsewhere, "third")
        old = b"an earlier NIMBO.60\r\n" * 50
        mounted = []

        def write_to(path):
            with open(path, "wb") as f:
                f.write(old)

        def bind(source):
            write_to(source)
            self.write("NIMBO.60", b"under the mount\r\n")
            if subprocess.run(["mount", "--bind", source, self.path("NIMBO.60")],
                              capture_output=True).returncode != 0:
                skip_or_fail(self, "bind mounts need CAP_SYS_ADMIN")
            mounted.append(self.path("NIMBO.60"))

        def shm_file():
            if not os.path.isdir("/dev/shm"):
                skip_or_fail(self, "no /dev/shm")
            d = tempfile.mkdtemp(prefix="repage-shm.", dir="/dev/shm")
            self.addCleanup(shutil.rmtree, d, True)
            return os.path.join(d, "mounted")

        def identity(st):
            return (st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_nlink, st.st_size,
                    st.st_mtime_ns, st.st_ctime_ns)

        # (what, needs root, run as an ordinary user, make it)
        cases = [
            ("a directory that forbids deleting (0555)", False, True,
             lambda: (self.write("NIMBO.60", old), os.chmod(self.path("NIMBO.60"), 0o666),
                      os.chmod(self.dir, 0o555))),
            ("a sticky directory and a NIMBO.60 of someone else's", True, True,
             lambda: (self.write("NIMBO.60", old), os.chmod(self.path("NIMBO.60"), 0o666),
                      os.chmod(self.dir, 0o1777))),
            ("a bind mount from another file system", True, False, lambda: bind(shm_file())),
            ("a bind mount from the same file system", True, False,
             lambda: bind(os.path.join(elsewhere, "mounted"))),
            ("write-protected, written by root", True, False,
             lambda: (self.write("NIMBO.60", old), os.chmod(self.path("NIMBO.60"), 0o444))),
            ("a hard link to a third file", False, False,
             lambda: (write_to(third), os.link(third, self.path("NIMBO.60")))),
        ]
        for what, needs_root, as_user, make in cases:
            with self.subTest(what):
                if needs_root and not root:
                    skip_or_fail(self, "needs root")
                os.chmod(self.dir, 0o755)
                for name in os.listdir(self.dir):
                    os.unlink(self.path(name))
                for name in os.listdir(elsewhere):
                    os.unlink(os.path.join(elsewhere, name))
                doc = document(200)
                self.write("NIMBO.DOC", doc)
                try:
                    make()
                    names = sorted(os.listdir(self.dir))
                    before = os.lstat(self.path("NIMBO.60"))
                    got = self.read("NIMBO.60")
                    command = (nobody if as_user and root else "") + REPAGE
                    status, screen, restored = self.run_repage(command=command)
                    self.assertEqual(screen, S.failed_at_open(S.CREATE_FAILED))
                    self.assertEqual(status, 1)
                    self.assertTrue(restored)
                    self.assertEqual(sorted(os.listdir(self.dir)), names)
                    after = os.lstat(self.path("NIMBO.60"))
                    self.assertEqual(identity(after), identity(before))
                    self.assertEqual(self.read("NIMBO.60"), got)
                    self.assertEqual(self.read("NIMBO.DOC"), doc)
                    if os.path.exists(third):
                        with open(third, "rb") as f:
                            self.assertEqual(f.read(), old)
                finally:
                    while mounted:
                        subprocess.run(["umount", mounted.pop()], check=True)
                    os.chmod(self.dir, 0o755)

    def test_a_second_ctrl_break_ends_a_run_that_never_ends(self):
        # A pipe without a writer waits in its open for ever, a link to
        # /dev/zero reads for ever: the first Ctrl-Break is only recorded,
        # the second ends the run at once, as an OS break.
        for what in ["a pipe without a writer", "a link to /dev/zero"]:
            with self.subTest(what):
                for name in os.listdir(self.dir):
                    os.unlink(self.path(name))
                if what.startswith("a pipe"):
                    os.mkfifo(self.path("NIMBO.DOC"))
                else:
                    os.symlink("/dev/zero", self.path("NIMBO.DOC"))
                with Term(REPAGE, cwd=self.dir) as t:
                    t.wait_for(S.PROMPT.rstrip())
                    t.type("y")
                    t.keys("Enter")
                    if what.startswith("a link"):
                        t.wait_for("Pages processed:")
                    else:
                        time.sleep(0.2)
                    t.keys("C-\\")
                    time.sleep(0.3)
                    self.assertIsNotNone(t.pid(), "one Ctrl-Break is only recorded")
                    t.keys("C-\\")
                    self.assertEqual(t.wait_exit(), 255)
                    self.assertTrue(t.mode_restored())
                    self.assertFalse(os.path.lexists(self.path("NIMBO.60")))
                    # The shell's prompt goes below what was written.
                    row = 12 if what.startswith("a link") else 11
                    self.assertEqual(t.cursor(), (1, row))

    def test_input_whose_reads_fail(self):
        # Opens, but every read is EIO. The first read is the end-of-file
        # test's read-ahead at the head of the copy: the copy ends as at the
        # end of the input, and the close's check reports the code.
        os.symlink("/proc/self/mem", self.path("NIMBO.DOC"))
        self.check("y", 1, S.failed_in_copy(S.CLOSE_DOC_FAILED, 0))
        self.assertFalse(os.path.lexists(self.path("NIMBO.60")))

    def test_ctrl_break_at_the_prompt(self):
        self.write("NIMBO.DOC", document(100))
        with Term(REPAGE, cwd=self.dir) as t:
            t.wait_for(S.PROMPT.rstrip())
            t.type("ye")
            t.keys("C-\\")
            self.assertEqual(t.wait_exit(), 255)
            self.assertEqual(t.row(9), S.PROMPT + "ye^C")
            self.assertTrue(t.mode_restored())
        self.assertFalse(os.path.lexists(self.path("NIMBO.60")))

    def run_until_mid_copy(self, command, act, check):
        """NIMBO.DOC is a pipe: ten pages go in, then the copy waits for
        more while NIMBO.60 is half written; then act(pid of repage), and
        check(term, status) once the shell has its status."""
        os.mkfifo(self.path("NIMBO.DOC"))
        feeder_done = threading.Event()

        def feed():
            try:
                with open(self.path("NIMBO.DOC"), "wb") as f:
                    f.write(document(660))
                    f.flush()
                    feeder_done.wait(20)
            except BrokenPipeError:
                pass

        feeder = threading.Thread(target=feed)
        feeder.start()
        try:
            with Term(command, cwd=self.dir) as t:
                t.wait_for(S.PROMPT.rstrip())
                t.type("y")
                t.keys("Enter")
                t.wait_for("Pages processed: 10 of 42")
                self.assertGreater(os.path.getsize(self.path("NIMBO.60")), 0)
                act(program_pid(t))
                check(t, t.wait_exit())
        finally:
            feeder_done.set()
            feeder.join()
            os.unlink(self.path("NIMBO.DOC"))

    # Under the tests' sh (dash) and under bash in between.
    PARENTS = {"dash": "{}", "bash": "bash -c '{}; exit $?'"}

    def test_os_break_in_the_middle_of_the_copy(self):
        # Every signal that would end the program, real-time ones too.
        signals = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGUSR1, signal.SIGUSR2,
                   signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO, signal.SIGPWR,
                   signal.SIGSYS, signal.SIGSTKFLT, signal.SIGXCPU, signal.SIGRTMIN,
                   signal.SIGRTMAX]
        for parent, shape in self.PARENTS.items():
            for sig in signals:
                def check(t, status):
                    self.assertEqual(status, 255)
                    self.assertTrue(t.mode_restored(), "terminal mode not restored")
                    self.assertFalse(os.path.lexists(self.path("NIMBO.60")))
                    # The shell's prompt goes below the count, not onto it.
                    self.assertEqual(t.cursor(), (1, 12))

                with self.subTest(signal=sig.name, parent=parent):
                    self.run_until_mid_copy(shape.format(REPAGE), lambda pid: os.kill(pid, sig),
                                            check)

    def test_a_crash_in_the_middle_of_the_copy(self):
        # The terminal and NIMBO.60 are put right, then the signal's own
        # action ends the program, with a core where the system writes one.
        with open("/proc/sys/kernel/core_pattern") as f:
            pattern = f.read().strip()
        cores_here = (pattern.startswith("core") and "/" not in pattern and "%" not in pattern
                      and resource.getrlimit(resource.RLIMIT_CORE)[1] != 0)
        for parent, shape in self.PARENTS.items():
            for sig in [signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL,
                        signal.SIGABRT, signal.SIGTRAP]:
                def check(t, status):
                    self.assertEqual(status, 128 + sig)
                    self.assertTrue(t.mode_restored(), "terminal mode not restored")

                with self.subTest(signal=sig.name, parent=parent):
                    command = shape.format(f"ulimit -c unlimited; {REPAGE}")
                    self.run_until_mid_copy(command, lambda pid: os.kill(pid, sig), check)
                    self.assertFalse(os.path.lexists(self.path("NIMBO.60")))
                    cores = [n for n in os.listdir(self.dir) if n.startswith("core")]
                    if cores_here:
                        self.assertTrue(cores, "no core written")
                    for name in cores:
                        os.unlink(self.path(name))

if __name__ == "__main__":
    tmuxterm.main()
