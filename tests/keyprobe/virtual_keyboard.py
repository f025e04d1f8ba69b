"""Keys into a wlroots compositor (sway) through a virtual keyboard
(zwp_virtual_keyboard_v1) with the evdev/us keymap from libxkbcommon, so
that a compositor nested in it reads the key codes as a real keyboard's.
One keyboard for the whole test; orders on standard input, one a line:
"press CODE", "release CODE" (evdev codes), "mods MASK", "sleep MS"; each
is answered "ok" once the compositor has taken it (a round trip)."""

import ctypes
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from fake_wayland import message, string  # noqa: E402


class RuleNames(ctypes.Structure):
    _fields_ = [(n, ctypes.c_char_p) for n in ("rules", "model", "layout", "variant", "options")]


def keymap_text():
    xkb = ctypes.CDLL("libxkbcommon.so.0")
    xkb.xkb_context_new.restype = ctypes.c_void_p
    xkb.xkb_keymap_new_from_names.restype = ctypes.c_void_p
    xkb.xkb_keymap_new_from_names.argtypes = [ctypes.c_void_p, ctypes.POINTER(RuleNames), ctypes.c_int]
    xkb.xkb_keymap_get_as_string.restype = ctypes.c_char_p
    xkb.xkb_keymap_get_as_string.argtypes = [ctypes.c_void_p, ctypes.c_int]
    context = xkb.xkb_context_new(0)
    names = RuleNames(b"evdev", b"pc105", b"us", b"", b"")
    keymap = xkb.xkb_keymap_new_from_names(context, ctypes.byref(names), 0)
    if not keymap:
        sys.exit("no evdev/us keymap")
    return xkb.xkb_keymap_get_as_string(keymap, 1)


def main():
    name = os.environ["WAYLAND_DISPLAY"]
    path = name if name.startswith("/") else os.path.join(os.environ["XDG_RUNTIME_DIR"], name)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    # New ids must come in sequence: the first callback is 3.
    REGISTRY, SEAT, MANAGER, KEYBOARD = 2, 4, 5, 6
    next_id = [3]
    buffer = [b""]

    def events_until(callback):
        while True:
            while len(buffer[0]) >= 8:
                obj, word = struct.unpack_from("=II", buffer[0])
                size, opcode = word >> 16, word & 0xFFFF
                if len(buffer[0]) < size:
                    break
                body, buffer[0] = buffer[0][8:size], buffer[0][size:]
                if obj == 1 and opcode == 0:
                    sys.exit("wayland error: " + repr(body))
                yield obj, opcode, body
                if obj == callback:
                    return
            data = sock.recv(65536)
            if not data:
                sys.exit("compositor gone")
            buffer[0] += data

    def roundtrip():
        callback = next_id[0]
        next_id[0] += 1
        sock.sendall(message(1, 0, struct.pack("=I", callback)))
        return list(events_until(callback))

    sock.sendall(message(1, 1, struct.pack("=I", REGISTRY)))
    found = {}
    for obj, opcode, body in roundtrip():
        if obj == REGISTRY and opcode == 0:
            global_name, length = struct.unpack_from("=II", body)
            found[body[8:8 + length - 1].decode()] = global_name
    for interface, new_id in (("wl_seat", SEAT), ("zwp_virtual_keyboard_manager_v1", MANAGER)):
        if interface not in found:
            sys.exit("no " + interface)
        sock.sendall(message(REGISTRY, 0, struct.pack("=I", found[interface]) + string(interface)
                             + struct.pack("=II", 1, new_id)))
    sock.sendall(message(MANAGER, 0, struct.pack("=II", SEAT, KEYBOARD)))
    next_id[0] = KEYBOARD + 1
    text = keymap_text() + b"\0"
    fd = os.memfd_create("keymap")
    os.write(fd, text)
    socket.send_fds(sock, [message(KEYBOARD, 0, struct.pack("=II", 1, len(text)))], [fd])  # XKB_V1
    os.close(fd)
    roundtrip()
    print("ok", flush=True)
    start = time.monotonic()
    for line in sys.stdin:
        verb, value = line.split()
        if verb == "sleep":
            time.sleep(int(value) / 1000)
        else:
            ms = int((time.monotonic() - start) * 1000)
            if verb == "mods":
                sock.sendall(message(KEYBOARD, 2, struct.pack("=IIII", int(value), 0, 0, 0)))
            else:
                sock.sendall(message(KEYBOARD, 1, struct.pack("=III", ms, int(value), verb == "press")))
            roundtrip()
        print("ok", flush=True)


main()
