"""Which keyboard service sets the key repeat in each kind of session, and
how long it takes, against fakes of each service's socket or bus (a real
dbus-daemon with a fake owner of the compositor's name, a real Xvfb, a
real virtual console where the machine has one)."""

import ctypes
import fcntl
import json
import os
import signal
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
from fake_wayland import FakeCompositor  # noqa: E402
from keyprobe_x11 import Xvfb  # noqa: E402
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


XFCONF = """
import sys
from gi.repository import Gio, GLib
XML = '<node><interface name="org.xfce.Xfconf"><method name="SetProperty">' \\
      '<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>' \\
      '</method></interface></node>'
def call(conn, sender, path, iface, method, params, invocation):
    channel, prop, value = params.unpack()
    print(channel, prop, params.get_child_value(2).get_variant().get_type_string(), value, flush=True)
    invocation.return_value(None)
def acquired(conn, name):
    if name == "org.xfce.Xfconf":
        conn.register_object("/org/xfce/Xfconf", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call)
    print(name, flush=True)
for name in ("org.xfce.Xfconf", "org.xfce.SettingsDaemon"):
    Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, acquired,
                     lambda c, n: None, lambda c, n: sys.exit(1))
GLib.MainLoop().run()
"""


def read_wayfire(conn):
    (length,) = struct.unpack("=I", conn.recv(4, socket.MSG_WAITALL))
    return json.loads(conn.recv(length, socket.MSG_WAITALL))


def answer_wayfire(reply):
    data = json.dumps(reply).encode()
    return lambda request: struct.pack("=I", len(data)) + data


LABWC = """
import ctypes, signal, sys
ctypes.CDLL(None).prctl(15, b"labwc", 0, 0, 0)  # PR_SET_NAME: what /proc/PID/comm shows
signal.signal(signal.SIGHUP, lambda n, f: print("reconfigure", flush=True))
print("ready", flush=True)
while True:
    signal.pause()
"""


class Bus:
    """A private dbus-daemon, and a process owning the given names on it."""

    def __init__(self, directory, names, script=NAME_OWNER):
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1",
             f"--address=unix:path={directory}/bus"], stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.owner = subprocess.Popen([ds.DEBIAN_PYTHON, "-c", script, *names], env=env,
                                      stdout=subprocess.PIPE, text=True)
        for _ in names:
            self.owner.stdout.readline()

    def close(self):
        for p in (self.owner, self.daemon):
            p.terminate()
            p.wait()
            p.stdout.close()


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

    def wayland(self, *extra, answer=lambda args: None, name="wayland-1"):
        """A compositor's socket with the usual globals and the extra ones."""
        c = FakeCompositor(self.path(name), ["wl_compositor", "wl_seat", *extra], answer)
        self.closers.append(c.close)
        return c, {"WAYLAND_DISPLAY": name}

    def sway(self):
        server = Server(self.path("sway-ipc.sock"), answer_i3, read_i3)
        self.closers.append(server.close)
        return server, {"SWAYSOCK": self.path("sway-ipc.sock")}

    def bus(self, *names, script=NAME_OWNER):
        b = Bus(self.dir, names, script)
        self.closers.append(b.close)
        return {"DBUS_SESSION_BUS_ADDRESS": b.address}

    def labwc(self):
        p = subprocess.Popen([sys.executable, "-c", LABWC], stdout=subprocess.PIPE, text=True)
        self.closers.append(lambda: (p.kill(), p.wait(), p.stdout.close()))
        self.assertEqual(p.stdout.readline(), "ready\n")
        return p, {"LABWC_PID": str(p.pid)}

    def keyfile(self):
        path = os.path.join(self.dir, "config", "glib-2.0", "settings", "keyfile")
        with open(path) as f:
            return f.read()

    def test_sessions_to_services(self):
        sway, sway_env = self.sway()
        hypr_dir = os.path.join(self.run_dir, "hypr", "sig1")
        os.makedirs(hypr_dir)
        hyprland = Server(os.path.join(hypr_dir, ".socket.sock"), lambda r: b"ok",
                          lambda c: c.recv(256).decode())
        self.closers.append(hyprland.close)
        old_hypr_dir = f"/tmp/hypr/keyprobe-test-{os.getpid()}"
        os.makedirs(old_hypr_dir)
        self.closers.append(lambda: shutil.rmtree(old_hypr_dir, ignore_errors=True))
        old_hyprland = Server(os.path.join(old_hypr_dir, ".socket.sock"), lambda r: b"ok",
                              lambda c: c.recv(256).decode())
        self.closers.append(old_hyprland.close)
        dead(self.path("dead.sock"))
        silent_sock = silent(self.path("silent.sock"))
        self.closers.append(silent_sock.close)
        silent_bus = silent(self.path("silent-bus"))
        self.closers.append(silent_bus.close)
        _, wayland = self.wayland()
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
            ("Hyprland before 0.40", {**wayland, "HYPRLAND_INSTANCE_SIGNATURE": os.path.basename(old_hypr_dir)},
             "hyprland", QUICK_MS),
            ("GNOME with Xwayland", {**wayland, **gnome_bus, **x, "GSETTINGS_BACKEND": "keyfile"}, "gnome", QUICK_MS),
            ("bus not answering", {**wayland, "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + self.path("silent-bus")},
             "none", SILENT_MS),
            ("plain X11", x, "x11", QUICK_MS),
            ("DISPLAY without a server", stale_x, "none", QUICK_MS),
            ("none", {}, "none", QUICK_MS),
        ]
        for name, env, expected, most in rows:
            with self.subTest(name):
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
            self.assertEqual(self.drive({**self.wayland()[1], **env}, codes)[0], "sway")
            self.closers.pop()()  # the Wayland socket, made again next time
            self.assertEqual(server.requests, [(0, f"input type:keyboard repeat_delay 500; input type:keyboard {command}")])

    def test_wayfire(self):
        rows = [({"result": "ok"}, "wayfire"),
                ({"error": "input/kb_repeat_rate: Option not found!"}, "x11"),
                ({"result": "ok", "note": "more"}, "x11")]
        for reply, expected in rows:
            with self.subTest(reply=reply):
                self.x.xset("r", "rate", "660", "25")
                path = self.path("wayfire.sock")
                if os.path.exists(path):
                    os.unlink(path)
                server = Server(path, answer_wayfire(reply), read_wayfire)
                _, wayland = self.wayland()
                service, ms = self.drive({**wayland, "WAYFIRE_SOCKET": path, "DISPLAY": self.x.display})
                server.close()
                self.assertEqual(service, expected)
                self.assertLessEqual(ms, QUICK_MS)
                self.assertEqual(server.requests, [{"method": "wayfire/set-config-options", "data": {
                    "input/kb_repeat_delay": 500, "input/kb_repeat_rate": 30}}])

    def test_river(self):
        # river answers a command it takes with success, any other with failure.
        def river(args):
            return None if args[0] == "set-repeat" and len(args) == 3 else "unknown command"
        for codes, rate in ((("1", "0"), "30"), (("1", "0x0b"), "11")):
            compositor, wayland = self.wayland("zriver_control_v1", answer=river)
            service, ms = self.drive({**wayland, "DISPLAY": self.x.display}, codes)
            self.assertEqual((service, compositor.commands), ("river", [["set-repeat", rate, "500"]]))
            self.assertLessEqual(ms, QUICK_MS)
            self.assertEqual(self.x.repeat(), (660, 25), "X11 left alone")
        # A failure, or no answer, is not success: X11 is tried next.
        for answer, most in ((lambda a: "failed", QUICK_MS), (lambda a: "silent", SILENT_MS)):
            _, wayland = self.wayland("zriver_control_v1", answer=answer, name="wayland-2")
            service, ms = self.drive({**wayland, "DISPLAY": self.x.display})
            self.assertEqual(service, "x11")
            self.assertLessEqual(ms, most)
            self.closers.pop()()
        # A socket that takes the connection and never answers costs one deadline.
        s = silent(self.path("wayland-3"))
        self.closers.append(s.close)
        service, ms = self.drive({"WAYLAND_DISPLAY": "wayland-3"})
        self.assertEqual(service, "none")
        self.assertLessEqual(ms, SILENT_MS)

    def test_phoc(self):
        _, wayland = self.wayland("zphoc_layer_shell_effects_v1")
        env = {**wayland, "GSETTINGS_BACKEND": "keyfile", "DISPLAY": self.x.display}
        self.assertEqual(self.drive(env)[0], "phoc")
        for line in ("[org/gnome/desktop/peripherals/keyboard]", "delay=500", "repeat-interval=33"):
            self.assertIn(line, self.keyfile())
        self.assertEqual(self.x.repeat(), (660, 25))
        # Without phoc's global the same compositor is one keyprobe does not know.
        os.unlink(os.path.join(self.dir, "config", "glib-2.0", "settings", "keyfile"))
        _, other = self.wayland(name="wayland-2")
        self.assertEqual(self.drive({**env, **other})[0], "x11")

    def test_labwc(self):
        labwc, env = self.labwc()
        env["WAYLAND_DISPLAY"] = self.wayland()[1]["WAYLAND_DISPLAY"]
        config = os.path.join(self.dir, "config", "labwc")
        rc = os.path.join(config, "rc.xml")
        # No directory of the user's: labwc reads the system's, left as it is.
        self.assertEqual(self.drive(env)[0], "none")
        self.assertFalse(os.path.exists(config))
        os.mkdir(config)
        self.assertEqual(self.drive(env)[0], "labwc")
        self.assertEqual(labwc.stdout.readline(), "reconfigure\n")
        with open(rc) as f:
            self.assertEqual(f.read(), '<?xml version="1.0"?>\n<labwc_config>\n  <keyboard>\n'
                             '    <repeatRate>30</repeatRate>\n    <repeatDelay>500</repeatDelay>\n'
                             '  </keyboard>\n</labwc_config>\n')
        # The user's own file: only the two values change, every other byte stays.
        original = ('<?xml version="1.0"?>\n<!-- <keyboard><repeatRate>1</repeatRate></keyboard> -->\n'
                    '<labwc_config>\n  <core><gap>4</gap></core>\n  <Keyboard>\n    <repeatRate>25</repeatRate>\n'
                    '    <keybind key="W-Return"><action name="Execute" command="foot"/></keybind>\n'
                    '  </Keyboard>\n</labwc_config>\n')
        with open(rc, "w") as f:
            f.write(original)
        os.chmod(rc, 0o640)
        self.assertEqual(self.drive(env, ("1", "0x0b"))[0], "labwc")
        self.assertEqual(labwc.stdout.readline(), "reconfigure\n")
        with open(rc) as f:
            self.assertEqual(f.read(), original.replace("<repeatRate>25<", "<repeatRate>11<").replace(
                "  </Keyboard>", "    <repeatDelay>500</repeatDelay>\n  </Keyboard>"))
        self.assertEqual(os.stat(rc).st_mode & 0o777, 0o640)
        # On any doubt the file stays as it is and X11 is next.
        doubts = {
            "read-only": lambda: os.chmod(rc, 0o440),
            "a link": lambda: (os.rename(rc, rc + ".real"), os.symlink(rc + ".real", rc)),
            "a FIFO": lambda: (os.unlink(rc), os.mkfifo(rc)),
            "two keyboard groups": lambda: open(rc, "w").write(
                "<labwc_config><keyboard></keyboard><keyboard></keyboard></labwc_config>"),
            "markup in a value": lambda: open(rc, "w").write(
                "<labwc_config><keyboard><repeatRate><x/>1</repeatRate></keyboard></labwc_config>"),
            "not closed": lambda: open(rc, "w").write("<labwc_config><keyboard>"),
        }
        for name, make in doubts.items():
            with self.subTest(name):
                for p in (rc, rc + ".real"):
                    if os.path.lexists(p):
                        os.unlink(p)
                with open(rc, "w") as f:
                    f.write(original)
                make()
                before = os.lstat(rc)
                content = None if name == "a FIFO" else open(rc).read() if name != "read-only" else original
                self.x.xset("r", "rate", "660", "25")
                service, ms = self.drive({**env, "DISPLAY": self.x.display})
                self.assertEqual(service, "x11")
                self.assertLessEqual(ms, QUICK_MS)
                after = os.lstat(rc)
                self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))
                if content is not None and name != "a link":
                    self.assertEqual(open(rc).read(), content)
                self.assertEqual(sorted(os.listdir(config)), sorted(
                    n for n in ("rc.xml", "rc.xml.real") if os.path.lexists(os.path.join(config, n))))
        # LABWC_PID naming a process that is not labwc: nothing is signalled.
        os.unlink(rc)
        sleeper = subprocess.Popen(["sleep", "30"])
        self.closers.append(lambda: (sleeper.kill(), sleeper.wait()))
        self.assertEqual(self.drive({**env, "LABWC_PID": str(sleeper.pid)})[0], "none")
        self.assertIsNone(sleeper.poll())
        self.assertFalse(os.path.exists(rc))

    def test_x11_desktops(self):
        x = {"DISPLAY": self.x.display}
        xfce = Bus(self.dir, ["org.xfce.Xfconf", "org.xfce.SettingsDaemon"], XFCONF)
        self.closers.append(xfce.close)
        service, ms = self.drive({**x, "DBUS_SESSION_BUS_ADDRESS": xfce.address})
        self.assertEqual(service, "xfce")
        self.assertLessEqual(ms, QUICK_MS)
        self.assertEqual([xfce.owner.stdout.readline() for _ in range(2)],
                         ["keyboards /Default/KeyRepeat/Delay i 500\n", "keyboards /Default/KeyRepeat/Rate i 30\n"])
        self.assertEqual(self.x.repeat(), (500, 30))
        self.closers.pop()()
        rows = [("org.mate.SettingsDaemon", "mate", "[org/mate/desktop/peripherals/keyboard]",
                 ("delay=500", "rate=11")),
                ("org.cinnamon.Muffin.DisplayConfig", "cinnamon", "[org/cinnamon/desktop/peripherals/keyboard]",
                 ("delay=500", "repeat-interval=92"))]
        for name, expected, group, lines in rows:
            with self.subTest(expected):
                self.x.xset("r", "rate", "660", "25")
                env = {**x, **self.bus(name), "GSETTINGS_BACKEND": "keyfile"}
                self.assertEqual(self.drive(env, ("1", "0x0b"))[0], expected)
                keyfile = self.keyfile()
                self.assertIn(group, keyfile)
                for line in lines:
                    self.assertIn(line, keyfile[keyfile.index(group):])
                self.assertEqual(self.x.xkb_repeat(), (500, 92))
                self.closers.pop()()

    def test_kde(self):
        env = {**self.wayland()[1], **self.bus("org.kde.KWin")}
        self.assertEqual(self.drive(env)[0], "kde")
        with open(os.path.join(self.dir, "config", "kcminputrc")) as f:
            self.assertEqual(f.read(), "[Keyboard]\nKeyRepeat=repeat\nRepeatDelay=500\nRepeatRate=30\n")

    def test_virtual_console(self):
        # A virtual console nothing else uses: its keyboard rate is put back.
        vt = next((f"/dev/tty{n}" for n in range(12, 2, -1) if os.path.exists(f"/dev/tty{n}")), None)
        if vt is None or os.geteuid() != 0:
            skip_or_fail(self, "no virtual console to test on")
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
    unittest.main(verbosity=2)
