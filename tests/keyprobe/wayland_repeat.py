"""A Wayland client that prints the key repeat the compositor announces to
its keyboards: one line "RATE DELAY" for each wl_keyboard.repeat_info event,
the first right after it binds the keyboard, then each change, until it is
ended. Speaks the wire protocol itself, so that it needs no library."""

import os
import socket
import struct
import sys


def message(obj, opcode, payload=b""):
    return struct.pack("=II", obj, (8 + len(payload)) << 16 | opcode) + payload


def string(s):
    data = s.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


def main():
    name = os.environ.get("WAYLAND_DISPLAY", "wayland-0")
    path = name if name.startswith("/") else os.path.join(os.environ["XDG_RUNTIME_DIR"], name)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    REGISTRY, SEAT, KEYBOARD = 2, 3, 4
    sock.sendall(message(1, 1, struct.pack("=I", REGISTRY)))  # wl_display.get_registry
    buffer = b""
    keyboard = False
    while True:
        data, fds, _, _ = socket.recv_fds(sock, 65536, 8)
        for fd in fds:
            os.close(fd)  # the keymap
        if not data:
            return
        buffer += data
        while len(buffer) >= 8:
            obj, word = struct.unpack_from("=II", buffer)
            size, opcode = word >> 16, word & 0xFFFF
            if len(buffer) < size:
                break
            body, buffer = buffer[8:size], buffer[size:]
            if obj == 1 and opcode == 0:  # wl_display.error
                sys.exit("wayland error: " + repr(body))
            if obj == REGISTRY and opcode == 0:  # global: name, interface, version
                global_name, length = struct.unpack_from("=II", body)
                interface = body[8:8 + length - 1].decode()
                if interface == "wl_seat":
                    version = min(struct.unpack_from("=I", body, 8 + length + (-length % 4))[0], 5)
                    sock.sendall(message(REGISTRY, 0, struct.pack("=I", global_name) + string("wl_seat")
                                         + struct.pack("=II", version, SEAT)))
            elif obj == SEAT and opcode == 0:  # capabilities
                # Sent again on every change of the seat: the keyboard is
                # asked for once, its object id is not new a second time.
                if struct.unpack_from("=I", body)[0] & 2 and not keyboard:
                    sock.sendall(message(SEAT, 1, struct.pack("=I", KEYBOARD)))  # get_keyboard
                    keyboard = True
            elif obj == KEYBOARD and opcode == 5:  # repeat_info: rate, delay
                rate, delay = struct.unpack_from("=ii", body)
                print(rate, delay, flush=True)


main()
