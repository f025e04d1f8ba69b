"""keyprobe on a real headless GNOME compositor (mutter) with the real
dconf service on a private session bus, as a user made for the test: the
GSettings keys after each Enter, read back with gsettings, and the cursor's
travel in a Wayland terminal (foot) while Right is held, keys going in
through mutter's RemoteDesktop API."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import desktop_session as ds  # noqa: E402
import keyprobe_screens as ks  # noqa: E402
import tmuxterm  # noqa: E402
from tmuxterm import Term  # noqa: E402

KEYPROBE = os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), "keyprobe"))
SCHEMA = "org.gnome.desktop.peripherals.keyboard"
START = (1000, 100)  # delay and repeat-interval in ms: 10 per second
KEYSYMS = {"space": 0x20, "Left": 0xFF51, "Return": 0xFF0D, "Right": 0xFF53, "x": 0x78, "backslash": 0x5C,
           "Control_L": 0xFFE3}


class MutterSession(ds.Desktop):
    keys = None

    def start(self):
        self.keyprobe = self.s.copy(KEYPROBE)
        # One bus for the whole test: the shell leaves its address behind.
        bus_file = os.path.join(self.s.dir, "bus")
        self.s.start(["dbus-run-session", "--", "sh", "-c",
                      f"echo \"$DBUS_SESSION_BUS_ADDRESS\" > {bus_file}; exec mutter --headless "
                      "--wayland --no-x11 --virtual-monitor 1024x768"], "mutter.log")
        display = self.s.wait_for("mutter's Wayland socket", self.s.wayland_socket)
        address = self.s.wait_for("the session bus", lambda: self.s.read("bus"))
        self.env = {"WAYLAND_DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": address,
                    "XDG_RUNTIME_DIR": self.s.runtime, "HOME": self.s.home}
        self.keys = subprocess.Popen(
            self.s.as_user([ds.DEBIAN_PYTHON, self.s.copy(os.path.join(os.path.dirname(__file__), "mutter_keys.py"))]),
            env=dict(self.s.env, **self.env), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.keys.stdout.readline().strip() != "ok":
            raise AssertionError("no remote-desktop session:\n" + self.s.log("mutter.log"))

    def order(self, *lines):
        for line in lines:
            self.keys.stdin.write(line + "\n")
            self.keys.stdin.flush()
            if self.keys.stdout.readline().strip() != "ok":
                raise AssertionError("remote-desktop key failed")

    def gsettings(self, *args):
        r = self.s.run(["gsettings", *args], env=self.env)
        if r.returncode != 0:
            raise AssertionError("gsettings: " + r.stderr)
        return r.stdout.strip()

    def setting(self):
        return (self.gsettings("get", SCHEMA, "delay"), self.gsettings("get", SCHEMA, "repeat-interval"),
                self.gsettings("get", SCHEMA, "repeat"))

    def terminal(self):
        return self.s.attach_foot(Term(self.keyprobe, cwd=self.s.home, env=self.env,
                                       user=(self.user.uid, self.user.gid)), self.env)

    def tap(self, key):
        self.order("sleep 200", f"press {KEYSYMS[key]}", f"release {KEYSYMS[key]}")

    def hold(self, key):
        self.order(f"press {KEYSYMS[key]}", f"sleep {ds.HOLD_MS}", f"release {KEYSYMS[key]}")
        time.sleep(0.3)

    def press_break(self):
        self.order(f"press {KEYSYMS['Control_L']}", f"press {KEYSYMS['backslash']}",
                   f"release {KEYSYMS['backslash']}", f"release {KEYSYMS['Control_L']}")

    def reset_rate(self):
        self.gsettings("set", SCHEMA, "delay", str(START[0]))
        self.gsettings("set", SCHEMA, "repeat-interval", str(START[1]))
        self.gsettings("set", SCHEMA, "repeat", "true")

    def stop(self):
        if self.keys:
            self.keys.kill()
            self.keys.wait()
            self.keys.stdin.close()
            self.keys.stdout.close()


class KeyProbeGnome(ds.RepeatTravel, unittest.TestCase):
    START = (1000, 10)
    FAST = (500, 30)  # repeat-interval 33 ms
    POWER_ON = (500, 11)  # 90 ms: mutter tells clients 1000 / 90 = 11 per second

    TOOLS = ("mutter", "dbus-run-session", "gsettings", "foot", "tmux", "setpriv", "useradd",
             ds.DEBIAN_PYTHON)
    SESSION = MutterSession

    def test_settings_after_each_enter(self):
        g = self.session
        g.reset_rate()
        g.gsettings("set", SCHEMA, "repeat", "false")
        with g.terminal() as t:
            self.begin(t)
            self.assertEqual(g.setting(), ("uint32 1000", "uint32 100", "false"))
            g.tap("Return")
            t.wait_for(ks.SECOND_PROMPT)
            self.assertEqual(g.setting(), ("uint32 500", "uint32 33", "true"))
            g.tap("Return")
            self.assertEqual(t.wait_exit(), 0)
            self.assertEqual(g.setting(), ("uint32 500", "uint32 90", "true"))
            # GNOME took the setting: no word after the screen.
            self.assertNotIn(ks.NOT_CHANGED, t.screen())

    def test_dconf_unable_to_store(self):
        # dconf's writer cannot store anything once the user's dconf
        # directory is a file: it answers each change with an error, GNOME
        # does not take the setting, nothing else here does, and keyprobe
        # says so once it has ended.
        g = self.session
        g.reset_rate()
        dconf = os.path.join(g.s.home, ".config", "dconf")
        shutil.rmtree(dconf)
        g.s.write(os.path.join("home", ".config", "dconf"), "not a directory\n")
        with g.terminal() as t:
            self.begin(t)
            g.tap("Return")
            t.wait_for(ks.SECOND_PROMPT)
            g.tap("Return")
            self.assertEqual(t.wait_exit(), 0)
            self.assertEqual(t.screen()[13:20], ks.final_screen(0, 0)[13:20])
            self.assertEqual(t.screen()[20], ks.NOT_CHANGED)
        # dconf holds nothing now: GNOME's defaults, not keyprobe's 33 or 90 ms.
        self.assertEqual(g.setting(), ("uint32 500", "uint32 30", "true"))


if __name__ == "__main__":
    tmuxterm.main()
