"""KDE's kcminputrc, written by the repeat driver against a real dbus-daemon
with a fake owner of KWin's name: every way the file can be one not to
write (a read that fails or comes up short, a link to someone else's file,
a FIFO, a read-only file, one too large) leaves every byte as it was, and
a break at any system call of the rewrite leaves no lock file, no copy and
the file either as it was or as it is meant to be."""

import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402
from repeat_order import Bus, Server  # noqa: E402
import tmuxterm  # noqa: E402
from tmuxterm import skip_or_fail  # noqa: E402

BUILD = os.path.abspath(os.environ.get("BUILD_DIR", "build"))
DRIVER = os.path.join(BUILD, "repeat_driver")
SHIM = os.path.join(BUILD, "libread_fault_shim.so")

# A file as KDE leaves it, with groups before and after Keyboard.
BEFORE = ("[$Version]\nupdate_info=kcminputrc_repeat.upd:kcminputrc_migrate_repeat_value\n\n"
          "[Keyboard]\nNumLock=2\nRepeatDelay=250\n\n"
          "[Libinput][1133][16495][Logitech MX]\nPointerAcceleration=0.400\n\n"
          "[Mouse]\ncursorTheme=breeze_cursors\n")
AFTER = BEFORE.replace("RepeatDelay=250\n", "RepeatDelay=500\nKeyRepeat=repeat\nRepeatRate=30\n")
NOBODY = 65534


class KdeFileRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ds.require("dbus-daemon", ds.DEBIAN_PYTHON, "strace")
        cls.top = tempfile.mkdtemp(prefix="kde-file-rules.")
        os.chmod(cls.top, 0o755)
        cls.bus = Bus(cls.top, ["org.kde.KWin"])
        # A compositor's socket that takes every connection (one that takes
        # none fills its backlog after a few runs).
        cls.wayland = Server(os.path.join(cls.top, "wayland-1"), lambda r: b"", lambda c: "")

    @classmethod
    def tearDownClass(cls):
        cls.wayland.close()
        cls.bus.close()
        shutil.rmtree(cls.top, ignore_errors=True)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="home.", dir=self.top)
        self.config = os.path.join(self.home, ".config")
        os.mkdir(self.config)
        self.rc = os.path.join(self.config, "kcminputrc")

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def env(self, **extra):
        # No kwriteconfig on this PATH: the program's own writer.
        return {"PATH": "/nonexistent", "HOME": self.home, "XDG_RUNTIME_DIR": self.top,
                "WAYLAND_DISPLAY": "wayland-1", "DBUS_SESSION_BUS_ADDRESS": self.bus.address, **extra}

    def drive(self, env=None, prefix=(), timeout=10, cwd=None):
        r = subprocess.run([*prefix, DRIVER, "1", "0"], env=env or self.env(), capture_output=True,
                           text=True, timeout=timeout, stdin=subprocess.DEVNULL, cwd=cwd)
        return r

    def service(self, env=None):
        r = self.drive(env)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.split()[0]

    def write(self, path, text, mode=0o600):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)

    def read(self, path=None):
        with open(path or self.rc) as f:
            return f.read()

    def leftovers(self, directory=None):
        return sorted(n for n in os.listdir(directory or self.config) if n != "kcminputrc")

    def assertLeft(self, path, text, inode):
        self.assertEqual(self.read(path), text)
        self.assertEqual(os.lstat(path).st_ino, inode, "the same file, not a copy")

    def test_the_file_is_written_when_nothing_stands_against_it(self):
        self.write(self.rc, BEFORE, 0o640)
        self.assertEqual(self.service(), "kde")
        self.assertEqual(self.read(), AFTER)
        self.assertEqual(stat.S_IMODE(os.stat(self.rc).st_mode), 0o640)
        self.assertEqual(self.leftovers(), [])

    def test_a_read_that_fails_or_comes_up_short_keeps_every_byte(self):
        for fault in ("EIO", "ENOSPC", "EACCES", "EAGAIN", "EIO-at-end", "short"):
            with self.subTest(fault):
                self.write(self.rc, BEFORE)
                inode = os.stat(self.rc).st_ino
                service = self.service(self.env(LD_PRELOAD=SHIM, FAULT_FILE="kcminputrc", FAULT_READ=fault))
                self.assertEqual(service, "none")
                self.assertLeft(self.rc, BEFORE, inode)
                self.assertEqual(self.leftovers(), [])

    def test_kconfig_rules(self):
        # (the user's file, the system's, what the service says, the user's file afterwards)
        keys = "KeyRepeat=repeat\nRepeatDelay=500\nRepeatRate=30\n"
        cases = [
            ("[Keyboard][Layout]\nUse=true\n", None, "kde", "[Keyboard][Layout]\nUse=true\n\n[Keyboard]\n" + keys),
            ("[Keyboard] \nRepeatRate=1\n", None, "kde", "[Keyboard] \nRepeatRate=30\nKeyRepeat=repeat\nRepeatDelay=500\n"),
            ("[$i]\n[Keyboard]\nRepeatRate=1\n", None, "none", None),
            (" [$i] \n[Mouse]\nX=1\n", None, "none", None),
            ("[Keyboard]\nRepeatRate=1\n", "[$i]\n", "none", None),
            ("[Keyboard]\nRepeatRate=1\n", "[Keyboard][$i]\nRepeatRate=25\n", "none", None),
            ("[Keyboard]\nRepeatRate=1\n", "[Keyboard]\nRepeatDelay[$i]=600\n", "none", None),
            ("[Keyboard]\nRepeatRate=1\n", "[Keyboard][Layout][$i]\nUse=true\n", "kde",
             "[Keyboard]\nRepeatRate=30\nKeyRepeat=repeat\nRepeatDelay=500\n"),
        ]
        system = os.path.join(self.home, "xdg")
        os.mkdir(system)
        for text, system_text, service, expected in cases:
            with self.subTest(text=text, system=system_text):
                self.write(self.rc, text)
                if system_text is not None:
                    self.write(os.path.join(system, "kcminputrc"), system_text, 0o644)
                self.assertEqual(self.service(self.env(XDG_CONFIG_DIRS=system)), service)
                self.assertEqual(self.read(), expected or text)
                if system_text is not None:
                    os.unlink(os.path.join(system, "kcminputrc"))

    def test_files_not_to_write_stay_as_they_are(self):
        big = "[General]\n" + "x" * (1 << 20) + "\n[Keyboard]\nRepeatRate=25\n"
        for name, text, mode in (("read-only", BEFORE, 0o444), ("read-only by its owner", BEFORE, 0o044),
                                 ("larger than the program holds", big, 0o600)):
            with self.subTest(name):
                self.write(self.rc, text, mode)
                try:
                    inode = os.stat(self.rc).st_ino
                    self.assertEqual(self.service(), "none")
                    self.assertEqual(stat.S_IMODE(os.stat(self.rc).st_mode), mode)
                    # Its owner may not read it (only root may): it reads it with
                    # its mode opened after the run.
                    os.chmod(self.rc, 0o600)
                    self.assertLeft(self.rc, text, inode)
                finally:
                    os.unlink(self.rc)

    def test_a_file_with_a_second_name_is_left_as_it_is(self):
        # Replaced by a rename, the other name would keep the old content.
        other = os.path.join(self.home, "kcminputrc.mine")
        writers = [("own writer", self.env())]
        kwriteconfig = shutil.which("kwriteconfig6") or shutil.which("kwriteconfig5")
        if kwriteconfig is not None:
            writers.append(("kwriteconfig", self.env(PATH=os.path.dirname(kwriteconfig))))
        for name, env in writers:
            with self.subTest(name):
                self.write(self.rc, BEFORE)
                os.link(self.rc, other)
                inode = os.stat(self.rc).st_ino
                self.assertEqual(self.service(env), "none")
                self.assertLeft(self.rc, BEFORE, inode)
                self.assertLeft(other, BEFORE, inode)
                self.assertEqual(os.stat(self.rc).st_nlink, 2)
                self.assertEqual(self.leftovers(), [])
                os.unlink(other)

    def test_a_relative_config_home_is_not_the_working_directory(self):
        # XDG_CONFIG_HOME must be absolute: a relative one is ignored, ~/.config used.
        work = os.path.join(self.home, "work")
        os.makedirs(os.path.join(work, "rel"))
        decoy = os.path.join(work, "rel", "kcminputrc")
        self.write(decoy, BEFORE)
        self.write(self.rc, BEFORE)
        r = self.drive(self.env(XDG_CONFIG_HOME="rel"), cwd=work)
        self.assertEqual(r.stdout.split()[0], "kde", r.stderr)
        self.assertEqual(self.read(), AFTER)
        self.assertEqual(self.read(decoy), BEFORE)
        self.assertEqual(sorted(os.listdir(os.path.join(work, "rel"))), ["kcminputrc"])

    def test_the_copy_is_on_disk_before_it_is_renamed_over_the_file(self):
        log = os.path.join(self.home, "strace.log")
        self.write(self.rc, BEFORE)
        r = self.drive(prefix=(shutil.which("strace"), "-qq", "-o", log, "-e",
                               "trace=openat,fsync,rename,renameat,renameat2"))
        self.assertEqual(r.stdout.split()[0], "kde", r.stderr)
        self.assertEqual(self.read(), AFTER)
        with open(log) as f:
            calls = f.read().splitlines()
        copy_fd, synced = None, False
        for call in calls:
            made = re.match(r'openat\(\d+, "(kcminputrc\.keyprobe-[^"]+)", [^)]*O_CREAT[^)]*\) = (\d+)', call)
            if made:
                copy, copy_fd = made.group(1), made.group(2)
            if copy_fd is not None and call.startswith(f"fsync({copy_fd})") and call.endswith("= 0"):
                synced = True
            if re.match(r'rename', call) and copy_fd is not None and copy in call:
                self.assertTrue(synced, "\n".join(calls))
                return
        self.fail("no copy renamed over the file:\n" + "\n".join(calls))

    def test_a_file_changed_while_it_is_read_is_left_to_its_other_writer(self):
        # The same size and the same second: only the nanoseconds tell.
        self.write(self.rc, BEFORE)
        # No system kcminputrc read first (the shim changes the first file of the name).
        service = self.service(self.env(LD_PRELOAD=SHIM, FAULT_FILE="kcminputrc", FAULT_READ="changed",
                                        XDG_CONFIG_DIRS=os.path.join(self.home, "none")))
        self.assertEqual(service, "none")
        self.assertEqual(self.read(), "#" + BEFORE[1:])
        self.assertEqual(self.leftovers(), [])

    def test_a_file_given_a_second_name_while_it_is_read_is_left_as_it_is(self):
        self.write(self.rc, BEFORE)
        service = self.service(self.env(LD_PRELOAD=SHIM, FAULT_FILE="kcminputrc", FAULT_READ="linked",
                                        XDG_CONFIG_DIRS=os.path.join(self.home, "none")))
        self.assertEqual(service, "none")
        self.assertEqual((self.read(), os.stat(self.rc).st_nlink), (BEFORE, 2))
        self.assertEqual(self.leftovers(), ["kcminputrc.other"])

    def test_a_copy_left_by_a_killed_writer_goes_with_the_next_rewrite(self):
        # SIGKILL when the copy is written: the copy stays, named as its writer's.
        self.write(self.rc, BEFORE)
        r = self.drive(prefix=(shutil.which("strace"), "-qq", "-o", "/dev/null", "-e",
                               "inject=fsync:signal=KILL:when=1"))
        self.assertEqual(r.returncode, -9, r.stderr)
        host = "".join(c for c in socket.gethostname() if c.isascii() and (c.isalnum() or c == "-"))[:32]
        left = [n for n in self.leftovers() if n != "kcminputrc.lock"]
        self.assertEqual(len(left), 1, self.leftovers())
        self.assertRegex(left[0], rf"^kcminputrc\.keyprobe-\d+-{re.escape(host)}\.\w{{6}}$")
        # Others' copies stay: one of a live writer, one of another host, one named otherwise.
        elsewhere = ("y" if host.startswith("x") else "x") + host[1:]  # as long as ours
        keep = [f"kcminputrc.keyprobe-{os.getpid()}-{host}.abcdef",
                f"kcminputrc.keyprobe-{left[0].split('-')[1]}-{elsewhere}.abcdef", "kcminputrc.Xy12ab"]
        for name in keep:
            self.write(os.path.join(self.config, name), "x")
        self.assertEqual(self.service(), "kde")
        self.assertEqual(self.read(), AFTER)
        self.assertEqual(self.leftovers(), sorted(keep))

    def test_a_fifo_is_not_opened_for_good(self):
        fifo = os.path.join(self.home, "fifo")
        os.mkfifo(fifo)
        for name in ("a FIFO", "a link to a FIFO"):
            with self.subTest(name):
                if name == "a FIFO":
                    os.mkfifo(self.rc)
                else:
                    os.symlink(fifo, self.rc)
                start = time.monotonic()
                r = self.drive(timeout=5)
                ms = (time.monotonic() - start) * 1000
                print(f"{name}: {r.stdout.strip()} ({ms:.0f} ms with the process start)", file=sys.stderr)
                self.assertEqual(r.stdout.split()[0], "none")
                self.assertTrue(stat.S_ISFIFO(os.stat(self.rc).st_mode))
                self.assertEqual(self.leftovers(), [], "no lock file left")
                os.unlink(self.rc)

    def test_root_writes_nothing_through_a_link_not_its_own(self):
        if os.geteuid() != 0:
            skip_or_fail(self, "needs root")
        # Someone else's configuration directory, and a link there to a
        # file of root's; and a link of root's own to a file outside its home.
        secret = os.path.join(self.top, "shadow-copy")
        self.write(secret, "root:$y$j9T$secret:19000:0:99999:7:::\n", 0o640)
        inode = os.stat(secret).st_ino
        os.chown(self.home, NOBODY, NOBODY)
        os.chown(self.config, NOBODY, NOBODY)
        os.symlink(secret, self.rc)
        os.lchown(self.rc, NOBODY, NOBODY)
        self.assertEqual(self.service(), "none")
        self.assertLeft(secret, "root:$y$j9T$secret:19000:0:99999:7:::\n", inode)
        self.assertEqual(self.leftovers(), [])
        # The directory itself a link of the other user's, to root's /etc.
        os.unlink(self.rc)
        etc = tempfile.mkdtemp(prefix="etc.", dir=self.top)
        self.write(os.path.join(etc, "kcminputrc"), BEFORE)
        os.rmdir(self.config)
        os.symlink(etc, self.config)
        os.lchown(self.config, NOBODY, NOBODY)
        self.assertEqual(self.service(), "none")
        self.assertEqual(self.read(os.path.join(etc, "kcminputrc")), BEFORE)
        self.assertEqual(self.leftovers(etc), [])
        # Root's own link, its own directory, but a target outside its home.
        os.unlink(self.config)
        os.chown(self.home, 0, 0)
        os.mkdir(self.config)
        os.symlink(secret, self.rc)
        self.assertEqual(self.service(), "none")
        self.assertLeft(secret, "root:$y$j9T$secret:19000:0:99999:7:::\n", inode)

    def test_a_lock_of_a_live_process_is_kept_one_of_a_dead_one_taken_over(self):
        host = socket.gethostname()
        dead = subprocess.Popen(["true"])
        dead.wait()
        for name, pid, service in (("live", os.getpid(), "none"), ("dead", dead.pid, "kde")):
            with self.subTest(name):
                self.write(self.rc, BEFORE)
                lock = self.rc + ".lock"
                self.write(lock, f"{pid}\nkwin_wayland\n{host}\n", 0o644)
                self.assertEqual(self.service(), service)
                self.assertEqual(self.read(), BEFORE if service == "none" else AFTER)
                self.assertEqual(os.path.exists(lock), service == "none", "a held lock stays, a stale one goes")
                if os.path.exists(lock):
                    os.unlink(lock)

    def test_a_lock_of_another_users_live_process_is_kept(self):
        # Another user's process cannot be signalled (EPERM): alive, its lock
        # held. The driver in a user namespace of its own, where even root is
        # refused another user's process; the lock's holder a process of a user
        # other than the one running the test.
        if subprocess.run(["unshare", "--user", "--map-root-user", "true"]).returncode != 0:
            skip_or_fail(self, "no user namespaces here (unshare --user)")
        holder = None
        if os.geteuid() == 0:
            holder = subprocess.Popen(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                                       "sleep", "30"])
            self.addCleanup(lambda: (holder.kill(), holder.wait()))
            pid = holder.pid
            # Root's until setpriv has given its user up.
            deadline = time.monotonic() + 5
            while os.stat(f"/proc/{pid}").st_uid != NOBODY:
                self.assertLess(time.monotonic(), deadline, "the lock's holder never became another user's")
                time.sleep(0.005)
        else:
            pid = 1
        self.write(self.rc, BEFORE)
        lock = self.rc + ".lock"
        self.write(lock, f"{pid}\nkwin_wayland\n{socket.gethostname()}\n", 0o644)
        r = self.drive(prefix=(shutil.which("unshare"), "--user", "--map-root-user"))
        self.assertEqual(r.stdout.split()[0], "none", r.stderr)
        self.assertEqual(self.read(), BEFORE)
        self.assertTrue(os.path.exists(lock), "the held lock stays")

    def test_root_leaves_its_own_file_in_someone_elses_directory(self):
        if os.geteuid() != 0:
            skip_or_fail(self, "needs root")
        self.write(self.rc, BEFORE)
        os.chown(self.home, NOBODY, NOBODY)
        os.chown(self.config, NOBODY, NOBODY)
        inode = os.stat(self.rc).st_ino
        self.assertEqual(self.service(), "none")
        self.assertLeft(self.rc, BEFORE, inode)

    def test_root_leaves_a_file_of_someone_else_in_its_own_directory(self):
        if os.geteuid() != 0:
            skip_or_fail(self, "needs root")
        self.write(self.rc, BEFORE)
        os.chown(self.rc, NOBODY, NOBODY)
        inode = os.stat(self.rc).st_ino
        self.assertEqual(self.service(), "none")
        self.assertLeft(self.rc, BEFORE, inode)
        self.assertEqual(os.stat(self.rc).st_uid, NOBODY)

    def test_kwriteconfig_is_given_only_a_file_to_write(self):
        # KDE's own writer follows links and opens FIFOs: the same checks come first.
        if shutil.which("kwriteconfig5") is None and shutil.which("kwriteconfig6") is None:
            skip_or_fail(self, "missing: kwriteconfig5 (libkf5config-bin)")
        path = os.path.dirname(shutil.which("kwriteconfig6") or shutil.which("kwriteconfig5"))
        fifo_done = False
        for name in ("read-only", "a FIFO", "root through someone else's link"):
            with self.subTest(name):
                if name == "read-only":
                    self.write(self.rc, BEFORE, 0o444)
                elif name == "a FIFO":
                    os.mkfifo(self.rc)
                    fifo_done = True
                else:
                    if os.geteuid() != 0:
                        continue
                    secret = os.path.join(self.home, "root-only")
                    self.write(secret, BEFORE)
                    os.chown(self.config, NOBODY, NOBODY)
                    os.symlink(secret, self.rc)
                    os.lchown(self.rc, NOBODY, NOBODY)
                start = time.monotonic()
                self.assertEqual(self.service(self.env(PATH=path)), "none")
                self.assertLess(time.monotonic() - start, 0.5)
                if name == "a FIFO":
                    self.assertTrue(stat.S_ISFIFO(os.lstat(self.rc).st_mode))
                elif name == "read-only":
                    self.assertEqual(self.read(), BEFORE)
                else:
                    self.assertEqual(self.read(secret), BEFORE)
                os.unlink(self.rc)
        self.assertTrue(fifo_done)

    def test_a_break_at_any_call_leaves_no_lock_no_copy_and_a_whole_file(self):
        # %fstat: the fstat and fstatat calls under each architecture's names
        # (newfstatat, fstatat64, statx, ...).
        calls = ("openat", "read", "write", "fchmod", "fsync", "close", "renameat", "unlinkat",
                 "%fstat", "getrandom")
        runs = interrupted = 0
        start = time.monotonic()
        for call in calls:
            for n in range(1, 60):
                self.write(self.rc, BEFORE)
                r = self.drive(prefix=(shutil.which("strace"), "-qq", "-o", "/dev/null", "-e", f"inject={call}:signal=TERM:when={n}"))
                runs += 1
                text = self.read()
                with self.subTest(call=call, n=n):
                    self.assertIn(text, (BEFORE, AFTER))
                    self.assertEqual(self.leftovers(), [])
                    self.assertIn(r.returncode, (0, 255, -15), r.stderr)  # -15: before the handlers
                if r.returncode == 0:
                    break  # fewer calls than n: the rewrite ran to its end
                interrupted += 1
        print(f"{runs} runs, {interrupted} ended by SIGTERM, {time.monotonic() - start:.1f} s", file=sys.stderr)
        self.assertGreater(interrupted, len(calls))


if __name__ == "__main__":
    tmuxterm.main()
