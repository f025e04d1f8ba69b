"""Runs DOS programs in DOSBox, headless, in a temporary directory of their
own, and reads back only the files they leave: DOSBox's own exit status
says nothing about the programs.

A run is: KEYFEED (when keys are given), the program, SCRDUMP. SCRDUMP
writes DUMP.TXT with the program's exit code, the video mode, the cursor,
interrupt vectors, the feeder's log and the 80x25 screen."""

import os
import shutil
import subprocess
import tempfile
from dataclasses import dataclass, field

BUILD_DIR = os.environ.get("BUILD_DIR", "build")
DOS_DIR = os.path.join(BUILD_DIR, "dos")
HELPERS_DIR = os.path.join(DOS_DIR, "helpers")
TIME_LIMIT = int(os.environ.get("DOSBOX_TIME_LIMIT", "30"))

# BIOS key words: scan code high, character low.
KEYS = {
    "Enter": 0x1C0D,
    "Right": 0x4D00,
    "Left": 0x4B00,
    "Up": 0x4800,
    "GreyRight": 0x4DE0,  # as the enhanced read reports the grey arrow
    "GreyLeft": 0x4BE0,
    "F1": 0x3B00,
    "F11": 0x8500,
    "Alt-A": 0x1E00,
    "C-d": 0x2004,
    "C-s": 0x1F13,
    "C-c": 0x2E03,
    "Backspace": 0x0E08,
    "Escape": 0x011B,
    "Space": 0x3920,
    "Alt-224": 0x00E0,  # character E0h typed with Alt on the numeric pad
}
_LETTER_SCANS = dict(zip("qwertyuiop", range(0x10, 0x1A)))
_LETTER_SCANS.update(zip("asdfghjkl", range(0x1E, 0x27)))
_LETTER_SCANS.update(zip("zxcvbnm", range(0x2C, 0x33)))


def key_word(key):
    """A key name of KEYS, or a single printable character."""
    if key in KEYS:
        return KEYS[key]
    if len(key) == 1:
        scan = _LETTER_SCANS.get(key.lower(), 0)
        return scan << 8 | ord(key)
    raise ValueError(f"unknown key {key!r}")


BARRIER = "|"  # later keys wait until the program waits for a key
BREAK = "Ctrl-Break"
DOS_BREAK = "INT 23h"  # a break as DOS raises it, at the next key wait


@dataclass
class Trigger:
    """A fault the feeder raises from inside the program's INT 21h calls, as
    DOS raises it: INT 23h (a break) or INT 24h (a critical error, with the
    allowed-actions bits of AH) at call number `at` of function AH
    (counting, of the calls on a handle, only those on files)."""
    vector: int
    function: int
    at: int
    allowed: int = 0


@dataclass
class TriggerSeen:
    seen: int  # calls counted
    fired: bool
    answer: int  # INT 24h: AL as the handler answered
    kept: bool  # INT 24h: the handler kept SS, SP, DS, ES, BX, CX, DX
    given_back: set  # INT 24h: the vectors given back when it answered


def script(keys, trigger=None):
    items = []
    for k in keys:
        if k == BARRIER:
            items.append("|")
        elif k == BREAK:
            items.append("!")
        elif k == DOS_BREAK:
            items.append("^")
        else:
            items.append(f"{key_word(k):04X}")
    if trigger:
        items += ["@"] + [f"{v:X}" for v in (trigger.vector, trigger.function, trigger.at,
                                               trigger.allowed)]
    return " ".join(items) + "\n"


@dataclass
class Dump:
    exit_code: int
    exit_kind: int
    mode: int
    cursor: tuple  # (column, row), 1-based
    vectors: dict  # number -> (as the feeder saw them, after the program)
    keys_used: tuple  # (items consumed, items in the script)
    reads: list  # (read number, column, row) before each key read
    typematic: list  # (BX, reads so far) for each INT 16h AX=0305h
    screen: list  # 25 rows of 80 characters
    trigger: TriggerSeen = None
    break_flag: int = None  # 0040:0071h after the program
    files: dict = field(default_factory=dict)  # name -> bytes, after the run


FED_VECTORS = (0x16, 0x1B, 0x1C, 0x23, 0x24)  # the ones the feeder notes


def vectors_not_given_back(dump):
    """Of the vectors the feeder noted before the program, those not the same
    after it: all of them when the feeder did not run."""
    return [f"INT {n:02X}h" for n in FED_VECTORS
            if n not in dump.vectors or dump.vectors[n][0] != dump.vectors[n][1]]


def _parse(text, screen_bytes):
    lines = text.split("\r\n")
    exit_code = exit_kind = mode = break_flag = None
    cursor = None
    vectors, reads, typematic = {}, [], []
    keys_used = (0, 0)
    trigger = None
    for line in lines:
        words = line.split()
        if not words:
            continue
        tag = words[0]
        if tag == "exit":
            exit_code, exit_kind = int(words[1]), int(words[2])
        elif tag == "mode":
            mode = int(words[1], 16)
        elif tag == "cursor":
            cursor = (int(words[1]), int(words[2]))
        elif tag == "breakflag":
            break_flag = int(words[1], 16)
        elif tag == "vector":
            vectors[int(words[1], 16)] = (words[2], words[3]) if len(words) == 4 else (None, words[2])
        elif tag == "keys":
            keys_used = (int(words[1]), int(words[2]))
        elif tag == "read":
            reads.append((int(words[1]), int(words[2]), int(words[3])))
        elif tag == "typematic":
            typematic.append((int(words[1], 16), int(words[2])))
        elif tag == "trigger":
            seen, fired, answer, kept, back = (int(w) for w in words[1:])
            trigger = TriggerSeen(seen, bool(fired), answer, bool(kept),
                                  {n for i, n in enumerate((0x1B, 0x23, 0x24)) if back >> i & 1})
        elif tag == "screen":
            break
    screen = [row.decode("cp437") for row in screen_bytes]
    return Dump(exit_code, exit_kind, mode, cursor, vectors, keys_used, reads, typematic, screen,
                trigger, break_flag)


def run(program, keys=None, machine="svga_s3", files=None, setup=None, video_mode=None,
        trigger=None):
    """Runs program (a .COM name in build/dos or build/dos/helpers) once. files: name -> bytes
    put in the directory first; setup(directory) may prepare more;
    video_mode: the mode the program starts in; trigger: a Trigger (keys [] if none given)."""
    if trigger and keys is None:
        keys = []
    work = tempfile.mkdtemp(prefix="dosbox.")
    try:
        where = HELPERS_DIR if os.path.exists(os.path.join(HELPERS_DIR, program)) else DOS_DIR
        shutil.copy(os.path.join(where, program), work)
        for helper in ("KEYFEED.COM", "SCRDUMP.COM", "VIDMODE.COM"):
            shutil.copy(os.path.join(HELPERS_DIR, helper), work)
        for name, data in (files or {}).items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        if setup:
            setup(work)
        commands = ["@echo off", f'mount c "{work}"', "c:", "cls"]
        if video_mode is not None:
            commands.append(f"VIDMODE {video_mode:X}")
        if keys is not None:
            with open(os.path.join(work, "KEYS.TXT"), "w") as f:
                f.write(script(keys, trigger))
            commands.append("KEYFEED")
        commands += [os.path.splitext(program)[0], "SCRDUMP", "exit"]
        conf = os.path.join(work, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(
                "[sdl]\noutput=surface\n"
                f"[dosbox]\nmachine={machine}\n"
                "[cpu]\ncycles=max\n"
                "[mixer]\nnosound=true\n"
                "[speaker]\npcspeaker=false\n"
                "[autoexec]\n" + "\n".join(commands) + "\n"
            )
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        subprocess.run(
            ["timeout", "-k", "5", str(TIME_LIMIT), "dosbox", "-conf", conf],
            cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        dump_path = os.path.join(work, "DUMP.TXT")
        if not os.path.exists(dump_path):
            raise AssertionError(f"{program} on {machine}: no DUMP.TXT (hung or crashed)")
        with open(dump_path, "rb") as f:
            raw = f.read()
        head, _, screen_part = raw.partition(b"screen\r\n")
        screen_rows = screen_part.split(b"\r\n")[:25]
        dump = _parse(head.decode("ascii"), screen_rows)
        skip = {program, "KEYFEED.COM", "SCRDUMP.COM", "VIDMODE.COM", "KEYS.TXT", "DUMP.TXT",
                "dosbox.conf"}
        for name in os.listdir(work):
            path = os.path.join(work, name)
            if name in skip:
                continue
            if os.path.islink(path):
                dump.files[name] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    dump.files[name] = f.read()
        return dump
    finally:
        shutil.rmtree(work, ignore_errors=True)
