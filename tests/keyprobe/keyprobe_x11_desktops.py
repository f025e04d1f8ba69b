"""The X11 desktops' real settings daemons (xfsettingsd, mate-settings-daemon,
Cinnamon's muffin) on Xvfb with a private session
bus and dconf: keyprobe's rate is the one the X server has, and the one the
daemon keeps when it applies its own setting again; on MATE and Cinnamon,
keyprobe in xterm with Right really held (the X server's own autorepeat), the travel
measured before and after the daemon is made to apply its setting again."""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402
from keyprobe_x11 import Xvfb  # noqa: E402
import keyprobe_screens as ks  # noqa: E402
from keyprobe_x_terminals import HOLD, TERMINALS, TOOLS, Session, TravelChecks  # noqa: E402
import tmuxterm  # noqa: E402
from tmuxterm import skip_or_fail, wait_until  # noqa: E402

DRIVER = os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), "repeat_driver"))
START = (1000, 10)  # the desktop's own rate before keyprobe runs


def started_by(address):
    """The pids of the services a bus started: their environment names it
    (DBUS_STARTER_ADDRESS); they are not its children."""
    mark = f"DBUS_STARTER_ADDRESS={address}".encode()
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if mark in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


class X11Desktops(TravelChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ds.require("Xvfb", "xset", "dbus-daemon", "gsettings", ds.DEBIAN_PYTHON,
                   "mate-settings-daemon", "xfsettingsd", "xfconf-query")

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="keyprobe-x11-desktop.")
        run = os.path.join(self.dir, "run")
        os.mkdir(run, 0o700)
        os.mkdir(os.path.join(self.dir, "config"))  # where dconf keeps the user's settings
        self.x = Xvfb()
        self.procs = []
        # XDG_CACHE_HOME: Mesa keeps muffin's shaders there, else in the home
        # of the passwd entry, whatever HOME says.
        self.env = {"PATH": os.environ["PATH"], "HOME": self.dir, "XDG_RUNTIME_DIR": run,
                    "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
                    "XDG_CACHE_HOME": os.path.join(self.dir, "cache"), "DISPLAY": self.x.display,
                    "LANG": "C.UTF-8"}
        # The services the bus starts (dconf's writer, xfconfd) get its
        # environment: the scratch home, never the real one.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                f"--address=unix:path={run}/bus"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, env=self.env)
        self.procs.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()

    def tearDown(self):
        # The services the bus started (dconf's writer, xfconfd) end when it
        # does, and may write their files as they go: the scratch home is
        # removed once they have ended.
        services = []
        for pid in started_by(self.env["DBUS_SESSION_BUS_ADDRESS"]):
            try:
                services.append(os.pidfd_open(pid))
            except ProcessLookupError:  # ended meanwhile
                pass
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        try:
            for fd in services:
                if not select.select([fd], [], [], 5)[0]:  # readable once the process has ended
                    signal.pidfd_send_signal(fd, signal.SIGKILL)
                    select.select([fd], [], [], 5)
        finally:
            for fd in services:
                os.close(fd)
        self.x.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, argv):
        log = open(os.path.join(self.dir, os.path.basename(argv[-1]) + ".log"), "w")
        p = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        self.procs.append(p)
        return p

    def tool(self, *argv):
        r = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def drive(self, codes):
        r = subprocess.run([DRIVER, *codes], env=self.env, capture_output=True, text=True, timeout=20)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        return r.stdout.split()[0]

    def until_repeat(self, expected, what):
        try:
            wait_until(lambda: self.x.xkb_repeat() == expected, 15, what, 0.05)
        except AssertionError:
            logs = ""
            for name in os.listdir(self.dir):
                if name.endswith(".log"):
                    with open(os.path.join(self.dir, name)) as f:
                        logs += f.read()[-600:]
            raise AssertionError(f"{what}: the server has {self.x.xkb_repeat()}\n{logs}")

    def kept(self, expected, provoke):
        """The daemon made to apply its setting again leaves the rate as it is."""
        provoke()
        time.sleep(1.5)  # the daemon's own re-apply is immediate; this is plenty
        self.assertEqual(self.x.xkb_repeat(), expected)

    def test_mate(self):
        schema = "org.mate.peripherals-keyboard"
        self.tool("gsettings", "set", schema, "delay", str(START[0]))
        self.tool("gsettings", "set", schema, "rate", str(START[1]))
        self.start(["mate-settings-daemon"])
        self.until_repeat((START[0], 100), "mate-settings-daemon applying its own rate")
        self.assertEqual(self.drive(("1", "0")), "mate")
        self.assertEqual(self.x.xkb_repeat(), (500, 33))
        # Any change of its keyboard keys makes the daemon apply its rate again.
        self.kept((500, 33), lambda: self.tool("gsettings", "set", schema, "bell-mode", "off"))
        # 10.9 per second: keyprobe's 92 ms, or the daemon's whole 11 (1000 / 11 ms)
        # when it applies the change after keyprobe did; its own, once made to again.
        self.assertEqual(self.drive(("1", "0x0b")), "mate")
        self.assertIn(self.x.xkb_repeat(), ((500, 92), (500, 90)))
        self.kept((500, 90), lambda: self.tool("gsettings", "set", schema, "click", "false"))

    def runs_in_xterm(self, desktop, reapply):
        """keyprobe in xterm, Right held in both runs; between them, once
        keyprobe has set the fast rate, reapply(session) makes the desktop
        apply its own setting again."""
        s = Session(self.x, TERMINALS["xterm"], env=self.env)
        try:
            s.to_first_prompt()
            self.assert_travel(s, s.hold("Right", HOLD), (START[0], 100), f"{desktop}, first run")
            s.press("Return")
            s.wait_for(ks.SECOND_PROMPT)
            self.until_repeat((500, 33), "keyprobe's rate")
            reapply(s)
            s.settle()
            self.assert_travel(s, s.hold("Right", HOLD), (500, 33),
                               f"{desktop}, second run, after the desktop applied its setting again")
            s.press("Return")
            self.assertEqual(s.wait_exit(), 0)
        finally:
            s.close()

    def need(self, *tools):
        missing = [t for t in (*TOOLS, *tools) if not shutil.which(t)]
        if missing:
            skip_or_fail(self, f"missing {missing}")

    def test_mate_key_held_in_xterm(self):
        self.need("xterm")
        schema = "org.mate.peripherals-keyboard"
        self.tool("gsettings", "set", schema, "delay", str(START[0]))
        self.tool("gsettings", "set", schema, "rate", str(START[1]))
        self.start(["mate-settings-daemon"])
        self.until_repeat((START[0], 100), "mate-settings-daemon applying its own rate")
        # The daemon applies its own setting again: keyprobe's, which it now holds.
        self.runs_in_xterm("MATE", lambda s: self.kept(
            (500, 33), lambda: self.tool("gsettings", "set", schema, "bell-mode", "off")))
        # The power-on rate: the daemon's whole 11 per second once made to apply it.
        self.kept((500, 90), lambda: self.tool("gsettings", "set", schema, "click", "false"))

    def test_cinnamon_key_held_in_xterm(self):
        # muffin, Cinnamon's window manager, is what applies Cinnamon's
        # repeat setting on X11 (csd-keyboard leaves it alone): at its
        # start and whenever the setting changes.
        self.need("xterm", "muffin")
        schema = "org.cinnamon.desktop.peripherals.keyboard"
        self.tool("gsettings", "set", schema, "delay", str(START[0]))
        self.tool("gsettings", "set", schema, "repeat-interval", "100")
        self.env.update(NO_AT_BRIDGE="1", GTK_A11Y="none")
        muffin = self.start(["muffin", "--replace"])
        self.until_repeat((START[0], 100), "muffin applying Cinnamon's rate")

        def restart():
            """A new muffin applies the setting it finds."""
            nonlocal muffin
            muffin.terminate()
            muffin.wait(5)
            self.procs.remove(muffin)
            self.x.xset("r", "rate", "660", "25")
            muffin = self.start(["muffin", "--replace"])

        def reapply(s):
            restart()
            self.until_repeat((500, 33), "the new muffin applying keyprobe's rate")
            # The new muffin takes the windows over and sets the focus itself.
            time.sleep(1)
            wait_until(lambda: s.focus() or s.tool("getwindowfocus").strip() == s.window, 10,
                       "the focus on xterm", 0.2)

        self.runs_in_xterm("Cinnamon", reapply)
        # The power-on rate, kept by the next muffin: 90 ms, its whole 11 per second.
        self.assertEqual(self.tool("gsettings", "get", schema, "repeat-interval").split()[-1], "90")
        restart()
        self.until_repeat((500, 90), "the new muffin applying the power-on rate")

    def start_xfce(self):
        """xfsettingsd with the starting rate in xfconfd; the query tool."""
        def query(*args):
            return self.tool("xfconf-query", "-c", "keyboards", *args)
        query("-p", "/Default/KeyRepeat/Delay", "-n", "-t", "int", "-s", str(START[0]))
        query("-p", "/Default/KeyRepeat/Rate", "-n", "-t", "int", "-s", str(START[1]))
        self.start(["xfsettingsd", "--no-daemon"])
        self.until_repeat((START[0], 100), "xfsettingsd applying its own rate")
        return query

    def test_xfce(self):
        query = self.start_xfce()
        self.assertEqual(self.drive(("1", "0")), "xfce")
        # xfsettingsd applies each of the two values as it is told of it:
        # between them the server has the new delay with the old rate.
        self.until_repeat((500, 33), "keyprobe's rate")
        self.assertEqual((query("-p", "/Default/KeyRepeat/Delay").strip(),
                          query("-p", "/Default/KeyRepeat/Rate").strip()), ("500", "30"))
        # xfsettingsd applies the channel again when one of its keys is set.
        self.kept((500, 33), lambda: query("-p", "/Default/KeyRepeat/Delay", "-s", "500"))

    # dconf's writer unable to store anything (the user's dconf directory is
    # a file): it answers each change with an error, MATE does not take the
    # setting, and the X server's rate is set alone.
    def test_mate_with_dconf_unable_to_store(self):
        with open(os.path.join(self.dir, "config", "dconf"), "w") as f:
            f.write("not a directory\n")
        self.start(["mate-settings-daemon"])
        wait_until(lambda: "org.mate.SettingsDaemon" in self.tool(
            "gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus",
            "-m", "org.freedesktop.DBus.ListNames"), 15, "mate-settings-daemon on the bus", 0.1)
        self.until_repeat((500, 33), "mate-settings-daemon applying its default rate")
        start = time.monotonic()
        self.assertEqual(self.drive(("1", "0x0b")), "x11")
        print(f"MATE, dconf unable to store: x11 in {(time.monotonic() - start) * 1000:.0f} ms", file=sys.stderr)
        self.assertEqual(self.x.xkb_repeat(), (500, 92))
        self.assertEqual(self.tool("gsettings", "get", "org.mate.peripherals-keyboard", "rate").strip(), "30",
                         "the daemon's rate is its default still")

    # xfconfd stopped for the run: keyprobe waits its deadline for the
    # answers and sets the X server's rate alone; both values reach xfconfd,
    # which stores them as one setting once it goes on.
    def test_xfce_with_xfconfd_stopped(self):
        query = self.start_xfce()
        reply = self.tool("gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus",
                          "-m", "org.freedesktop.DBus.GetConnectionUnixProcessID", "org.xfce.Xfconf")
        xfconfd = int(reply.strip("()\n,").split()[-1])
        os.kill(xfconfd, signal.SIGSTOP)
        try:
            start = time.monotonic()
            service = self.drive(("1", "0"))
            print(f"XFCE, xfconfd stopped: {service} in {(time.monotonic() - start) * 1000:.0f} ms", file=sys.stderr)
            self.assertEqual((service, self.x.xkb_repeat()), ("x11", (500, 33)))
        finally:
            os.kill(xfconfd, signal.SIGCONT)
        self.assertEqual((query("-p", "/Default/KeyRepeat/Delay").strip(),
                          query("-p", "/Default/KeyRepeat/Rate").strip()), ("500", "30"))
        # xfsettingsd, told of each change in turn, ends at what keyprobe set.
        self.until_repeat((500, 33), "xfsettingsd applying both values")
        self.kept((500, 33), lambda: None)


if __name__ == "__main__":
    tmuxterm.main()
