"""Which keyboard service sets the key repeat in each kind of session, and
how long it takes, against fakes of each service's socket or bus (a real
dbus-daemon with a fake owner of the compositor's name, a real Xvfb, a
real virtual console where the machine has one)."""

import ctypes
import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402
from fake_peer import Listener  # noqa: E402
from fake_wayland import FakeCompositor  # noqa: E402
from keyprobe_x11 import Xvfb  # noqa: E402
import tmuxterm  # noqa: E402
from tmuxterm import skip_or_fail  # noqa: E402

DRIVER = os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), "repeat_driver"))
# The services wait ANSWER_MS for an answer: what a socket that accepts and
# never answers may cost, and what everything else may.
ANSWER_MS = 50
SILENT_MS = 80
QUICK_MS = 40
# How many times a timed run is made at most while a loaded machine makes it
# miss its bound: a fault misses it every time.
ATTEMPTS = 10
# GNOME's write waits on dconf's writer for 500 ms.
GSETTINGS_MS = 540
# libX11 in its child, on a display that answered the probe, for 500 ms.
LIBX11_MS = 500
KDKBDREP = 0x4B52


class Server(Listener):
    """A unix socket server answering each connection with answer(request)."""

    def __init__(self, path, answer, read):
        super().__init__(path)
        self.answer, self.read, self.requests = answer, read, []
        self.start()

    def serve(self, conn):
        request = self.read(conn)
        self.requests.append(request)
        reply = self.answer(request)
        if reply:
            conn.sendall(reply)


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
# An xfconfd that takes 30 ms for each call: within one call's deadline,
# not within one for both.
SLOW_XFCONF = XFCONF.replace("    channel, prop, value = params.unpack()\n",
                             "    __import__('time').sleep(0.03)\n    channel, prop, value = params.unpack()\n")
assert SLOW_XFCONF != XFCONF
# An xfconfd that answers each call after 60 ms, later than its deadline.
LATE_XFCONF = SLOW_XFCONF.replace("sleep(0.03)", "sleep(0.06)")
assert LATE_XFCONF != SLOW_XFCONF
# An xfconfd that refuses the property, as it refuses a locked one.
REFUSING_XFCONF = XFCONF.replace(
    "    invocation.return_value(None)\n",
    "    invocation.return_dbus_error('org.xfce.Xfconf.Error.PermissionDenied',\n"
    "                                 f'Permission denied while modifying property \"{prop}\" on channel \"{channel}\"')\n")
assert REFUSING_XFCONF != XFCONF


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def read(path):
    with open(path) as f:
        return f.read()


class Niri(Listener):
    """niri's IPC socket: one JSON request a line, one JSON reply a line, as
    many as the client sends; LoadConfigFile answered as given."""

    def __init__(self, path, load_reply='{"Ok":"Handled"}'):
        super().__init__(path)
        self.load_reply, self.requests = load_reply, []
        self.start()

    def serve(self, conn):
        with conn.makefile("rwb") as f:
            for line in f:
                request = json.loads(line)
                self.requests.append(request)
                reply = '{"Ok":{"Version":"25.08"}}' if request == "Version" else self.load_reply
                f.write(reply.encode() + b"\n")
                f.flush()


def read_wayfire(conn):
    (length,) = struct.unpack("=I", conn.recv(4, socket.MSG_WAITALL))
    return json.loads(conn.recv(length, socket.MSG_WAITALL))


def answer_wayfire(reply):
    data = json.dumps(reply).encode()
    return lambda request: struct.pack("=I", len(data)) + data


# labwc: its Wayland socket, served by the process named labwc (the one a
# client finds behind WAYLAND_DISPLAY), rc.xml read again on SIGHUP, and,
# like 0.5.3, no LABWC_PID given to anyone.
LABWC = """
import ctypes, os, signal, sys
sys.path.insert(0, sys.argv[2])
from fake_wayland import FakeCompositor
ctypes.CDLL(None).prctl(15, b"labwc", 0, 0, 0)  # PR_SET_NAME: what /proc/PID/comm shows
if len(sys.argv) > 3:  # another user's
    os.setgid(int(sys.argv[3]))
    os.setuid(int(sys.argv[3]))
# Blocked in every thread and waited for here: a handler would run only
# once the main thread woke, and the signal may wake another.
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGHUP})
compositor = FakeCompositor(sys.argv[1], ["wl_compositor", "wl_seat"])
print("ready", flush=True)
while True:
    signal.sigwait({signal.SIGHUP})
    print("reconfigure", flush=True)
"""


# wayfire 0.7: its Wayland socket, and its watch of the configuration file
# as wayfire sets it up (the directory for files made in it, when it has
# found the file itself; the file for changes), the file read again when
# the file's own watch reports anything (a file renamed over it ends that
# watch) or a file of its name is made; every watch is set again after any
# event. Each reading is printed. A busy wayfire, held up between reading
# its first event and setting its watches again, sets them only once the
# file has been replaced; a late one only once the new file has been
# changed (as the test learns from a watch of its own on the directory).
WAYFIRE = """
import ctypes, json, os, select, struct, sys, time
sys.path.insert(0, sys.argv[4])
from fake_wayland import FakeCompositor
libc = ctypes.CDLL(None, use_errno=True)
libc.prctl(15, b"wayfire", 0, 0, 0)  # PR_SET_NAME: what /proc/PID/comm shows
socket_path, config, mode = sys.argv[1], sys.argv[2], sys.argv[3]
watch_dir, busy, late = mode != "file", mode in ("busy", "late"), mode == "late"
compositor = FakeCompositor(socket_path, ["wl_compositor", "wl_seat"])
fd = libc.inotify_init1(0o2000000)
IN_MODIFY, IN_CREATE = 0x2, 0x100
def readd():
    global file_watch, watched
    watched = os.stat(config).st_ino if os.path.exists(config) else None
    if watch_dir:
        libc.inotify_add_watch(fd, os.path.dirname(config).encode(), IN_CREATE)
    file_watch = libc.inotify_add_watch(fd, config.encode(), IN_MODIFY)
def events(data):
    at = 0
    while at < len(data):
        wd, mask, cookie, length = struct.unpack_from("iIII", data, at)
        yield wd, data[at + 16:at + 16 + length].rstrip(b"\\0").decode()
        at += 16 + length
changes = libc.inotify_init1(0o2000000)
libc.inotify_add_watch(changes, os.path.dirname(config).encode(), IN_MODIFY)
readd()
print("ready", flush=True)
while True:
    data = os.read(fd, 4096)
    reload = False
    for wd, name in events(data):
        # wayfire compares with the file's name after its last slash, slash and all
        reload |= wd == file_watch or name == config[config.rfind("/"):]
    if reload and os.path.exists(config):
        with open(config) as f:
            print(json.dumps(f.read()), flush=True)
    if busy:
        busy, until = False, time.monotonic() + 1
        while not late and os.stat(config).st_ino == watched and time.monotonic() < until:
            pass
        while late and select.select([changes], [], [], max(0, until - time.monotonic()))[0]:
            if os.path.basename(config) in (name for _, name in events(os.read(changes, 4096))):
                break
    readd()
"""


# dconf's writer as dconf-service is when it cannot store a change (its
# database directory unusable): every call to it answered with an error,
# the one dconf-service sends then; the members called are printed. It owns
# the names given (ca.desrt.dconf among them).
REFUSING_DCONF = """
import sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
ERROR = "org.gtk.GDBus.UnmappedGError.Quark._g_2dfile_2derror_2dquark.Code5"
def refuse(connection, message, incoming):
    if not incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL:
        return message
    print(message.get_member(), flush=True)
    reply = message.new_method_error_literal(ERROR, "Cannot open dconf database: Not a directory")
    connection.send_message(reply, Gio.DBusSendMessageFlags.NONE)
    return None
bus.add_filter(refuse)
for name in sys.argv[1:]:
    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE,
                                   lambda c, n: print(n, flush=True), lambda c, n: sys.exit(1))
GLib.MainLoop().run()
"""


# Owns the names and takes every call to them without ever answering.
SQUATTER = """
import sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
def drop(connection, message, incoming):
    return None if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL else message
bus.add_filter(drop)
for name in sys.argv[1:]:
    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE,
                                   lambda c, n: print(n, flush=True), lambda c, n: sys.exit(1))
GLib.MainLoop().run()
"""


def signal_message(serial):
    """A D-Bus signal without a body, little-endian: what a flooding peer sends."""
    def field(code, kind, value):
        data = value.encode()
        return struct.pack("<B1sc", code, b"\x01", kind.encode()) + b"\0" + struct.pack("<I", len(data)) + data + b"\0"
    fields = b""
    for code, kind, value in ((1, "o", "/org/example/Flood"), (2, "s", "org.example.Flood"), (3, "s", "Tick")):
        fields += b"\0" * (-len(fields) % 8) + field(code, kind, value)
    header = b"l\x04\x00\x01" + struct.pack("<III", 0, serial, len(fields)) + fields
    return header + b"\0" * (-len(header) % 8)


class FloodingBus(Listener):
    """A session bus socket that logs a client in, then sends it signals
    without end and answers nothing."""

    threaded = True

    def __init__(self, path):
        super().__init__(path)
        self.start()

    def serve(self, conn):
        try:
            got = b""
            while b"AUTH" not in got or not got.endswith(b"\r\n"):
                got += conn.recv(256)
            conn.sendall(b"OK 0123456789abcdef0123456789abcdef\r\n")
            burst = b"".join(signal_message(n) for n in range(1, 200))
            while True:
                conn.sendall(burst)
        except OSError:
            return


class FakeBus(Listener):
    """A session bus of its own making on an abstract socket, answering in
    the given byte order ('l' or 'B') with header fields that end 4 bytes
    short of the body's 8-byte boundary: Hello, NameHasOwner for the owned
    names, GetId unless get_id is False (then it hangs up), each answer
    after delay seconds (a number, or one by member); a member in silent is
    never answered. It keeps the members of the signals it is sent."""

    def __init__(self, name, order, owned, get_id=True, delay=0.0, unique=None, silent=()):
        super().__init__("\0" + name)
        self.address = f"unix:abstract={name}"
        self.order, self.owned, self.get_id, self.signals = order, owned, get_id, []
        self.delay, self.silent = delay, silent  # before each answer; never answered
        # A unique name for the client: then every reply names it first, as
        # dbus-daemon's do (destination, reply serial, signature, sender).
        self.unique = unique
        self.start()

    def take(self, conn):
        try:
            super().take(conn)
        except (OSError, struct.error, ValueError):
            pass

    def reply(self, serial, signature, body):
        e = "<" if self.order == "l" else ">"
        fields = b""
        if self.unique:
            fields = struct.pack(e + "B1scxI", 6, b"\x01", b"s", len(self.unique)) + self.unique.encode() + b"\0"
            fields += b"\0" * (-len(fields) % 8)  # DESTINATION
        fields += struct.pack(e + "B1scxI", 5, b"\x01", b"u", serial)  # REPLY_SERIAL
        fields += struct.pack(e + "B1scxB", 8, b"\x01", b"g", len(signature)) + signature.encode() + b"\0"
        fields += b"\0" * (-len(fields) % 8)
        fields += struct.pack(e + "B1scxI", 7, b"\x01", b"s", 3) + b"a.b\0"  # SENDER, ends at 4 mod 8
        header = self.order.encode() + b"\x02\x00\x01" + struct.pack(e + "III", len(body), 9000 + serial, len(fields))
        header += fields
        return header + b"\0" * (-len(header) % 8) + body

    def serve(self, conn):
        data = b""
        while b"\r\n" not in data:
            data += conn.recv(256)
        conn.sendall(b"OK 0123456789abcdef0123456789abcdef\r\n")
        data = data[data.index(b"\r\n") + 2:]
        while b"BEGIN\r\n" not in data:
            data += conn.recv(256)
        data = data[data.index(b"BEGIN\r\n") + 7:]
        e = "<" if self.order == "l" else ">"
        while True:
            while len(data) < 16:
                more = conn.recv(4096)
                if not more:
                    return
                data += more
            kind = data[1]
            body_size, serial, fields_size = struct.unpack("<III", data[4:16])
            total = 16 + fields_size + (-(16 + fields_size) % 8) + body_size
            while len(data) < total:
                more = conn.recv(4096)
                if not more:
                    return
                data += more
            fields = data[16:16 + fields_size]
            body = data[total - body_size:total]
            data = data[total:]
            member = re.findall(rb"\x03\x01s\x00....([A-Za-z]+)\x00", fields, re.S)
            member = member[0].decode() if member else ""
            if kind == 4:
                self.signals.append(member)
                continue
            time.sleep(self.delay.get(member, 0) if isinstance(self.delay, dict) else self.delay)
            if member in self.silent:
                continue
            if member == "Hello":
                unique = (self.unique or ":1.1").encode()
                conn.sendall(self.reply(serial, "s", struct.pack(e + "I", len(unique)) + unique + b"\0"))
            elif member == "NameHasOwner":
                name = body[4:4 + struct.unpack("<I", body[:4])[0]].decode()
                conn.sendall(self.reply(serial, "b", struct.pack(e + "I", name in self.owned)))
            elif member == "GetId":
                if not self.get_id:
                    return
                conn.sendall(self.reply(serial, "s", struct.pack(e + "I", 32) + b"0" * 32 + b"\0"))


class Bus:
    """A private dbus-daemon, and a process owning the given names on it
    (and one owning the squatted names, answering no call to them)."""

    def __init__(self, directory, names, squatted=(), script=NAME_OWNER):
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
        self.squatter = subprocess.Popen([ds.DEBIAN_PYTHON, "-c", SQUATTER, *squatted], env=env,
                                         stdout=subprocess.PIPE, text=True)
        for _ in squatted:
            self.squatter.stdout.readline()

    def close(self):
        for p in (self.squatter, self.owner, self.daemon):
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

    def drive(self, env, codes=("1", "0"), console=None, cwd=None, expect=None):
        """(service, ms). expect: the service that answers in time: a run that
        gave another after waiting out ANSWER_MS (a fake peer, a Python
        thread, or the X server late on a loaded machine) is made again, up
        to ATTEMPTS times in all; a wrong answer in time is not."""
        full = {"PATH": os.environ["PATH"], "HOME": self.dir, "XDG_RUNTIME_DIR": self.run_dir,
                "XDG_CONFIG_HOME": os.path.join(self.dir, "config"), **env}
        for _ in range(ATTEMPTS):
            stdin = os.open(console or os.devnull, os.O_RDWR | os.O_NOCTTY)
            try:
                r = subprocess.run([DRIVER, *codes], env=full, capture_output=True, text=True, stdin=stdin,
                                   preexec_fn=vt_session if console else os.setsid, timeout=10, cwd=cwd)
            finally:
                os.close(stdin)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, "", "nothing is printed")
            service, ms = r.stdout.split()
            if expect is None or service == expect or int(ms) < ANSWER_MS:
                break
        return service, int(ms)

    def timed(self, attempt, most):
        """attempt(), a drive and what it sets up, giving (service, ms, ...):
        made again, up to ATTEMPTS times in all, a moment apart, while it
        takes longer than most ms. On a loaded machine (2 busy cores) a fake
        peer (a Python thread) can miss its moment, or an fsync wait on the
        disk, several times in a row; a service that waits where it should
        not is slow every time."""
        for _ in range(ATTEMPTS):
            result = attempt()
            if result[1] <= most:
                break
            time.sleep(0.1)
        self.assertLessEqual(result[1], most)
        return result

    def wayland(self, *extra, answer=lambda args: None, name="wayland-1", versions=None):
        """A compositor's socket with the usual globals and the extra ones."""
        c = FakeCompositor(self.path(name), ["wl_compositor", "wl_seat", *extra], answer, versions)
        self.closers.append(c.close)
        return c, {"WAYLAND_DISPLAY": name}

    def sway(self):
        server = Server(self.path("sway-ipc.sock"), answer_i3, read_i3)
        self.closers.append(server.close)
        return server, {"SWAYSOCK": self.path("sway-ipc.sock")}

    def bus(self, *names, squatted=(), script=NAME_OWNER):
        b = Bus(self.dir, names, squatted, script)
        self.closers.append(b.close)
        return {"DBUS_SESSION_BUS_ADDRESS": b.address}

    def labwc(self, name="wayland-labwc", uid=None):
        """A labwc serving the Wayland socket name (a path when uid, the
        user it runs as, is given), and the environment it gives a client."""
        p = subprocess.Popen([sys.executable, "-c", LABWC, self.path(name) if uid is None else name,
                              os.path.dirname(os.path.abspath(__file__)), *([str(uid)] if uid is not None else [])],
                             stdout=subprocess.PIPE, text=True)
        self.closers.append(lambda: (p.kill(), p.wait(), p.stdout.close()))
        self.assertEqual(p.stdout.readline(), "ready\n")
        return p, {"WAYLAND_DISPLAY": name}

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
            ("Hyprland before 0.40", {**wayland, "HYPRLAND_INSTANCE_SIGNATURE": os.path.basename(old_hypr_dir)}
             if old_hypr_dir else None, "hyprland", QUICK_MS),
            ("GNOME with Xwayland", {**wayland, **gnome_bus, **x, "GSETTINGS_BACKEND": "keyfile"}, "gnome", QUICK_MS),
            ("bus not answering", {**wayland, "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + self.path("silent-bus")},
             "none", SILENT_MS),
            # The bus is asked once, for the desktops of Wayland and X11 alike.
            ("bus not answering, Xwayland", {**wayland, "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + self.path("silent-bus"),
                                             **x}, "x11", SILENT_MS),
            ("plain X11", x, "x11", QUICK_MS),
            ("DISPLAY without a server", stale_x, "none", QUICK_MS),
            ("none", {}, "none", QUICK_MS),
        ]
        for name, env, expected, most in rows:
            with self.subTest(name):
                if env is None:
                    skip_or_fail(self, "/tmp/hypr is another user's: no socket of the test's there")
                def attempt():
                    sway.requests.clear()
                    self.x.xset("r", "rate", "660", "25")
                    return self.drive(env)
                service, ms = self.timed(attempt, most)
                print(f"{name}: {service} in {ms} ms", file=sys.stderr)
                self.assertEqual(service, expected)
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

    def x_socket(self, answer, hold=False):
        """A local X display number whose socket accepts, answering the
        connection setup with answer (None: never), and then closing the
        connection or (hold) keeping it open without a word more."""
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        number = next(n for n in range(4000 + os.getpid() % 1000, 6000) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        path = f"/tmp/.X11-unix/X{number}"
        if answer is None:
            s = silent(path)
            self.closers.append(s.close)
        else:
            held = []
            def read(conn):
                if hold:
                    held.append(conn.dup())
                return conn.recv(12)
            server = Server(path, lambda r: answer, read)
            self.closers.append(lambda: [c.close() for c in held])
            self.closers.append(server.close)
        self.closers.append(lambda: os.unlink(path))
        return {"DISPLAY": f":{number}"}

    def test_hostile_peers(self):
        flood_path = self.path("flooding-bus")
        flooding = FloodingBus(flood_path)
        self.closers.append(flooding.close)
        _, wayland = self.wayland()
        squatted = self.bus("org.gnome.Mutter.DisplayConfig", squatted=("ca.desrt.dconf",))
        rows = [
            ("a bus that floods", {**wayland, "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + flood_path},
             "none", SILENT_MS),
            ("dconf's writer owned, never answering",
             {**wayland, **squatted, "GSETTINGS_BACKEND": "dconf", "DBUS_SESSION_BUS_ADDRESS": squatted["DBUS_SESSION_BUS_ADDRESS"]},
             "none", GSETTINGS_MS),
            ("an X socket that never answers", self.x_socket(None), "none", SILENT_MS),
            ("an X socket answering garbage", self.x_socket(b"HTTP/1.0 400 Bad Request\r\n\r\n" * 4), "none", SILENT_MS),
            # Success, protocol 11.0, 1020 bytes to follow; none follow.
            ("an X server stopping halfway", self.x_socket(b"\x01\x00\x0b\x00\x00\x00\xff\x00", hold=True),
             "none", SILENT_MS),
        ]
        for name, env, expected, most in rows:
            with self.subTest(name):
                service, ms = self.timed(lambda: self.drive(env), most)
                print(f"{name}: {service} in {ms} ms", file=sys.stderr)
                self.assertEqual(service, expected)

    def test_a_break_during_a_write_that_hangs(self):
        # GNOME's write waits on a dconf writer that never answers; each way
        # of ending keyprobe (Ctrl-\\ twice is SIGQUIT twice) ends the driver
        # at once, and no process of its is left.
        env = {**self.wayland()[1], **self.bus("org.gnome.Mutter.DisplayConfig", squatted=("ca.desrt.dconf",)),
               "GSETTINGS_BACKEND": "dconf", "PATH": os.environ["PATH"], "HOME": self.dir,
               "XDG_RUNTIME_DIR": self.run_dir, "XDG_CONFIG_HOME": os.path.join(self.dir, "config")}
        for signals in ((signal.SIGTERM,), (signal.SIGINT,), (signal.SIGHUP,), (signal.SIGQUIT, signal.SIGQUIT)):
            with self.subTest(signals=signals):
                p = subprocess.Popen([DRIVER, "1", "0"], env=env, stdout=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
                time.sleep(0.15)  # well into the write
                children = subprocess.run(["pgrep", "-s", str(p.pid)], capture_output=True, text=True).stdout.split()
                start = time.monotonic()
                for s in signals:
                    p.send_signal(s)
                    time.sleep(0.01)
                self.assertEqual(p.wait(5), 255)
                print(f"{signals} in the GNOME write: ended in {(time.monotonic() - start) * 1000:.0f} ms",
                      file=sys.stderr)
                p.stdout.close()
                self.assertGreater(len(children), 1, "the write runs in a child of the driver")
                time.sleep(0.1)
                left = subprocess.run(["ps", "-o", "pid=,stat=", "-s", str(p.pid)], capture_output=True,
                                      text=True).stdout
                running = [line for line in left.splitlines() if not line.split()[1].startswith("Z")]
                self.assertEqual(running, [], "no process of the driver's left running (a zombie waits for its reaper)")

    def test_sway_commands_for_both_settings(self):
        server, env = self.sway()
        for codes, command in ((("1", "0"), "repeat_rate 30"), (("1", "0x0b"), "repeat_rate 11")):
            server.requests.clear()
            self.assertEqual(self.drive({**self.wayland()[1], **env}, codes, expect="sway")[0], "sway")
            self.closers.pop()()  # the Wayland socket, made again next time
            self.assertEqual(server.requests, [(0, f"input type:keyboard repeat_delay 500; input type:keyboard {command}")])

    def test_wayfire(self):
        rows = [({"result": "ok"}, "wayfire"),
                ({"error": "input/kb_repeat_rate: Option not found!"}, "x11"),
                ({"result": "ok", "note": "more"}, "x11")]
        for reply, expected in rows:
            with self.subTest(reply=reply):
                path = self.path("wayfire.sock")

                def attempt():
                    self.x.xset("r", "rate", "660", "25")
                    if os.path.exists(path):
                        os.unlink(path)
                    server = Server(path, answer_wayfire(reply), read_wayfire)
                    _, wayland = self.wayland()
                    service, ms = self.drive({**wayland, "WAYFIRE_SOCKET": path, "DISPLAY": self.x.display})
                    server.close()
                    self.closers.pop()()
                    return service, ms, server
                service, ms, server = self.timed(attempt, QUICK_MS)
                self.assertEqual(service, expected)
                self.assertEqual(server.requests, [{"method": "wayfire/set-config-options", "data": {
                    "input/kb_repeat_delay": 500, "input/kb_repeat_rate": 30}}])
        # wayfire takes whole characters per second: 10.9 is 11.
        path = self.path("wayfire.sock")
        os.unlink(path)
        server = Server(path, answer_wayfire({"result": "ok"}), read_wayfire)
        self.closers.append(server.close)
        self.assertEqual(self.drive({**self.wayland()[1], "WAYFIRE_SOCKET": path}, ("1", "0x0b"), expect="wayfire")[0], "wayfire")
        self.assertEqual(server.requests[0]["data"], {"input/kb_repeat_delay": 500, "input/kb_repeat_rate": 11})

    def wayfire_07(self, config, mode):
        """A wayfire 0.7 watching config as wayfire does (mode: its file only,
        its directory too, or busy); its readings come on stdout."""
        name = f"wayland-wf{len(self.closers)}"
        p = subprocess.Popen([sys.executable, "-c", WAYFIRE, self.path(name), config, mode,
                              os.path.dirname(os.path.abspath(__file__))],
                             stdout=subprocess.PIPE, text=True)
        self.closers.append(lambda: (p.kill(), p.wait(), p.stdout.close()))
        self.assertEqual(p.stdout.readline(), "ready\n")
        return p, {"WAYLAND_DISPLAY": name, "WAYFIRE_CONFIG_FILE": config, "DISPLAY": self.x.display}

    def reading(self, wayfire, seconds=2.0):
        """What wayfire read last when it read its file again, or None: its
        readings until none comes for a while."""
        last = None
        while select.select([wayfire.stdout], [], [], seconds if last is None else 0.3)[0]:
            last = json.loads(wayfire.stdout.readline())
        return last

    def test_wayfire_file(self):
        ini = os.path.join(self.dir, "config", "wayfire.ini")
        original = ("[core]\nplugins = alpha autostart \\\n  command\n\n[input]\nxkb_layout = us\n"
                    "kb_repeat_rate = 25 # mine\nkb_repeat_delay=600\n\n[command]\nbinding_t = <super> KEY_T\n")
        rows = [
            # Both keys there: only their values change.
            (original, ("1", "0x0b"), original.replace("= 25 #", "= 11 #").replace("delay=600", "delay=500")),
            # One missing: after [input]'s last line; a key of ours in another section is not ours.
            ("[input]\nkb_repeat_delay = 250\n\n[other]\nkb_repeat_rate = 1\n", ("1", "0"),
             "[input]\nkb_repeat_delay = 500\nkb_repeat_rate = 30\n\n[other]\nkb_repeat_rate = 1\n"),
            # No [input]: one of its own at the end; a '#' escaped is not a comment.
            ("[core]\nxwayland = true \\# [input]", ("1", "0"),
             "[core]\nxwayland = true \\# [input]\n\n[input]\nkb_repeat_delay = 500\nkb_repeat_rate = 30\n"),
            # [input] last, its file without a final newline.
            ("[input]\nkb_repeat_rate = 9", ("1", "0"), "[input]\nkb_repeat_rate = 30\nkb_repeat_delay = 500\n"),
        ]
        for mode in ("dir", "file", "busy"):
            for before, codes, after in rows:
                with self.subTest(mode=mode, before=before):
                    base = len(self.closers)

                    def attempt():
                        while len(self.closers) > base:
                            self.closers.pop()()
                        write(ini, before)
                        os.chmod(ini, 0o640)
                        wayfire, env = self.wayfire_07(ini, mode)
                        self.x.xset("r", "rate", "660", "25")
                        return (*self.drive(env, codes), wayfire)
                    service, ms, wayfire = self.timed(attempt, QUICK_MS)
                    self.assertEqual((service, read(ini)), ("wayfire", after))
                    self.assertEqual(os.stat(ini).st_mode & 0o777, 0o640)
                    self.assertEqual(self.x.repeat(), (660, 25), "X11 left alone")
                    self.assertEqual(self.reading(wayfire), after, "wayfire read the new file")
                    self.assertEqual(sorted(os.listdir(os.path.dirname(ini))), ["wayfire.ini"])
                    self.closers.pop()()
        # On any doubt the file stays as it is, wayfire reads nothing, X11 is next.
        wayfire, env = self.wayfire_07(ini, "dir")
        doubts = ["[input]\nkb_repeat_rate = 1\n[input]\n", "[input]\nkb_repeat_rate = 1\nkb_repeat_rate = 2\n",
                  "[input]\nkb_repeat_rate = \\\n  1\n", "[input]\nkb_repeat_delay\n", "[input\\\n]\n",
                  "[input]\nkb_repeat_rate = 1\0\n"]
        for before in doubts:
            with self.subTest(doubt=before):
                write(ini, before)
                self.reading(wayfire, 0.5)  # the test's own write
                inode = os.stat(ini).st_ino
                self.assertEqual(self.drive(env, expect="x11")[0], "x11")
                self.assertEqual((read(ini), os.stat(ini).st_ino), (before, inode))
                self.assertIsNone(self.reading(wayfire, 0.3))
        # A file with a second name: a rename would part the two.
        write(ini, original)
        self.reading(wayfire, 0.5)
        second = os.path.join(self.dir, "wayfire.ini.second")
        os.link(ini, second)
        self.closers.append(lambda: os.path.exists(second) and os.unlink(second))
        self.assertEqual(self.drive(env)[0], "x11")
        self.assertEqual((read(ini), os.stat(ini).st_nlink, os.stat(second).st_ino),
                         (original, 2, os.stat(ini).st_ino))
        os.unlink(second)
        # A name relative to wayfire's own working directory is not ours to guess, even
        # where one of that name lies in ours.
        write(ini, original)
        self.reading(wayfire, 0.5)
        self.assertEqual(self.drive({**env, "WAYFIRE_CONFIG_FILE": "wayfire.ini"},
                                    cwd=os.path.dirname(ini))[0], "x11")
        self.assertEqual(read(ini), original)
        # WAYFIRE_CONFIG_FILE left over in another compositor's session: its file is not touched.
        _, other = self.wayland(name="wayland-other")
        self.assertEqual(self.drive({**env, **other}, expect="x11")[0], "x11")
        self.assertEqual(read(ini), original)
        # The same file, the compositor wayfire: taken (what the two rows above changed).
        self.assertEqual(self.drive(env, expect="wayfire")[0], "wayfire")
        self.assertIsNotNone(self.reading(wayfire))
        # No file: wayfire reads its defaults, and none is made.
        os.unlink(ini)
        self.assertEqual(self.drive(env, expect="x11")[0], "x11")
        self.assertFalse(os.path.exists(ini))

    def test_river(self):
        # river answers a command it takes with success, any other with failure.
        def river(args):
            return None if args[0] == "set-repeat" and len(args) == 3 else "unknown command"
        for codes, rate in ((("1", "0"), "30"), (("1", "0x0b"), "11")):
            def attempt():
                compositor, wayland = self.wayland("zriver_control_v1", answer=river, name=f"wayland-r{rate}")
                self.x.xset("r", "rate", "660", "25")
                service, ms = self.drive({**wayland, "DISPLAY": self.x.display}, codes)
                self.closers.pop()()
                return service, ms, compositor
            service, ms, compositor = self.timed(attempt, QUICK_MS)
            self.assertEqual((service, compositor.commands), ("river", [["set-repeat", rate, "500"]]))
            self.assertEqual(self.x.repeat(), (660, 25), "X11 left alone")
        # A failure, or no answer, is not success: X11 is tried next.
        for answer, most in ((lambda a: "failed", QUICK_MS), (lambda a: "silent", SILENT_MS)):
            def attempt():
                _, wayland = self.wayland("zriver_control_v1", answer=answer, name="wayland-2")
                try:
                    return self.drive({**wayland, "DISPLAY": self.x.display})
                finally:
                    self.closers.pop()()
            self.assertEqual(self.timed(attempt, most)[0], "x11")
        # A socket that takes the connection and never answers costs one deadline.
        s = silent(self.path("wayland-3"))
        self.closers.append(s.close)
        self.assertEqual(self.timed(lambda: self.drive({"WAYLAND_DISPLAY": "wayland-3"}), SILENT_MS)[0], "none")

    def test_niri(self):
        config = os.path.join(self.dir, "config", "niri")
        kdl = os.path.join(config, "config.kdl")
        os.mkdir(config)
        _, wayland = self.wayland()
        niri = Niri(self.path("niri.sock"))
        self.closers.append(niri.close)
        env = {**wayland, "NIRI_SOCKET": self.path("niri.sock"), "DISPLAY": self.x.display}
        original = ('// niri\ninput {\n    keyboard {\n        xkb {\n            layout "us"\n        }\n'
                    '        repeat-delay 600 // mine\n    }\n    touchpad { tap; }\n}\n'
                    'binds { Mod+T { spawn "foot"; } }\n')
        rows = [
            (original, ("1", "0x0b"), original.replace("repeat-delay 600", "repeat-delay 500").replace(
                "        repeat-delay 500 // mine\n", "        repeat-delay 500 // mine\n        repeat-rate 11\n")),
            ("input {\n    touchpad { tap; }\n}\n", ("1", "0"),
             "input {\n    touchpad { tap; }\n    keyboard {\n        repeat-delay 500\n        repeat-rate 30\n    }\n}\n"),
            ("binds { }", ("1", "0"),
             "binds { }\ninput {\n    keyboard {\n        repeat-delay 500\n        repeat-rate 30\n    }\n}\n"),
        ]
        for before, codes, after in rows:
            with self.subTest(before=before):
                def attempt():
                    write(kdl, before)
                    niri.requests.clear()
                    self.x.xset("r", "rate", "660", "25")
                    return self.drive(env, codes)
                service, ms = self.timed(attempt, QUICK_MS)
                self.assertEqual((service, read(kdl)), ("niri", after))
                self.assertEqual(niri.requests, ["Version", {"Action": {"LoadConfigFile": {}}}])
                self.assertEqual(self.x.repeat(), (660, 25), "X11 left alone")
        # On any doubt the file stays as it is and X11 is next.
        doubts = ["input { /-keyboard { repeat-delay 1; } }\n", 'include "other.kdl"\ninput { }\n',
                  "input { keyboard { repeat-rate 1.5; } }\n", "input { keyboard { } } input { }\n",
                  "input { keyboard {\n", 'binds { Mod+T { spawn r#"foot"#; } }\n']
        for before in doubts:
            with self.subTest(doubt=before):
                write(kdl, before)
                inode = os.stat(kdl).st_ino
                self.assertEqual(self.drive(env, expect="x11")[0], "x11")
                self.assertEqual((read(kdl), os.stat(kdl).st_ino), (before, inode))
                self.assertEqual(os.listdir(config), ["config.kdl"])
        # A file with a second name: a rename would part the two.
        write(kdl, original)
        second = os.path.join(self.dir, "config.kdl.second")
        os.link(kdl, second)
        self.closers.append(lambda: os.path.exists(second) and os.unlink(second))
        self.assertEqual(self.drive(env)[0], "x11")
        self.assertEqual((read(kdl), os.stat(kdl).st_nlink, os.stat(second).st_ino),
                         (original, 2, os.stat(kdl).st_ino))
        os.unlink(second)
        # No file of its own (niri makes one at its first start): none is made.
        os.unlink(kdl)
        self.assertEqual(self.drive(env, expect="x11")[0], "x11")
        self.assertFalse(os.path.exists(kdl))
        # A niri socket that never answers: the file is not touched.
        write(kdl, original)
        s = silent(self.path("niri-silent.sock"))
        self.closers.append(s.close)
        service, ms = self.timed(lambda: self.drive({**env, "NIRI_SOCKET": self.path("niri-silent.sock")}), SILENT_MS)
        self.assertEqual((service, read(kdl)), ("x11", original))

    def test_phoc(self):
        _, wayland = self.wayland("zphoc_layer_shell_effects_v1")
        env = {**wayland, "GSETTINGS_BACKEND": "keyfile", "DISPLAY": self.x.display}
        self.assertEqual(self.drive(env, expect="phoc")[0], "phoc")
        for line in ("[org/gnome/desktop/peripherals/keyboard]", "delay=500", "repeat-interval=33"):
            self.assertIn(line, self.keyfile())
        self.assertEqual(self.x.repeat(), (660, 25))
        # Without phoc's global the same compositor is one keyprobe does not know.
        os.unlink(os.path.join(self.dir, "config", "glib-2.0", "settings", "keyfile"))
        _, other = self.wayland(name="wayland-2")
        self.assertEqual(self.drive({**env, **other}, expect="x11")[0], "x11")

    def test_labwc(self):
        labwc, env = self.labwc()
        config = os.path.join(self.dir, "config", "labwc")
        rc = os.path.join(config, "rc.xml")
        # No directory of the user's: labwc reads the system's, left as it is.
        self.assertEqual(self.drive(env)[0], "none")
        self.assertFalse(os.path.exists(config))
        os.mkdir(config)
        self.assertEqual(self.drive(env, expect="labwc")[0], "labwc")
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
        self.assertEqual(self.drive(env, ("1", "0x0b"), expect="labwc")[0], "labwc")
        self.assertEqual(labwc.stdout.readline(), "reconfigure\n")
        with open(rc) as f:
            self.assertEqual(f.read(), original.replace("<repeatRate>25<", "<repeatRate>11<").replace(
                "  </Keyboard>", "    <repeatDelay>500</repeatDelay>\n  </Keyboard>"))
        self.assertEqual(os.stat(rc).st_mode & 0o777, 0o640)
        # On any doubt the file stays as it is and X11 is next.
        outside = tempfile.mktemp(prefix="rc.xml.", dir="/tmp")
        self.closers.append(lambda: os.path.exists(outside) and os.unlink(outside))
        doubts = {
            "read-only": lambda: os.chmod(rc, 0o440),
            # A link out of the home directory (one of the user's own into it is followed).
            "a link": lambda: (shutil.move(rc, outside), os.symlink(outside, rc)),
            "a FIFO": lambda: (os.unlink(rc), os.mkfifo(rc)),
            "two keyboard groups": lambda: write(rc, "<labwc_config><keyboard></keyboard><keyboard></keyboard></labwc_config>"),
            "markup in a value": lambda: write(rc, "<labwc_config><keyboard><repeatRate><x/>1</repeatRate></keyboard></labwc_config>"),
            "not closed": lambda: write(rc, "<labwc_config><keyboard>"),
            # A rename would part the two names.
            "a second name": lambda: os.link(rc, second),
        }
        second = os.path.join(self.dir, "rc.xml.second")
        self.closers.append(lambda: os.path.exists(second) and os.unlink(second))
        for name, make in doubts.items():
            with self.subTest(name):
                for p in (rc, outside, second):
                    if os.path.lexists(p):
                        os.unlink(p)
                with open(rc, "w") as f:
                    f.write(original)
                make()
                before = os.lstat(rc)
                content = None if name in ("a FIFO", "a link") else read(rc)

                def attempt():
                    self.x.xset("r", "rate", "660", "25")
                    return self.drive({**env, "DISPLAY": self.x.display})
                self.assertEqual(self.timed(attempt, QUICK_MS)[0], "x11")
                after = os.lstat(rc)
                self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))
                if content is not None:
                    self.assertEqual(read(rc), content)
                self.assertEqual(os.listdir(config), ["rc.xml"])
                if name == "a link":
                    with open(outside) as f:
                        self.assertEqual(f.read(), original)
                if name == "a second name":
                    self.assertEqual((os.stat(second).st_ino, after.st_nlink), (after.st_ino, 2))
        # LABWC_PID naming another process than the one behind the socket: nothing is signalled.
        os.unlink(rc)
        sleeper = subprocess.Popen(["sleep", "30"])
        self.closers.append(lambda: (sleeper.kill(), sleeper.wait()))
        self.assertEqual(self.drive({**env, "LABWC_PID": str(sleeper.pid)})[0], "none")
        self.assertIsNone(sleeper.poll())
        self.assertFalse(os.path.exists(rc))
        # LABWC_PID naming it (labwc 0.6.0 and later): taken.
        self.assertEqual(self.drive({**env, "LABWC_PID": str(labwc.pid)})[0], "labwc")
        self.assertEqual(labwc.stdout.readline(), "reconfigure\n")

    def test_x11_desktops(self):
        x = {"DISPLAY": self.x.display}

        def attempt():
            # A bus of its own each time: a slower attempt may have left a
            # call printed and not read.
            xfce = Bus(self.dir, ["org.xfce.Xfconf", "org.xfce.SettingsDaemon"], script=XFCONF)
            try:
                self.x.xset("r", "rate", "660", "25")
                service, ms = self.drive({**x, "DBUS_SESSION_BUS_ADDRESS": xfce.address})
                return service, ms, [xfce.owner.stdout.readline() for _ in range(2 if service == "xfce" else 0)]
            finally:
                xfce.close()
        service, ms, calls = self.timed(attempt, QUICK_MS)
        self.assertEqual(service, "xfce")
        self.assertEqual(calls, ["keyboards /Default/KeyRepeat/Delay i 500\n", "keyboards /Default/KeyRepeat/Rate i 30\n"])
        self.assertEqual(self.x.repeat(), (500, 30))
        slow = Bus(self.dir, ["org.xfce.Xfconf", "org.xfce.SettingsDaemon"], script=SLOW_XFCONF)
        self.closers.append(slow.close)
        self.x.xset("r", "rate", "660", "25")
        self.assertEqual(self.drive({**x, "DBUS_SESSION_BUS_ADDRESS": slow.address})[0], "xfce",
                         "each call to xfconfd has a deadline of its own")
        self.assertEqual([slow.owner.stdout.readline() for _ in range(2)],
                         ["keyboards /Default/KeyRepeat/Delay i 500\n", "keyboards /Default/KeyRepeat/Rate i 30\n"])
        self.closers.pop()()
        rows = [("org.mate.SettingsDaemon", "mate", "[org/mate/desktop/peripherals/keyboard]",
                 ("delay=500", "rate=11")),
                ("org.cinnamon.Muffin.DisplayConfig", "cinnamon", "[org/cinnamon/desktop/peripherals/keyboard]",
                 ("delay=500", "repeat-interval=90"))]
        for name, expected, group, lines in rows:
            with self.subTest(expected):
                self.x.xset("r", "rate", "660", "25")
                env = {**x, **self.bus(name), "GSETTINGS_BACKEND": "keyfile"}
                self.assertEqual(self.drive(env, ("1", "0x0b"), expect=expected)[0], expected)
                keyfile = self.keyfile()
                self.assertIn(group, keyfile)
                for line in lines:
                    self.assertIn(line, keyfile[keyfile.index(group):])
                self.assertEqual(self.x.xkb_repeat(), (500, 92))
                self.closers.pop()()

    def test_answers_not_taken_for_success(self):
        # sway refusing one of the two commands.
        refusal = b'[ { "success": true }, { "success": false, "parse_error": false, "error": "Unknown/invalid command" } ]'
        sway = Server(self.path("sway-refusing.sock"), lambda r: b"i3-ipc" + struct.pack("=II", len(refusal), 0) + refusal,
                      read_i3)
        self.closers.append(sway.close)
        self.assertEqual(self.drive({**self.wayland()[1], "SWAYSOCK": self.path("sway-refusing.sock")})[0], "none")
        self.closers.pop()()
        # A Hyprland signature that climbs out of its directory is not one.
        hypr_dir = os.path.join(self.run_dir, "hypr", "sig1")
        os.makedirs(hypr_dir)
        os.makedirs(os.path.join(self.run_dir, "hypr", "sig2"))
        hyprland = Server(os.path.join(hypr_dir, ".socket.sock"), lambda r: b"ok", lambda c: c.recv(256).decode())
        self.closers.append(hyprland.close)
        self.assertEqual(self.drive({**self.wayland()[1], "HYPRLAND_INSTANCE_SIGNATURE": "sig2/../sig1"})[0], "none")
        self.closers.pop()()
        self.assertEqual(hyprland.requests, [])
        # Hyprland takes whole characters per second: 10.9 is 11.
        self.assertEqual(self.drive({**self.wayland()[1], "HYPRLAND_INSTANCE_SIGNATURE": "sig1"}, ("1", "0x0b"))[0],
                         "hyprland")
        self.assertEqual(hyprland.requests, ["keyword input:repeat_delay 500", "keyword input:repeat_rate 11"])

    def test_a_bus_of_either_byte_order_and_the_change_signal_confirmed(self):
        # kwriteconfig of our own making: it says which descriptors it got.
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        descriptors = os.path.join(self.dir, "descriptors")
        with open(os.path.join(bin_dir, "kwriteconfig5"), "w") as f:
            f.write(f"#!/bin/sh\nls -l /proc/$$/fd/ > {descriptors}\n")
        os.chmod(os.path.join(bin_dir, "kwriteconfig5"), 0o755)
        # A bus that takes 10 ms over each answer, a fifth of what a call is
        # given, which holds on a loaded machine.
        for order, get_id, delay, expected in (("l", True, 0, "kde"), ("B", True, 0, "kde"),
                                               ("l", False, 0, "none"), ("l", True, 0.01, "kde")):
            with self.subTest(order=order, get_id=get_id, delay=delay):
                bus = FakeBus(f"keyprobe-test-{os.getpid()}-{order}{get_id}{delay}", order, {"org.kde.KWin"},
                              get_id, delay)
                self.closers.append(bus.close)
                env = {**self.wayland()[1], "DBUS_SESSION_BUS_ADDRESS": bus.address,
                       "PATH": bin_dir + ":" + os.environ["PATH"]}
                self.assertEqual(self.drive(env, expect=expected)[0], expected)
                self.assertEqual(bus.signals, ["ConfigChanged"])
                self.closers.pop()()
                # kwriteconfig is handed no descriptor of the program's (the bus).
                with open(descriptors) as f:
                    self.assertNotIn("socket:", f.read())

    def test_each_bus_call_has_its_own_deadline(self):
        # Hello answered after 25 ms, KWin's name asked after and never
        # answered: the wait for it is ANSWER_MS of its own, not what is left
        # of Hello's. Load only makes a run longer; one shorter than the two
        # (a late Hello, given up at ANSWER_MS) is made again, up to ATTEMPTS times.
        most = 0
        for attempt in range(ATTEMPTS):
            bus = FakeBus(f"keyprobe-test-{os.getpid()}-deadline{attempt}", "l", {"org.kde.KWin"},
                          delay={"Hello": 0.025}, silent={"NameHasOwner"})
            self.closers.append(bus.close)
            service, ms = self.drive({**self.wayland()[1], "DBUS_SESSION_BUS_ADDRESS": bus.address})
            self.closers.pop()()
            self.assertEqual(service, "none")
            most = max(most, ms)
            if most >= 25 + ANSWER_MS - 5:
                break
        self.assertGreaterEqual(most, 25 + ANSWER_MS - 5)

    def test_kde(self):
        env = {**self.wayland()[1], **self.bus("org.kde.KWin")}
        self.assertEqual(self.drive(env, expect="kde")[0], "kde")
        with open(os.path.join(self.dir, "config", "kcminputrc")) as f:
            self.assertEqual(f.read(), "[Keyboard]\nKeyRepeat=repeat\nRepeatDelay=500\nRepeatRate=30\n")

    def test_console_repeat_call(self):
        # Any terminal as the controlling one, the kernel call caught on its
        # way: what a virtual console would be given.
        log = os.path.join(self.dir, "kdkbdrep")
        shim = os.path.join(os.path.dirname(DRIVER), "libread_fault_shim.so")
        leader, follower = pty.openpty()
        try:
            for codes, taken in ((("1", "0"), "500 33"), (("3", "0x0b"), "1000 92")):
                with self.subTest(codes=codes):
                    env = {"LD_PRELOAD": shim, "KDKBDREP_LOG": log}
                    self.assertEqual(self.drive(env, codes, console=os.ttyname(follower), expect="console")[0], "console")
                    with open(log) as f:
                        self.assertEqual(f.read().strip(), taken)
        finally:
            os.close(leader)
            os.close(follower)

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
            self.assertEqual(self.drive({}, console=vt, expect="console")[0], "console")
            # On a machine with a keyboard the kernel reports what it took.
            if saved != (0, 0):
                self.assertEqual(rate(), (500, 33))
            self.assertEqual(self.drive({"DISPLAY": self.x.display}, console=vt, expect="x11")[0], "x11")
        finally:
            rate(saved)

    # dconf's writer refusing every change: the desktops that write through
    # GSettings do not take the setting, and X11 is next. 10.9 per second:
    # 30 is MATE's default rate, which a refused change leaves in force.
    def test_a_dconf_writer_refusing_every_change(self):
        x = {"DISPLAY": self.x.display, "GSETTINGS_BACKEND": "dconf"}
        rows = [("gnome", "org.gnome.Mutter.DisplayConfig", ()),
                ("phoc", None, ("zphoc_layer_shell_effects_v1",)),
                ("mate", "org.mate.SettingsDaemon", None),
                ("cinnamon", "org.cinnamon.Muffin.DisplayConfig", None)]
        for desktop, name, globals_ in rows:
            with self.subTest(desktop):
                writer = Bus(self.dir, ["ca.desrt.dconf", *([name] if name else [])], script=REFUSING_DCONF)
                self.closers.append(writer.close)
                env = {**x, "DBUS_SESSION_BUS_ADDRESS": writer.address}
                if globals_ is not None:
                    env.update(self.wayland(*globals_, name=f"wayland-{desktop}")[1])

                def attempt():
                    self.x.xset("r", "rate", "660", "25")
                    return self.drive(env, ("1", "0x0b"))
                service, ms = self.timed(attempt, GSETTINGS_MS)
                print(f"{desktop}, dconf's writer refusing: {service} in {ms} ms", file=sys.stderr)
                self.assertEqual(service, "x11")
                self.assertEqual(self.x.xkb_repeat(), (500, 92))
                self.assertEqual(writer.owner.stdout.readline(), "Change\n", "the writer was asked")
                self.closers.pop()()

    def owner_lines(self, bus, count, seconds=3):
        """What the bus's name owner prints, up to count lines in seconds."""
        lines, until = [], time.monotonic() + seconds
        while len(lines) < count and select.select([bus.owner.stdout], [], [], max(0, until - time.monotonic()))[0]:
            lines.append(bus.owner.stdout.readline())
        return lines

    # xfconfd answering after the deadline: not taken, but the delay and the
    # rate both reach it, so that what it stores is one setting.
    def test_xfconfd_answering_late(self):
        late = Bus(self.dir, ["org.xfce.Xfconf", "org.xfce.SettingsDaemon"], script=LATE_XFCONF)
        self.closers.append(late.close)
        start = time.monotonic()
        service, ms = self.drive({"DISPLAY": self.x.display, "DBUS_SESSION_BUS_ADDRESS": late.address})
        self.assertEqual(service, "x11")
        self.assertEqual(self.x.repeat(), (500, 30))
        self.assertEqual(self.owner_lines(late, 2), ["keyboards /Default/KeyRepeat/Delay i 500\n",
                                                     "keyboards /Default/KeyRepeat/Rate i 30\n"])
        print(f"xfconfd answering late: {service} in {ms} ms, both values there "
              f"{(time.monotonic() - start) * 1000:.0f} ms after the start", file=sys.stderr)

    def test_xfconfd_refusing_the_property(self):
        refusing = Bus(self.dir, ["org.xfce.Xfconf", "org.xfce.SettingsDaemon"], script=REFUSING_XFCONF)
        self.closers.append(refusing.close)
        service, ms = self.timed(lambda: self.drive({"DISPLAY": self.x.display,
                                                     "DBUS_SESSION_BUS_ADDRESS": refusing.address}), QUICK_MS)
        self.assertEqual(service, "x11")
        self.assertEqual(self.owner_lines(refusing, 1), ["keyboards /Default/KeyRepeat/Delay i 500\n"])

    # A bus past its 10000th client: the unique name ":1.12345" ends 4 bytes
    # before an 8-byte boundary, and the next header field starts at it.
    def test_a_unique_name_before_the_next_header_field(self):
        for order in ("l", "B"):
            with self.subTest(order=order):
                bus = FakeBus(f"keyprobe-test-{os.getpid()}-unique-{order}", order, {"org.kde.KWin"},
                              unique=":1.12345")
                self.closers.append(bus.close)
                env = {**self.wayland(name=f"wayland-{order}")[1], "DBUS_SESSION_BUS_ADDRESS": bus.address}
                self.assertEqual(self.drive(env)[0], "kde")
                self.assertEqual(bus.signals, ["ConfigChanged"])


# A kwriteconfig that hangs, as a script does: it notes its own number and
# its child's, and whether the terminal's quit key reached it.
HANGING_KWRITECONFIG = """#!/bin/sh
trap 'echo quit >> {log}' QUIT
sleep 30 &
echo $$ $! > {pids}
wait
wait
"""


class DeadlinesAndSignals(unittest.TestCase):
    """Every wait on another program ends at its deadline, with all it
    started, and a signal goes only to the process checked."""

    setUpClass = classmethod(RepeatOrder.setUpClass.__func__)
    tearDownClass = classmethod(RepeatOrder.tearDownClass.__func__)
    setUp, tearDown, path, drive, timed = (RepeatOrder.setUp, RepeatOrder.tearDown, RepeatOrder.path,
                                           RepeatOrder.drive, RepeatOrder.timed)
    wayland, bus, labwc, wayfire_07, reading = (RepeatOrder.wayland, RepeatOrder.bus, RepeatOrder.labwc,
                                                RepeatOrder.wayfire_07, RepeatOrder.reading)

    def test_an_x_display_silent_after_its_first_answer(self):
        # The first connection's setup refused ("nope"), as a server does
        # without the client's authorization; the next ones read, never answered.
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        number = next(n for n in range(6000 + os.getpid() % 1000, 8000) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        path = f"/tmp/.X11-unix/X{number}"
        held = []

        class FirstOnly(Listener):
            threaded = True

            def serve(self, conn):
                conn.recv(12)
                if not held:
                    held.append(conn.dup())
                    conn.sendall(b"\x00\x04\x0b\x00\x00\x00\x01\x00nope")
                    return
                held.append(conn.dup())
                while conn.recv(4096):
                    pass
        server = FirstOnly(path)
        server.start()
        self.closers += [lambda: os.unlink(path), server.close, lambda: [c.close() for c in held]]

        def attempt():
            held.clear()
            service, ms = self.drive({"DISPLAY": f":{number}"})
            # A child that did not get as far as its connection (a loaded
            # machine) showed nothing: tried again.
            deadline = time.monotonic() + 0.5  # the server's thread may take it late
            while len(held) < 2 and time.monotonic() < deadline:
                time.sleep(0.01)
            return service, ms if len(held) > 1 else 10 ** 6
        # The probe's deadline, then libX11's own.
        service, ms = self.timed(attempt, LIBX11_MS + SILENT_MS)
        print(f"an X display silent after its first answer: {service} in {ms} ms", file=sys.stderr)
        self.assertEqual(service, "none")

    def hanging_kwriteconfig(self):
        """A KDE session whose kwriteconfig5 hangs; its environment, where
        it notes its numbers, and where the quit key it got."""
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        pids, log = os.path.join(self.dir, "pids"), os.path.join(self.dir, "quit")
        program = os.path.join(bin_dir, "kwriteconfig5")
        with open(program, "w") as f:
            f.write(HANGING_KWRITECONFIG.format(pids=pids, log=log))
        os.chmod(program, 0o755)
        env = {**self.wayland()[1], **self.bus("org.kde.KWin"), "PATH": bin_dir + ":" + os.environ["PATH"]}

        def left():
            """The processes of the script's that still run."""
            with open(pids) as f:
                return [pid for pid in f.read().split() if tmuxterm.process_state(pid) not in (None, "Z")]
        # Whatever a failing case leaves behind.
        self.closers.append(lambda: [os.kill(int(pid), signal.SIGKILL) for pid in
                                     (left() if os.path.exists(pids) else [])])
        return env, pids, log, left

    def test_a_kwriteconfig_that_hangs(self):
        env, pids, log, left = self.hanging_kwriteconfig()
        service, ms = self.timed(lambda: self.drive(env), 1000 + SILENT_MS)
        print(f"a kwriteconfig that hangs: {service} in {ms} ms", file=sys.stderr)
        self.assertEqual(service, "none")
        self.assertGreaterEqual(ms, 1000, "kwriteconfig's own deadline")
        time.sleep(0.05)
        self.assertEqual(left(), [], "the script and its child are gone")
        self.assertFalse(os.path.exists(log))

    def test_the_quit_key_during_a_kwriteconfig(self):
        # Ctrl-\ on the driver's terminal is the driver's key alone: a child
        # it runs is in a process group of its own.
        env, pids, log, left = self.hanging_kwriteconfig()
        full = {"PATH": os.environ["PATH"], "HOME": self.dir, "XDG_RUNTIME_DIR": self.run_dir,
                "XDG_CONFIG_HOME": os.path.join(self.dir, "config"), **env}
        leader, follower = pty.openpty()
        try:
            p = subprocess.Popen([DRIVER, "1", "0"], env=full, stdin=follower, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, preexec_fn=vt_session, text=True)
            self.closers.append(lambda: p.poll() is None and (p.kill(), p.wait()))
            deadline = time.monotonic() + 2
            while not os.path.exists(pids) and time.monotonic() < deadline:
                time.sleep(0.01)
            time.sleep(0.05)  # the script's trap set, its wait begun
            self.assertEqual(len(left()), 2, "kwriteconfig and its child run")
            os.write(leader, b"\x1c")
            out, err = p.communicate(timeout=5)
        finally:
            os.close(leader)
            os.close(follower)
        self.assertEqual(out.split()[0], "none")
        self.assertFalse(os.path.exists(log), "the quit key reached the child")

    def test_a_kwriteconfig_outlives_no_killed_driver(self):
        # SIGKILL, which no program can catch: the child dies with the
        # driver, and the program it runs with the child.
        env, pids, log, left = self.hanging_kwriteconfig()
        full = {"PATH": os.environ["PATH"], "HOME": self.dir, "XDG_RUNTIME_DIR": self.run_dir,
                "XDG_CONFIG_HOME": os.path.join(self.dir, "config"), **env}
        p = subprocess.Popen([DRIVER, "1", "0"], env=full, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             start_new_session=True)
        deadline = time.monotonic() + 2
        while not os.path.exists(pids) and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.02)
        with open(pids) as f:
            script = f.read().split()[0]
        p.kill()
        p.wait()
        deadline = time.monotonic() + 1
        while tmuxterm.process_state(script) not in (None, "Z") and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertIn(tmuxterm.process_state(script), (None, "Z"), "kwriteconfig ended with the driver")

    def test_labwc_as_it_is_found(self):
        config = os.path.join(self.dir, "config", "labwc")
        rc = os.path.join(config, "rc.xml")
        os.mkdir(config)
        # labwc 0.5.3 gives its clients WAYLAND_DISPLAY alone.
        labwc, env = self.labwc()
        service, ms = self.timed(lambda: self.drive(env), QUICK_MS)
        print(f"labwc without LABWC_PID: {service} in {ms} ms", file=sys.stderr)
        self.assertEqual(service, "labwc")
        self.assertEqual(labwc.stdout.readline(), "reconfigure\n")
        self.assertIn("<repeatRate>30</repeatRate>", read(rc))
        os.unlink(rc)
        # A process of the user's named labwc, not behind the socket, named in
        # LABWC_PID: neither rc.xml nor that process is touched.
        impostor_dir = os.path.join(self.dir, "x")
        os.mkdir(impostor_dir)
        shutil.copy("/bin/sleep", os.path.join(impostor_dir, "labwc"))
        impostor = subprocess.Popen([os.path.join(impostor_dir, "labwc"), "30"])
        self.closers.append(lambda: (impostor.kill(), impostor.wait()))
        _, other = self.wayland(name="wayland-other")
        self.assertEqual(self.drive({**other, "LABWC_PID": str(impostor.pid)})[0], "none")
        self.assertIsNone(impostor.poll(), "not signalled")
        self.assertFalse(os.path.exists(rc))
        # Another user's labwc behind the socket: not the user's compositor.
        if os.geteuid() != 0:
            skip_or_fail(self, "another user's labwc needs root to start")
        where = tempfile.mkdtemp(prefix="labwc-other-user.")
        self.closers.append(lambda: shutil.rmtree(where, ignore_errors=True))
        os.chmod(where, 0o777)
        nobody = 65534
        theirs, their_env = self.labwc(os.path.join(where, "wayland-0"), uid=nobody)
        self.assertEqual(os.stat(f"/proc/{theirs.pid}").st_uid, nobody)
        self.assertEqual(self.drive({**their_env, "LABWC_PID": str(theirs.pid)})[0], "none")
        self.assertFalse(os.path.exists(rc))
        self.assertEqual(select.select([theirs.stdout], [], [], 0.1)[0], [], "not signalled")

    def test_globals_bound_at_our_version(self):
        # A compositor newer than the protocol we speak offers higher
        # versions: each bound at the one we speak, never at what is offered.
        def attempt():
            compositor, wayland = self.wayland("zriver_control_v1", name=f"wayland-v{len(self.closers)}",
                                               versions={"wl_seat": 9, "zriver_control_v1": 3})
            return (*self.drive(wayland), compositor)
        service, ms, compositor = self.timed(attempt, SILENT_MS)
        self.assertEqual(service, "river")
        self.assertEqual(compositor.bound, [("wl_seat", 1), ("zriver_control_v1", 1)])

    def test_wayfire_file_named_relative_or_watched_late(self):
        ini = os.path.join(self.dir, "config", "wayfire.ini")
        before = "[input]\nkb_repeat_rate = 25\n"
        after = "[input]\nkb_repeat_rate = 30\nkb_repeat_delay = 500\n"
        # A name relative to wayfire's working directory, the same file from
        # ours: left as it is.
        write(ini, before)
        wayfire, env = self.wayfire_07(ini, "dir")
        self.reading(wayfire, 0.3)
        self.assertEqual(self.drive({**env, "WAYFIRE_CONFIG_FILE": "config/wayfire.ini", "DISPLAY": ""},
                                    cwd=self.dir)[0], "none")
        self.assertEqual(read(ini), before)
        self.assertIsNone(self.reading(wayfire, 0.3))
        self.closers.pop()()
        # A wayfire that sets its watches again only after the first touch of
        # the new file: the second is the one it sees. It has 15 ms to set
        # them, which a loaded machine may not give it once, or twice.
        readings = []
        for attempt in range(3):
            write(ini, before)
            late, env = self.wayfire_07(ini, "late")
            self.assertEqual(self.drive({**env, "DISPLAY": ""})[0], "wayfire")
            self.assertEqual(read(ini), after)
            readings.append(self.reading(late, 1.0))
            self.closers.pop()()
            if readings[-1] is not None:
                break
        self.assertEqual(readings[-1], after, "wayfire read the new file")


if __name__ == "__main__":
    tmuxterm.main()
