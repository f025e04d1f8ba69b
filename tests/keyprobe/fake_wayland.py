"""A Wayland compositor's socket as far as keyprobe talks to it: the wire
protocol (messages in the host's byte order, strings padded to four
bytes), the registry with the globals a compositor advertises, and river's
river-control commands, answered as river answers them."""

import os
import struct

from fake_peer import Listener


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


def message(obj, opcode, body=b""):
    return struct.pack("=II", obj, (8 + len(body)) << 16 | opcode) + body


def read_string(body, at):
    (length,) = struct.unpack_from("=I", body, at)
    text = body[at + 4:at + 4 + length - 1].decode()
    return text, at + 4 + length + (-length % 4)


class FakeCompositor(Listener):
    """Listens at path; globals is a list of interface names, each offered
    at versions.get(name, 1). A river command is answered by
    answer(arguments): None for success, a text for failure, "silent" for no
    answer at all. bound lists each bind's (interface, version)."""

    threaded = True

    def __init__(self, path, globals_, answer=lambda args: None, versions=None):
        if os.path.exists(path):
            os.unlink(path)
        super().__init__(path)
        self.globals, self.answer, self.versions = globals_, answer, versions or {}
        self.commands, self.bound = [], []
        self.start()

    def serve(self, conn):
        objects = {1: "wl_display"}
        arguments = []
        buf = b""
        while True:
            try:
                data = conn.recv(4096)
            except OSError:
                return
            if not data:
                return
            buf += data
            while len(buf) >= 8:
                obj, word = struct.unpack_from("=II", buf)
                size, opcode = word >> 16, word & 0xFFFF
                if len(buf) < size:
                    break
                body, buf = buf[8:size], buf[size:]
                kind = objects.get(obj)
                out = b""
                if kind == "wl_display" and opcode == 1:  # get_registry
                    (registry,) = struct.unpack_from("=I", body)
                    objects[registry] = "wl_registry"
                    for n, name in enumerate(self.globals, 1):
                        out += message(registry, 0, struct.pack("=I", n) + string(name)
                                       + struct.pack("=I", self.versions.get(name, 1)))
                elif kind == "wl_display" and opcode == 0:  # sync
                    (callback,) = struct.unpack_from("=I", body)
                    out += message(callback, 0, struct.pack("=I", 1)) + message(1, 1, struct.pack("=I", callback))
                elif kind == "wl_registry" and opcode == 0:  # bind
                    (n,) = struct.unpack_from("=I", body)
                    interface, at = read_string(body, 4)
                    version, new_id = struct.unpack_from("=II", body, at)
                    objects[new_id] = interface
                    self.bound.append((interface, version))
                elif kind == "zriver_control_v1" and opcode == 1:  # add_argument
                    arguments.append(read_string(body, 0)[0])
                elif kind == "zriver_control_v1" and opcode == 2:  # run_command
                    seat, callback = struct.unpack_from("=II", body)
                    assert objects.get(seat) == "wl_seat", "run_command names the seat"
                    self.commands.append(arguments)
                    verdict = self.answer(arguments)
                    arguments = []
                    if verdict is None:
                        out += message(callback, 0, string(""))
                    elif verdict != "silent":
                        out += message(callback, 1, string(verdict))
                if out:
                    conn.sendall(out)
