"""The key decoder against the installed terminfo database (Debian's
ncurses-base and ncurses-term), read with infocmp at test time.

Entries of interest: every entry of the terminal emulators, consoles and
multiplexers a Linux program finds itself in (FAMILIES below), less those
describing another system's keyboard (OTHER_KEYBOARDS). For each of them:
- every key capability with a PC counterpart decodes to exactly that PC key,
  in normal (CSI) and application (SS3) mode alike, as the entry gives it;
- every other key capability gives no ordinary character.
For every entry of the database: a key capability that is one whole CSI or
SS3 sequence gives no ordinary character (unless a terminal of interest
sends that very sequence for a character key of the keypad).
"""

import os
import re
import shutil
import subprocess
import unittest

import tmuxterm  # noqa: E402
from tmuxterm import skip_or_fail

DRIVER = os.path.join(os.environ.get("BUILD_DIR", "build"), "key_decoder_driver")

FAMILIES = re.compile(
    r"^(xterm|uxterm|lxterm|rxvt|Eterm|aterm|mrxvt|kterm|st|mlterm|foot|kitty|alacritty|"
    r"konsole|gnome|vte|tmux|screen|dvtm|mosh|linux|putty|terminator|terminology|termite|"
    r"wezterm|contour|iTerm|iTerm2|mintty|ms-terminal|vscode|xfce|domterm|hterm|teraterm|"
    r"nsterm|Apple_Terminal|jfbterm|kon|bterm|fbterm|kmscon|hurd|cygwin|pccon|wsvt25|teken|"
    r"vt100|vt102|vt220|vt320|vt420|vt520)([-.]|$)"
)
# SCO, HP, Sun, VT52 and Minitel keyboards (F1 as Esc [ M, Esc p, ...),
# and 8-bit controls, which only a program that asks for them gets.
OTHER_KEYBOARDS = re.compile(r"-sco|-hp\b|-sun\b|-vt52|-8bit|minitel|^teken-2018$|^teken-sc$")

# The PC's keyboard words (enhanced keyboard, INT 16h): alone, with Shift,
# with Ctrl, with Alt. With several modifiers the PC takes Alt, then Ctrl.
PC = {
    "Up": (0x4800, 0x4800, 0x8D00, 0x9800),
    "Down": (0x5000, 0x5000, 0x9100, 0xA000),
    "Right": (0x4D00, 0x4D00, 0x7400, 0x9D00),
    "Left": (0x4B00, 0x4B00, 0x7300, 0x9B00),
    "Home": (0x4700, 0x4700, 0x7700, 0x9700),
    "End": (0x4F00, 0x4F00, 0x7500, 0x9F00),
    "PgUp": (0x4900, 0x4900, 0x8400, 0x9900),
    "PgDn": (0x5100, 0x5100, 0x7600, 0xA100),
    "Ins": (0x5200, 0x5200, 0x9200, 0xA200),
    "Del": (0x5300, 0x5300, 0x9300, 0xA300),
    "Pad5": (0x4C00, 0x4C00, 0x8F00, None),  # Alt: no PC code
    "Tab": (0x0F09, 0x0F00, 0x9400, 0xA500),
    "Backspace": (0x0E08, 0x0E08, 0x0E7F, 0x0E00),
    "Enter": (0x1C0D, 0x1C0D, 0x1C0A, 0x1C00),
    "Pad*": (0x372A, 0x372A, 0x9600, 0x3700),
    "Pad-": (0x4A2D, 0x4A2D, 0x8E00, 0x4A00),
    "Pad+": (0x4E2B, 0x4E2B, 0x9000, 0x4E00),
    "Pad/": (0x352F, 0x352F, 0x9500, 0xA400),
}
for i in range(10):  # F1-F10: 3Bh.., Shift 54h.., Ctrl 5Eh.., Alt 68h..
    PC[f"F{i + 1}"] = tuple((base + i) << 8 for base in (0x3B, 0x54, 0x5E, 0x68))
PC["F11"] = (0x8500, 0x8700, 0x8900, 0x8B00)
PC["F12"] = (0x8600, 0x8800, 0x8A00, 0x8C00)
PC["B"] = (0x3062, 0x3042, 0x3002, 0x3000)
PC["F"] = (0x2166, 0x2146, 0x2106, 0x2100)

SHIFT, ALT, CTRL = 1, 2, 4  # as xterm counts them: its parameter is 1 + these


def pc_word(key, bits=0):
    plain, shift, ctrl, alt = PC[key]
    return alt if bits & ALT else ctrl if bits & CTRL else shift if bits & SHIFT else plain


# Standard capabilities: (PC key, modifiers).
MEANING = {
    "kcuu1": ("Up", 0), "kcud1": ("Down", 0), "kcuf1": ("Right", 0), "kcub1": ("Left", 0),
    "kri": ("Up", SHIFT), "kind": ("Down", SHIFT), "kRIT": ("Right", SHIFT), "kLFT": ("Left", SHIFT),
    "khome": ("Home", 0), "kend": ("End", 0), "kpp": ("PgUp", 0), "knp": ("PgDn", 0),
    "kich1": ("Ins", 0), "kdch1": ("Del", 0),
    "kHOM": ("Home", SHIFT), "kEND": ("End", SHIFT), "kPRV": ("PgUp", SHIFT),
    "kNXT": ("PgDn", SHIFT), "kIC": ("Ins", SHIFT), "kDC": ("Del", SHIFT),
    "kcbt": ("Tab", SHIFT), "kbs": ("Backspace", 0), "kent": ("Enter", 0),
    # The keypad's corners and centre, as the PC's keypad without Num Lock.
    "ka1": ("Home", 0), "ka3": ("PgUp", 0), "kb2": ("Pad5", 0), "kc1": ("End", 0), "kc3": ("PgDn", 0),
    "kpMUL": ("Pad*", 0), "kpSUB": ("Pad-", 0), "kpADD": ("Pad+", 0), "kpDIV": ("Pad/", 0),
    "kpDOT": ("Del", 0), "kpZRO": ("Ins", 0),
}
# xterm's extended names: kUP3 is Alt+Up (the suffix is its modifier parameter).
EXTENDED = {"UP": "Up", "DN": "Down", "RIT": "Right", "LFT": "Left", "HOM": "Home", "END": "End",
            "PRV": "PgUp", "NXT": "PgDn", "IC": "Ins", "DC": "Del"}
# The function key numbering most terminals follow: kf13-kf24 Shift+F1-F12,
# then Ctrl, Ctrl+Shift, Alt, Alt+Shift.
PC_NUMBERING = [0, SHIFT, CTRL, CTRL | SHIFT, ALT, ALT | SHIFT]
# The VT220's: F11-F20, Esc [ 23 ~ to Esc [ 34 ~. Its F13-F20 are what rxvt
# and the Linux console send for Shift+F3 to Shift+F10 (their Shift+F1 and
# Shift+F2 being F11 and F12); rxvt numbers on with kf21/kf22 Shift+F11/F12,
# kf23-kf34 Ctrl+F1-F12, kf35-kf44 Ctrl+Shift+F3-F12.
VT220_NUMBERING = {12 + i: (f"F{i + 2}", SHIFT) for i in range(1, 9)}  # kf13..kf20
RXVT_NUMBERING = dict(VT220_NUMBERING)
RXVT_NUMBERING.update({21: ("F11", SHIFT), 22: ("F12", SHIFT)})
RXVT_NUMBERING.update({22 + i: (f"F{i}", CTRL) for i in range(1, 13)})
RXVT_NUMBERING.update({32 + i: (f"F{i}", CTRL | SHIFT) for i in range(3, 13)})

# Where a sequence stands for different PC keys in different entries of
# interest, or an entry calls a sequence what the terminals send it for
# another key: the key the decoder gives (None: no key), and why.
DEC_KEYPAD = "DEC's application keypad key, as the PC's keypad without Num Lock"
VT100_STYLE = "; the vt100-style descriptions put keypad keys on kf5-kf10 and in the corners"
CHOSEN = {
    b"\x7f": (("Backspace", 0), "Backspace in most entries, Delete in those whose Backspace is ^H"),
    b"\x1b\t": (("Tab", ALT), "Alt+Tab as Esc before Tab; the Linux console sends it for Shift+Tab too"),
    b"\x1bb": (("B", ALT), "Alt+B as Esc before b; Apple's Terminal sends it for Alt+Left"),
    b"\x1bf": (("F", ALT), "Alt+F as Esc before f; Apple's Terminal sends it for Alt+Right"),
    b"\x1b[a": (("Up", SHIFT), "rxvt's Shift+Up; Eterm's description has it as the other scroll key"),
    b"\x1b[b": (("Down", SHIFT), "rxvt's Shift+Down; Eterm's description has it as the other scroll key"),
    b"\x1bOA": (("Up", 0), "the application-mode Up of every terminal; rxvt's Ctrl+Shift+Up too"),
    b"\x1bOB": (("Down", 0), "the application-mode Down of every terminal; rxvt's Ctrl+Shift+Down too"),
    b"\x1bOC": (("Right", 0), "the application-mode Right of every terminal; rxvt's Ctrl+Shift+Right too"),
    b"\x1bOD": (("Left", 0), "the application-mode Left of every terminal; rxvt's Ctrl+Shift+Left too"),
    b"\x1bOQ": (("F2", 0), "F2 in xterm and most; PuTTY's keypad /"),
    b"\x1bOR": (("F3", 0), "F3 in xterm and most; PuTTY's keypad *"),
    b"\x1bOS": (("F4", 0), "F4 in xterm and most; PuTTY's keypad -"),
    b"\x1bOp": (("Ins", 0), DEC_KEYPAD + " (0)" + VT100_STYLE),
    b"\x1bOq": (("End", 0), DEC_KEYPAD + " (1)" + VT100_STYLE),
    b"\x1bOr": (("Down", 0), DEC_KEYPAD + " (2)" + VT100_STYLE),
    b"\x1bOs": (("PgDn", 0), DEC_KEYPAD + " (3)" + VT100_STYLE),
    b"\x1bOt": (("Left", 0), DEC_KEYPAD + " (4)" + VT100_STYLE),
    b"\x1bOu": (("Pad5", 0), DEC_KEYPAD + " (5)" + VT100_STYLE),
    b"\x1bOv": (("Right", 0), DEC_KEYPAD + " (6)" + VT100_STYLE),
    b"\x1bOw": (("Home", 0), DEC_KEYPAD + " (7)" + VT100_STYLE),
    b"\x1bOx": (("Up", 0), DEC_KEYPAD + " (8)" + VT100_STYLE),
    b"\x1bOn": (("Del", 0), DEC_KEYPAD + " (.)" + VT100_STYLE),
    b"\x1bOl": (("Pad+", 0), DEC_KEYPAD + " (the comma, where the PC has +)" + VT100_STYLE),
    b"\x1b[17~": (("F6", 0), "F6 everywhere; vt220-old, vt420, vt520 number the VT's F6 kf5"),
    b"\x1b[18~": (("F7", 0), "F7 everywhere; vt220-old, vt420, vt520 call it kf6"),
    b"\x1b[19~": (("F8", 0), "F8 everywhere; vt220-old, vt420, vt520 call it kf7"),
    b"\x1b[20~": (("F9", 0), "F9 everywhere; vt220-old, vt420, vt520 call it kf8"),
    b"\x1b[21~": (("F10", 0), "F10 everywhere; vt220-old, vt420, vt520 call it kf9"),
    b"\x1b[29~": (("F6", SHIFT), "Shift+F6 in rxvt and Linux (the VT's F16); vt220-old, vt420, vt520 call it kf10"),
    b"\x1bO5C": (("Right", CTRL), "its modifier 5 is Ctrl; XFree86 4.0's xterm description calls it shifted"),
    b"\x1bO5D": (("Left", CTRL), "its modifier 5 is Ctrl; XFree86 4.0's xterm description calls it shifted"),
    b"\x1bO5H": (("Home", CTRL), "its modifier 5 is Ctrl; XFree86 4.0's xterm description calls it shifted"),
    b"\x1bO5F": (("End", CTRL), "its modifier 5 is Ctrl; XFree86 4.0's xterm description calls it shifted"),
    b"\x1b[2;5~": (("Ins", CTRL), "its modifier 5 is Ctrl; XFree86 4.0's xterm description calls it shifted"),
    b"\x1b[3;5~": (("Del", CTRL), "its modifier 5 is Ctrl; XFree86 4.0's xterm description calls it shifted"),
    b"\x1b[5;5~": (("PgUp", CTRL), "its modifier 5 is Ctrl; XFree86 4.0's xterm description calls it shifted"),
    b"\x1b[6;5~": (("PgDn", CTRL), "its modifier 5 is Ctrl; XFree86 4.0's xterm description calls it shifted"),
    b"\x1b[22~": (None, "no key of the VT220 numbering (it skips 22); old nsterm entries' kf18, a slip"),
}

def unescape(s):
    """A terminfo string as infocmp prints it, to its bytes."""
    named = {"E": 27, "e": 27, "n": 10, "l": 10, "r": 13, "t": 9, "b": 8, "f": 12, "s": 32,
             "^": 94, "\\": 92, ",": 44, ":": 58, "0": 128}
    out = bytearray()
    i = 0
    while i < len(s):
        c = s[i]
        if c == "\\":
            octal = re.match(r"[0-7]{3}", s[i + 1:i + 4])
            if octal:
                out.append(int(octal.group(), 8) or 128)  # \000 stands for NUL, stored as 200
                i += 4
            else:
                out.append(named[s[i + 1]])
                i += 2
        elif c == "^":
            out.append(127 if s[i + 1] == "?" else ord(s[i + 1]) & 31)
            i += 2
        else:
            out.append(ord(c))
            i += 1
    return bytes(out).replace(b"\x80", b"\x00")


def database():
    """{entry: {capability: bytes}} for the key capabilities of every entry."""
    listing = subprocess.run(["toe", "-a"], capture_output=True, text=True, check=True).stdout
    names = sorted({line.split()[0] for line in listing.splitlines() if line.strip()})
    entries = {}
    for name in names:
        text = subprocess.run(["infocmp", "-1", "-x", name], capture_output=True, text=True).stdout
        caps = {}
        for line in text.splitlines():
            if line.startswith("\t") and line.endswith(",") and "=" in line:
                cap, value = line[1:-1].split("=", 1)
                # An empty key capability (xterm-kitty's ka1, ka3, kc1, kc3)
                # sends nothing: there is nothing to decode.
                if cap.startswith("k") and value:
                    caps[cap] = unescape(value)
        entries[name] = caps
    return entries


def decode(strings):
    """The keyboard words for each key string, through the real decoder."""
    stdin = "".join(s.hex() + "\n" for s in strings)
    out = subprocess.run([DRIVER], input=stdin, capture_output=True, text=True, check=True).stdout
    lines = out.split("\n")[:-1]
    assert len(lines) == len(strings)
    return [tuple(int(w, 16) for w in line.split()) for line in lines]


def expected(caps, cap):
    """(PC key, modifiers) a capability stands for in this entry, or None."""
    if cap in MEANING:
        return MEANING[cap]
    m = re.fullmatch(r"k(UP|DN|RIT|LFT|HOM|END|PRV|NXT|IC|DC)([2-8]?)", cap)
    if m and (m.group(2) or m.group(1) in ("UP", "DN")):
        return EXTENDED[m.group(1)], int(m.group(2) or 2) - 1
    m = re.fullmatch(r"kf(\d+)", cap)
    if not m:
        return None
    n = int(m.group(1))
    if 1 <= n <= 12:
        return f"F{n}", 0
    if caps.get("kf13") == b"\x1b[25~":
        numbering = RXVT_NUMBERING if caps.get("kf21") == b"\x1b[23$" else VT220_NUMBERING
        return numbering.get(n)
    if caps.get("kf13") and 13 <= n <= 72:
        return f"F{(n - 1) % 12 + 1}", PC_NUMBERING[(n - 1) // 12]
    return None


class TerminfoKeys(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.missing = [t for t in ("infocmp", "toe", DRIVER) if not shutil.which(t)]
        if cls.missing:
            return
        cls.db = database()
        if "mlterm" not in cls.db:  # an entry only ncurses-term has
            cls.missing = ["ncurses-term"]
        cls.interest = sorted(n for n in cls.db
                              if FAMILIES.match(n) and "+" not in n and not OTHER_KEYBOARDS.search(n))

    def setUp(self):
        if self.missing:
            skip_or_fail(self, f"missing {self.missing}")

    def test_entries_of_interest_are_there(self):
        for name in ("xterm", "rxvt-unicode", "st", "mlterm", "foot", "kitty", "alacritty",
                     "konsole", "gnome", "vte", "tmux", "screen", "linux", "putty"):
            self.assertIn(name, self.interest)

    def test_every_key_of_every_terminal_of_interest(self):
        cases = [(name, cap, seq) for name in self.interest for cap, seq in self.db[name].items()]
        results = decode([seq for _, _, seq in cases])
        checked = 0
        departed = set()
        for (name, cap, seq), words in zip(cases, results):
            meaning = expected(self.db[name], cap)
            with self.subTest(terminal=name, capability=cap, sent=seq):
                if seq in CHOSEN:
                    chosen = CHOSEN[seq][0]
                    if meaning and (chosen is None or pc_word(*chosen) != pc_word(*meaning)):
                        departed.add(seq)
                    self.assertEqual(words, (pc_word(*chosen),) if chosen else (), CHOSEN[seq][1])
                elif meaning is not None:
                    key, bits = meaning
                    self.assertEqual(words, (pc_word(key, bits),), f"{key} with modifiers {bits}")
                    checked += 1
                elif len(seq) > 1:  # one byte is the character it types: no telling them apart
                    self.assertEqual([w for w in words if w & 0xFF], [], "a character leaks")
        self.assertGreater(checked, 10000)
        # Each choice is one an entry of interest makes necessary.
        self.assertEqual(sorted(set(CHOSEN) - departed), [])

    def test_no_whole_sequence_of_any_entry_leaks_a_character(self):
        # The sequences terminals of interest send for keys the PC has as
        # characters (the keypad's Enter and operators).
        keypad = set()
        for name in self.interest:
            for cap, seq in self.db[name].items():
                meaning = CHOSEN[seq][0] if seq in CHOSEN else expected(self.db[name], cap)
                if meaning and pc_word(*meaning) & 0xFF:
                    keypad.add(seq)
        whole = re.compile(rb"\x1b(\[[0-?]*[ -/]*[@-~]|O[0-9;]*[@-~])")
        cases = [(name, cap, seq) for name, caps in self.db.items() for cap, seq in caps.items()
                 if whole.fullmatch(seq) and seq not in keypad]
        for (name, cap, seq), words in zip(cases, decode([seq for _, _, seq in cases])):
            with self.subTest(terminal=name, capability=cap, sent=seq):
                self.assertEqual([w for w in words if w & 0xFF], [], "a character leaks")
        self.assertGreater(len(cases), 30000)


if __name__ == "__main__":
    tmuxterm.main()
