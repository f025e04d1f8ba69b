"""keyprobe on a real headless KWin (kwin_wayland --virtual) on a private
session bus, as a user made for the test: kcminputrc before and after each
Enter, every other byte kept; KConfig's change notification as dbus-monitor
sees it; and the repeat KWin then announces to its Wayland keyboards."""

import os
import select
import shutil
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import desktop_session as ds  # noqa: E402
import keyprobe_screens as ks  # noqa: E402
from tmuxterm import Term  # noqa: E402

BUILD = os.environ.get("BUILD_DIR", "build")
KEYPROBE = os.path.abspath(os.path.join(BUILD, "keyprobe"))
DRIVER = os.path.abspath(os.path.join(BUILD, "repeat_driver"))
HERE = os.path.dirname(os.path.abspath(__file__))

# A file as KDE and a user's hand leave it: a default group, comments,
# flags, a key with blanks round its '=', and groups after Keyboard.
BEFORE = (
    "Version=5\n"
    "\n"
    "[Keyboard]\n"
    "NumLock=2\n"
    "RepeatDelay = 250\n"
    "# by hand\n"
    "\n"
    "[Libinput][1133][16495][Logitech MX]\n"
    "PointerAcceleration=0.400\n"
    "\n"
    "[Mouse]\n"
    "cursorTheme=breeze_cursors\n"
    "X11LibInputXAccelProfileFlat[$e]=$HOME/x\n"
)


def after(rate):
    """Our keys set where they were, the missing ones after the group's last entry."""
    return BEFORE.replace("RepeatDelay = 250\n", f"RepeatDelay=500\nKeyRepeat=repeat\nRepeatRate={rate}\n")


def settings(text):
    """What KConfig reads from a file: each group's keys and values, a
    group named twice read as one, comments and blank lines ignored."""
    groups, group = {}, ""
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            group = line
            continue
        key, _, value = line.partition("=")
        groups.setdefault(group, {})[key.strip()] = value.strip()
    return groups


# kwriteconfig (KDE's own writer, used where it is installed) writes the file
# as KConfig does: every setting kept, keys sorted, comments dropped. Without
# it (this PATH), keyprobe's own writer keeps every other byte.
WRITERS = {"kwriteconfig": None, "own": "/nonexistent"}


class KWinSession:
    def __init__(self):
        self.user = ds.TestUser("keyprobe-kde")
        self.s = ds.Session(self.user)
        # Debian's binary carries a file capability that is refused here; a
        # copy has none.
        kwin = os.path.join(self.s.dir, "kwin_wayland")
        shutil.copy(shutil.which("kwin_wayland"), kwin)
        self.rc = self.s.write("home/.config/kcminputrc", "[Keyboard]\nRepeatDelay=1000\nRepeatRate=10\n",
                               mode=0o600)
        bus_file = os.path.join(self.s.dir, "bus")
        self.s.start(["dbus-run-session", "--", "sh", "-c",
                      f"echo \"$DBUS_SESSION_BUS_ADDRESS\" > {bus_file}; "
                      f"exec {kwin} --virtual --no-lockscreen --socket keyprobe-wayland"],
                     "kwin.log", env={"QT_QPA_PLATFORM": "offscreen"})
        self.s.wait_for("KWin's Wayland socket",
                        lambda: os.path.exists(os.path.join(self.s.runtime, "keyprobe-wayland")))
        address = self.s.wait_for("the session bus", lambda: self.s.read("bus"))
        self.env = {"WAYLAND_DISPLAY": "keyprobe-wayland", "DBUS_SESSION_BUS_ADDRESS": address,
                    "XDG_RUNTIME_DIR": self.s.runtime, "HOME": self.s.home}
        self.s.wait_for("KWin on the bus", lambda: "org.kde.KWin" in self.s.run(
            ["busctl", "--user", "list", "--no-pager"], env=self.env).stdout, timeout=20)

    def popen(self, argv):
        return subprocess.Popen(self.s.as_user(argv), env=dict(self.s.env, **self.env),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def close(self):
        self.s.close()
        self.user.close()


def line_within(proc, seconds):
    """The next line a helper prints, or None."""
    ready, _, _ = select.select([proc.stdout], [], [], seconds)
    return proc.stdout.readline().strip() if ready else None


class KeyProbeKde(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ds.require("kwin_wayland", "dbus-run-session", "dbus-monitor", "busctl", "tmux", "setpriv", "useradd")
        cls.kde = KWinSession()

    @classmethod
    def tearDownClass(cls):
        cls.kde.close()

    def write_rc(self, text, mode=0o600):
        with open(self.kde.rc, "w") as f:
            f.write(text)
        os.chmod(self.kde.rc, mode)
        os.chown(self.kde.rc, self.kde.user.uid, self.kde.user.gid)

    def read_rc(self, path=None):
        with open(path or self.kde.rc) as f:
            return f.read()

    def test_file_notification_and_kwin_repeat_after_each_enter(self):
        self.write_rc(BEFORE, 0o640)
        monitor = self.kde.popen(["dbus-monitor", "--session",
                                  "type='signal',interface='org.kde.kconfig.notify'"])
        repeat = self.kde.popen(["python3", os.path.join(HERE, "wayland_repeat.py")])
        try:
            first = line_within(repeat, 5)
            with Term(KEYPROBE, env=self.kde.env, user=(self.kde.user.uid, self.kde.user.gid)) as t:
                t.wait_for(ks.PRESS_ANY_KEY, timeout=10)
                t.keys("x")
                t.wait_for(ks.FIRST_PROMPT)
                self.assertEqual(self.read_rc(), BEFORE)
                t.keys("Enter")
                t.wait_for(ks.SECOND_PROMPT)
                self.assertEqual(settings(self.read_rc()), settings(after("30")))
                self.assertEqual(line_within(repeat, 5), "30 500", "KWin's repeat after the first Enter")
                t.keys("Enter")
                self.assertEqual(t.wait_exit(), 0)
                self.assertEqual(settings(self.read_rc()), settings(after("10.9")))
                # KWin rounds a fractional rate up.
                self.assertEqual(line_within(repeat, 5), "11 500", "KWin's repeat after the second Enter")
            self.assertEqual(stat.S_IMODE(os.stat(self.kde.rc).st_mode), 0o640)
            # No lock file or temporary file left behind.
            left = [n for n in os.listdir(os.path.dirname(self.kde.rc)) if n.startswith("kcminputrc")]
            self.assertEqual(left, ["kcminputrc"])
            self.assertIsNotNone(first)
            time.sleep(0.3)
        finally:
            monitor.terminate()
            repeat.terminate()
        seen = monitor.communicate(timeout=5)[0]
        repeat.communicate(timeout=5)
        signals = [b for b in seen.split("\nsignal ")[1:] if "member=ConfigChanged" in b]
        self.assertEqual(len(signals), 2, seen)
        for s in signals:
            self.assertIn("path=/kcminputrc; interface=org.kde.kconfig.notify; member=ConfigChanged", s)
            self.assertIn('string "Keyboard"', s)
            for key in ("KeyRepeat", "RepeatDelay", "RepeatRate"):
                self.assertIn(f'"{key}"', s)

    def test_files_kept_and_made(self):
        # (what is there, what the service says, what is there afterwards)
        created = "[Keyboard]\nKeyRepeat=repeat\nRepeatDelay=500\nRepeatRate=30\n"
        immutable = "[Keyboard][$i]\nRepeatRate=25\n"
        cases = [
            (None, "kde", created),
            ("[General]\nfoo=bar", "kde", "[General]\nfoo=bar\n\n" + created),
            (immutable, "none", immutable),
            ("[Keyboard]\nRepeatRate[$i]=25\n", "none", "[Keyboard]\nRepeatRate[$i]=25\n"),
            ("[$i]\n[Keyboard]\nRepeatRate=25\n", "none", "[$i]\n[Keyboard]\nRepeatRate=25\n"),
            ("[Keyboard]\nRepeatRate=1\n[Keyboard]\nRepeatRate=2\n", "kde",
             "[Keyboard]\nRepeatRate=30\nKeyRepeat=repeat\nRepeatDelay=500\n[Keyboard]\nRepeatRate=30\n"),
            # A subgroup is a group of its own: KWin reads [Keyboard].
            ("[Keyboard][Layout]\nUse=true\n", "kde", "[Keyboard][Layout]\nUse=true\n\n" + created),
        ]
        for writer, path in WRITERS.items():
            env = self.kde.env
            driver = ["/usr/bin/env", f"PATH={path}", DRIVER] if path else [DRIVER]
            for text, service, expected in cases:
                with self.subTest(writer=writer, text=text):
                    if text is None:
                        os.unlink(self.kde.rc)
                    else:
                        self.write_rc(text)
                    r = self.kde.s.run([*driver, "1", "0"], env=env)
                    self.assertEqual(r.stdout.split()[0], service, r.stdout + r.stderr)
                    if writer == "own" or service == "none":
                        self.assertEqual(self.read_rc(), expected)
                    else:
                        self.assertEqual(settings(self.read_rc()), settings(expected))
                    if text is None:
                        self.assertEqual(stat.S_IMODE(os.stat(self.kde.rc).st_mode), 0o600)
                    left = [n for n in os.listdir(os.path.dirname(self.kde.rc)) if n.startswith("kcminputrc")]
                    self.assertEqual(left, ["kcminputrc"])
            # A link of the user's own stays a link; its target changes.
            target = os.path.join(self.kde.s.home, "dotfiles-kcminputrc")
            with open(target, "w") as f:
                f.write("[Keyboard]\nRepeatRate=25\n")
            os.chown(target, self.kde.user.uid, self.kde.user.gid)
            os.unlink(self.kde.rc)
            os.symlink(target, self.kde.rc)
            os.lchown(self.kde.rc, self.kde.user.uid, self.kde.user.gid)  # as the user's dotfile manager makes it
            self.kde.s.run([*driver, "1", "0"], env=env)
            self.assertTrue(os.path.islink(self.kde.rc))
            self.assertEqual(settings(self.read_rc(target)), settings(created))
            os.unlink(self.kde.rc)
            self.write_rc("[Keyboard]\nRepeatDelay=1000\nRepeatRate=10\n")

    def test_the_system_file_marks_the_group_immutable(self):
        # KConfig's cascade: the system's kcminputrc, [$i] there, wins.
        system = os.path.join(self.kde.s.dir, "xdg")
        os.makedirs(system, exist_ok=True)
        with open(os.path.join(system, "kcminputrc"), "w") as f:
            f.write("[Keyboard][$i]\nRepeatRate=25\n")
        os.chmod(system, 0o755)
        os.chmod(self.kde.s.dir, 0o755)
        self.write_rc("[Keyboard]\nRepeatRate=10\n")
        for writer, path in WRITERS.items():
            with self.subTest(writer=writer):
                driver = ["/usr/bin/env", f"PATH={path}", DRIVER] if path else [DRIVER]
                r = self.kde.s.run([*driver, "1", "0"], env=dict(self.kde.env, XDG_CONFIG_DIRS=system))
                self.assertEqual(r.stdout.split()[0], "none", r.stdout + r.stderr)
                self.assertEqual(self.read_rc(), "[Keyboard]\nRepeatRate=10\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
