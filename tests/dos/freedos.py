"""Boots FreeDOS in QEMU (TCG) from a copy of the floppy named by
FREEDOS_IMAGE, with a data disk made by mtools, and drives it as a user
would: keys through QMP send-key, the text screen and the BIOS data area
read from guest memory, files read back with mtools once QEMU is gone.
PS/2 keyboard traffic (what the guest writes to the keyboard) is traced.

The boot floppy's AUTOEXEC.BAT is the test's batch file. Before each case
`Batch.case` shows "ready NAME" and waits in PAUSE, so that the test starts
each case on a fresh screen, and after it appends "NAME ERRORLEVEL" to
B:\\LOG.TXT, the exact value by a descending chain of IF ERRORLEVEL."""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from tmuxterm import wait_until

SKIP = 77
# fsck.vfat is in /sbin, which a user's PATH lacks.
FSCK = shutil.which("fsck.vfat") or shutil.which("fsck.vfat", path="/usr/sbin:/sbin") or "fsck.vfat"
TOOLS = ("qemu-system-i386", "mformat", "mcopy", "mdir", "mmd", FSCK)
DONE = "batch done"
PAUSED = "Press any key to continue"
# Vectors DOS does not restore at a program's end: a program that leaves
# one changed leaves itself behind.
RESIDENT_VECTORS = (0x08, 0x09, 0x10, 0x16, 0x1B, 0x1C, 0x21)


def unavailable(why):
    """A skip on a developer's machine, a failure under CI."""
    if os.environ.get("CI"):
        raise SystemExit(f"FAILED: {why}")
    print(f"SKIPPED: {why}")
    raise SystemExit(SKIP)


def image():
    """The FreeDOS boot floppy the tests are given, and the tools they run."""
    path = os.environ.get("FREEDOS_IMAGE")
    if not path:
        unavailable("FREEDOS_IMAGE is not set (a FreeDOS boot floppy, see README.md)")
    if not os.path.isfile(path):
        unavailable(f"FREEDOS_IMAGE: no such file: {path}")
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        unavailable(f"not installed: {' '.join(missing)}")
    return path


def dos_text(text):
    return text.replace("\n", "\r\n").encode("ascii")


class Batch:
    """AUTOEXEC.BAT, line by line."""

    def __init__(self):
        self.lines = ["@ECHO OFF", "B:", "CD \\"]

    def add(self, *lines):
        self.lines += lines

    def case(self, name, *commands):
        """Waits for the test's key on a fresh screen, runs commands, records
        the errorlevel they leave, and waits again with their screen kept
        (Machine.start_case, Machine.end_case)."""
        self.lines += ["CLS", f"ECHO ready {name}", "PAUSE", "CLS", *commands,
                       f"CALL B:\\EL.BAT {name}", "PAUSE"]

    def text(self):
        return dos_text("\n".join(self.lines + ["B:", "CD \\", f"ECHO {DONE}", ""]))


def errorlevel_batch():
    """EL.BAT NAME: appends NAME and the exact ERRORLEVEL to B:\\LOG.TXT."""
    lines = ["@ECHO OFF"]
    lines += [f"IF ERRORLEVEL {n} GOTO L{n}" for n in range(255, -1, -1)]
    for n in range(256):
        lines += [f":L{n}", f"ECHO %1 {n}>>B:\\LOG.TXT", "GOTO END"]
    lines.append(":END")
    return dos_text("\n".join(lines) + "\n")


def make_floppy(path, kilobytes, files, label="DATA"):
    """A FAT12 floppy image; files: DOS path (\\ separated) -> bytes."""
    with open(path, "wb") as f:
        f.truncate(kilobytes * 1024)
    run("mformat", "-i", path, "-f", str(kilobytes), "-v", label, "::")
    put_files(path, files)


def put_files(path, files):
    made = set()
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in files.items():
            parts = name.split("\\")
            for i in range(1, len(parts)):
                d = "\\".join(parts[:i])
                if d not in made:
                    run("mmd", "-D", "s", "-i", path, "::" + d.replace("\\", "/"))
                    made.add(d)
            local = os.path.join(tmp, "f")
            with open(local, "wb") as f:
                f.write(data)
            run("mcopy", "-o", "-m", "-i", path, local, "::" + name.replace("\\", "/"))


def run(*cmd):
    r = subprocess.run(cmd, capture_output=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)}: {r.stderr.decode(errors='replace')}")
    return r.stdout


def read_file(img, name):
    """A file off a FAT image, or None when it is not there."""
    r = subprocess.run(["mtype", "-i", img, "::" + name.replace("\\", "/")], capture_output=True,
                       env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    return r.stdout if r.returncode == 0 else None


def names(img, directory=""):
    """The file names (NAME.EXT) in a directory of a FAT image."""
    out = run("mdir", "-b", "-i", img, "::" + directory.replace("\\", "/")).decode()
    return sorted(line.rstrip("/").split("/")[-1] for line in out.split() if line)


def fsck(img):
    """fsck.vfat's verdict on the image, read only: (clean, its report)."""
    r = subprocess.run([FSCK, "-n", "-v", img], capture_output=True, text=True)
    return r.returncode == 0, r.stdout + r.stderr


# QMP qcodes for the key names the tests use.
QCODES = {"Enter": ["ret"], "Right": ["right"], "Left": ["left"], "Space": ["spc"],
          "Ctrl-Break": ["ctrl", "pause"], "Ctrl-C": ["ctrl", "c"], "KP-Right": ["kp_6"]}


class Machine:
    """One QEMU boot: A: the boot floppy's copy, B: the data disk."""

    def __init__(self, batch, boot_files=None, data_files=None, data_kb=1440, a_readonly=False,
                 printer=False, trace=False):
        self.work = tempfile.mkdtemp(prefix="freedos.")
        self.boot = os.path.join(self.work, "boot.img")
        self.data = os.path.join(self.work, "data.img")
        # LPT1 (PRN) and LPT2, each to a file.
        self.printers = [os.path.join(self.work, f"lpt{n}.out") for n in (1, 2)] if printer else []
        self.trace = os.path.join(self.work, "ps2.log") if trace else None
        shutil.copyfile(image(), self.boot)
        os.chmod(self.boot, 0o644)
        put_files(self.boot, dict(boot_files or {}, **{"AUTOEXEC.BAT": batch.text()}))
        make_floppy(self.data, data_kb, dict(data_files or {}, **{"EL.BAT": errorlevel_batch()}))
        self.a_readonly = a_readonly
        self.proc = None
        self.started = None

    def __enter__(self):
        sock = os.path.join(self.work, "qmp.sock")
        ro = ",readonly=on" if self.a_readonly else ""
        cmd = ["qemu-system-i386", "-accel", "tcg", "-m", "16", "-display", "none",
               "-nodefaults", "-vga", "std", "-boot", "a",
               "-drive", f"file={self.boot},if=floppy,index=0,format=raw{ro}",
               "-drive", f"file={self.data},if=floppy,index=1,format=raw",
               "-qmp", f"unix:{sock},server=on,wait=off"]
        for path in self.printers or ["none"]:
            cmd += ["-parallel", f"file:{path}" if self.printers else path]
        if self.trace:
            cmd += ["-d", "trace:ps2_write_keyboard", "-D", self.trace]
        self.started = time.time()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        deadline = time.time() + 20
        while not os.path.exists(sock):
            if self.proc.poll() is not None or time.time() > deadline:
                raise AssertionError(f"QEMU did not start: {self.proc.stderr.read().decode()}")
            time.sleep(0.02)
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.settimeout(20)
        self.sock.connect(sock)
        self.qmp_file = self.sock.makefile("rw")
        self.qmp_file.readline()  # the greeting
        self.qmp("qmp_capabilities")
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            try:
                self.qmp("quit")
            except (OSError, AssertionError, ValueError):
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.proc.stderr.close()
            self.qmp_file.close()
            self.sock.close()
            self.proc = None

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def qmp(self, command, **arguments):
        msg = {"execute": command}
        if arguments:
            msg["arguments"] = arguments
        self.qmp_file.write(json.dumps(msg) + "\n")
        self.qmp_file.flush()
        while True:
            line = self.qmp_file.readline()
            if not line:
                raise AssertionError(f"QMP closed during {command}")
            reply = json.loads(line)
            if "error" in reply:
                raise AssertionError(f"QMP {command}: {reply['error']}")
            if "return" in reply:
                return reply["return"]

    def memory(self, address, size):
        path = os.path.join(self.work, "mem.bin")
        self.qmp("pmemsave", val=address, size=size, filename=path)
        with open(path, "rb") as f:
            return f.read()

    def screen(self):
        """The 25 rows of the 80-column text page at B8000h, right-trimmed."""
        b = self.memory(0xB8000, 4000)
        return [b[r * 160:(r + 1) * 160:2].decode("cp437").rstrip() for r in range(25)]

    def cursor(self):
        """The BIOS cursor of page 0 (0040:0050h), 1-based (column, row)."""
        b = self.memory(0x450, 2)
        return (b[0] + 1, b[1] + 1)

    def wait(self, condition, what, timeout=30):
        try:
            return wait_until(condition, timeout, what)
        except AssertionError as e:
            raise AssertionError(f"{e}; the screen:\n" + "\n".join(self.screen())) from None

    def wait_text(self, text, timeout=30):
        return self.wait(lambda: any(text in r for r in self.screen()), repr(text), timeout)

    def key(self, name):
        """One press and release of a key of QCODES or a single letter."""
        codes = QCODES.get(name) or [name.lower()]
        self.qmp("send-key", keys=[{"type": "qcode", "data": c} for c in codes], **{"hold-time": 20})

    def start_case(self, name):
        """At the case's PAUSE: lets it go on."""
        marker = f"ready {name}"
        self.wait_text(marker)
        self.wait_text(PAUSED)
        self.vectors = self.memory(0, 0x400)
        self.key("Space")
        # Gone with the CLS after PAUSE: a later PAUSE is the case's end.
        self.wait(lambda: not any(marker in r for r in self.screen()), f"the start of {name}")

    def end_case(self, timeout=30):
        """At the PAUSE after a case: the screen the case left and where its
        cursor stood (where PAUSE began its text); then lets the batch go on.
        changed_vectors: those of RESIDENT_VECTORS not as they were at its
        start."""
        def found():
            for r, row in enumerate(self.screen()):
                c = row.find(PAUSED)
                if c >= 0:
                    return r, c
            return None
        r, c = self.wait(found, "the end of the case", timeout)
        after = self.memory(0, 0x400)
        self.changed_vectors = [n for n in RESIDENT_VECTORS
                                if after[4 * n:4 * n + 4] != self.vectors[4 * n:4 * n + 4]]
        screen = self.screen()
        screen[r] = screen[r][:c].rstrip()
        self.key("Space")
        return screen, (c + 1, r + 1)

    def finish(self, timeout=60):
        """Waits for the batch's end, then ends QEMU; the disks are then
        readable. Returns the seconds the boot took."""
        self.wait_text(DONE, timeout)
        self.stop()
        return time.time() - self.started

    def ps2_writes(self):
        """The bytes the guest wrote to the keyboard so far, in order."""
        with open(self.trace) as f:
            return [int(v) for v in re.findall(r"ps2_write_keyboard.* val (\d+)", f.read())]

    def log(self):
        """B:\\LOG.TXT, a tuple of words a line, numbers as numbers: (name,
        errorlevel) for each record."""
        text = (read_file(self.data, "LOG.TXT") or b"").decode("ascii")
        return [tuple(int(w) if w.isdigit() else w for w in line.split())
                for line in text.splitlines() if line.strip()]


def typematic(writes):
    """The set-typematic commands on the wire: the byte after each F3h."""
    return [writes[i + 1] for i in range(len(writes) - 1) if writes[i] == 0xF3]


def main():
    """unittest.main, with a missing tool or image a skip (or a CI failure)."""
    image()
    unittest.main(module=sys.modules["__main__"])
