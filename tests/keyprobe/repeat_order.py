"""Which keyboard service sets the key repeat in each kind of session, and
how long it takes, against fakes of each service's socket or bus (a real
dbus-daemon with a fake owner of the compositor's name, a real Xvfb, a
real virtual console where the machine has one)."""

import fcntl
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402
from keyprobe_x11 import Xvfb  # noqa: E402
import tmuxterm  # noqa: E402
from tmuxterm import skip_or_fail  # noqa: E402

DRIVER = os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), "repeat_driver"))
# What a socket that accepts and never answers may cost (the services wait
# 50 ms for an answer), and what everything else may.
SILENT_MS = 80
QUICK_MS = 40
KDKBDREP = 0x4B52


class Server(threading.Thread):
    """A unix socket server answering each connection with answer(request)."""

    def __init__(self, path, answer, read):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(8)
        self.answer, self.read, self.requests = answer, read, []
        self.start()

    def run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                request = self.read(conn)
                self.requests.append(request)
                reply = self.answer(request)
                if reply:
                    conn.sendall(reply)

    def close(self):
        self.sock.close()


def read_i3(conn):
    header = conn.recv(14, socket.MSG_WAITALL)
    length, kind = struct.unpack("=II", header[6:])
    return kind, conn.recv(length, socket.MSG_WAITALL).decode() if length else ""


def answer_i3(request):
    payload = b'[ { "success": true }, { "success": true } ]'
    return b"i3-ipc" + struct.pack("=II", len(payload), 0) + payload


def silent(path):
    """Accepts connections (the kernel's backlog) and never answers."""
    if os.path.exists(path):
        os.unlink(path)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.listen(8)
    return s


def dead(path):
    """A socket file that nothing listens on any more."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()


NAME_OWNER = """
import sys
from gi.repository import Gio, GLib
loop = GLib.MainLoop()
for name in sys.argv[1:]:
    Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, None,
                     lambda c, n: print(n, flush=True), lambda c, n: sys.exit(1))
loop.run()
"""


class Bus:
    """A private dbus-daemon, and a process owning the given names on it."""

    def __init__(self, directory, names):
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1",
             f"--address=unix:path={directory}/bus"], stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.owner = subprocess.Popen([ds.DEBIAN_PYTHON, "-c", NAME_OWNER, *names], env=env,
                                      stdout=subprocess.PIPE, text=True)
        for _ in names:
            self.owner.stdout.readline()

    def close(self):
        for p in (self.owner, self.daemon):
            p.terminate()
            p.wait()
            p.stdout.close()


def rmdir_if_empty(path):
    try:
        os.rmdir(path)
    except OSError:
        pass


def vt_session():
    """The driver in a session of its own, the console on its standard
    input its controlling terminal (it stays one while a descriptor is open)."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 1)


class RepeatOrder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ds.require("dbus-daemon", "Xvfb", "xset", ds.DEBIAN_PYTHON)
        cls.x = Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="repeat-order.")
        self.run_dir = os.path.join(self.dir, "run")
        os.mkdir(self.run_dir, 0o700)
        os.mkdir(os.path.join(self.dir, "config"))
        self.closers = []
        self.x.xset("r", "rate", "660", "25")

    def tearDown(self):
        for close in reversed(self.closers):
            close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.run_dir, name)

    def drive(self, env, codes=("1", "0"), console=None):
        full = {"PATH": os.environ["PATH"], "HOME": self.dir, "XDG_RUNTIME_DIR": self.run_dir,
                "XDG_CONFIG_HOME": os.path.join(self.dir, "config"), **env}
        stdin = os.open(console or os.devnull, os.O_RDWR | os.O_NOCTTY)
        try:
            r = subprocess.run([DRIVER, *codes], env=full, capture_output=True, text=True, stdin=stdin,
                               preexec_fn=vt_session if console else os.setsid, timeout=10)
        finally:
            os.close(stdin)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "", "nothing is printed")
        service, ms = r.stdout.split()
        return service, int(ms)

    def wayland(self):
        s = silent(self.path("wayland-1"))
        self.closers.append(s.close)
        return {"WAYLAND_DISPLAY": "wayland-1"}

    def sway(self):
        server = Server(self.path("sway-ipc.sock"), answer_i3, read_i3)
        self.closers.append(server.close)
        return server, {"SWAYSOCK": self.path("sway-ipc.sock")}

    def bus(self, *names):
        b = Bus(self.dir, names)
        self.closers.append(b.close)
        return {"DBUS_SESSION_BUS_ADDRESS": b.address}

    def test_sessions_to_services(self):
        sway, sway_env = self.sway()
        hypr_dir = os.path.join(self.run_dir, "hypr", "sig1")
        os.makedirs(hypr_dir)
        hyprland = Server(os.path.join(hypr_dir, ".socket.sock"), lambda r: b"ok",
                          lambda c: c.recv(256).decode())
        self.closers.append(hyprland.close)
        # Where Hyprland kept its sockets before 0.40: /tmp/hypr is removed
        # again if this test made it and nothing else is there by then. One
        # another user made and keeps to itself leaves that case untried.
        made = not os.path.isdir("/tmp/hypr")
        old_hypr_dir = f"/tmp/hypr/keyprobe-test-{os.getpid()}"
        try:
            os.makedirs(old_hypr_dir)
        except PermissionError:
            old_hypr_dir = None
        old_hyprland = None
        if old_hypr_dir:
            self.closers.append(lambda: shutil.rmtree(old_hypr_dir, ignore_errors=True))
            if made:
                self.closers.insert(0, lambda: rmdir_if_empty("/tmp/hypr"))
            old_hyprland = Server(os.path.join(old_hypr_dir, ".socket.sock"), lambda r: b"ok",
                                  lambda c: c.recv(256).decode())
            self.closers.append(old_hyprland.close)
        dead(self.path("dead.sock"))
        silent_sock = silent(self.path("silent.sock"))
        self.closers.append(silent_sock.close)
        silent_bus = silent(self.path("silent-bus"))
        self.closers.append(silent_bus.close)
        wayland = self.wayland()
        gnome_bus = self.bus("org.gnome.Mutter.DisplayConfig")
        x = {"DISPLAY": self.x.display}
        stale_x = {"DISPLAY": ":7919"}

        # (session, its environment, the service used, the most it may take)
        rows = [
            ("sway", {**wayland, **sway_env, **x}, "sway", QUICK_MS),
            ("sway, stale DISPLAY", {**wayland, **sway_env, **stale_x}, "sway", QUICK_MS),
            ("sway, dead SWAYSOCK, Xwayland", {**wayland, "SWAYSOCK": self.path("dead.sock"), **x}, "x11", QUICK_MS),
            ("sway, SWAYSOCK not answering", {**wayland, "SWAYSOCK": self.path("silent.sock")}, "none", SILENT_MS),
            ("SWAYSOCK, no Wayland socket", {"WAYLAND_DISPLAY": "wayland-9", **sway_env, **x}, "x11", QUICK_MS),
            ("Hyprland", {**wayland, "HYPRLAND_INSTANCE_SIGNATURE": "sig1", **x}, "hyprland", QUICK_MS),
            ("Hyprland before 0.40", {**wayland, "HYPRLAND_INSTANCE_SIGNATURE": os.path.basename(old_hypr_dir)}
             if old_hypr_dir else None, "hyprland", QUICK_MS),
            ("GNOME with Xwayland", {**wayland, **gnome_bus, **x, "GSETTINGS_BACKEND": "keyfile"}, "gnome", QUICK_MS),
            ("bus not answering", {**wayland, "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + self.path("silent-bus")},
             "none", SILENT_MS),
            ("plain X11", x, "x11", QUICK_MS),
            ("DISPLAY without a server", stale_x, "none", QUICK_MS),
            ("none", {}, "none", QUICK_MS),
        ]
        for name, env, expected, most in rows:
            with self.subTest(name):
                if env is None:
                    skip_or_fail(self, "/tmp/hypr is another user's: no socket of the test's there")
                sway.requests.clear()
                self.x.xset("r", "rate", "660", "25")
                service, ms = self.drive(env)
                print(f"{name}: {service} in {ms} ms", file=sys.stderr)
                self.assertEqual(service, expected)
                self.assertLessEqual(ms, most)
                self.assertEqual(self.x.repeat(), (500, 30) if expected == "x11" else (660, 25))
                if expected != "sway":
                    self.assertEqual(sway.requests, [])
        self.assertEqual(hyprland.requests, ["keyword input:repeat_delay 500", "keyword input:repeat_rate 30"])
        if old_hyprland:
            self.assertEqual(len(old_hyprland.requests), 2)
        with open(os.path.join(self.dir, "config", "glib-2.0", "settings", "keyfile")) as f:
            keyfile = f.read()
        for line in ("[org/gnome/desktop/peripherals/keyboard]", "delay=500", "repeat-interval=33",
                     "repeat=true"):
            self.assertIn(line, keyfile)

    def test_sway_commands_for_both_settings(self):
        server, env = self.sway()
        for codes, command in ((("1", "0"), "repeat_rate 30"), (("1", "0x0b"), "repeat_rate 11")):
            server.requests.clear()
            self.assertEqual(self.drive({**self.wayland(), **env}, codes)[0], "sway")
            self.closers.pop()()  # the Wayland socket, made again next time
            self.assertEqual(server.requests, [(0, f"input type:keyboard repeat_delay 500; input type:keyboard {command}")])

    def test_kde(self):
        env = {**self.wayland(), **self.bus("org.kde.KWin")}
        self.assertEqual(self.drive(env)[0], "kde")
        with open(os.path.join(self.dir, "config", "kcminputrc")) as f:
            self.assertEqual(f.read(), "[Keyboard]\nKeyRepeat=repeat\nRepeatDelay=500\nRepeatRate=30\n")

    def test_virtual_console(self):
        # A real console is a machine's own, and a test cannot make one: the
        # test runs only on a console the one running it hands over, one
        # nothing else uses (KEYPROBE_TEST_CONSOLE=/dev/ttyN); its keyboard
        # rate is put back afterwards.
        vt = os.environ.get("KEYPROBE_TEST_CONSOLE")
        if not vt:
            self.skipTest("no console handed over (KEYPROBE_TEST_CONSOLE)")
        if os.geteuid() != 0:
            skip_or_fail(self, "a console's repeat rate is root's to set")
        def rate(setting=(0, 0)):  # zeros only read it
            # A fresh descriptor each time: the console hangs up when the
            # driver, its session leader, ends.
            fd = os.open(vt, os.O_RDWR | os.O_NOCTTY)
            try:
                return struct.unpack("ii", fcntl.ioctl(fd, KDKBDREP, struct.pack("ii", *setting)))
            finally:
                os.close(fd)
        saved = rate()
        try:
            self.assertEqual(self.drive({}, console=vt)[0], "console")
            # On a machine with a keyboard the kernel reports what it took.
            if saved != (0, 0):
                self.assertEqual(rate(), (500, 33))
            self.assertEqual(self.drive({"DISPLAY": self.x.display}, console=vt)[0], "x11")
        finally:
            rate(saved)


if __name__ == "__main__":
    tmuxterm.main()
