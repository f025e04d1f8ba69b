"""The terminal backend's reading of the terminfo database against ncurses'
own infocmp and tput: every entry installed here, entries compiled here in
both formats, truncated, damaged or not a file at all."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

from tmuxterm import skip_or_fail

DRIVER = os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), "terminfo_driver"))
SYSTEM_DIRS = ["/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"]
# What the screen sends: CSI row ; column H, the screen cleared by CSI 2J
# with or without a home (CSI H), a scroll region CSI top ; bottom r; CSI
# as Esc [ or as the byte 9Bh.
CSI = (b"\x1b[", b"\x9b")
HOMES = (b"H", b";H", b"1;1H")
CLEARS = ({a + b"2J" for a in CSI}
          | {a + h + b + e for a in CSI for b in CSI for h in HOMES for e in (b"J", b"0J", b"2J")}
          | {a + b"2J" + b + h for a in CSI for b in CSI for h in HOMES})


class NcursesCrashed(Exception):
    """infocmp or tput ended by a signal: ncurses read the entry, then
    failed on it (it reads past its own copy of a damaged extended part)."""


class TerminfoEntries(unittest.TestCase):
    def setUp(self):
        for tool in ("infocmp", "tic", "tput"):
            if shutil.which(tool) is None:
                skip_or_fail(self, f"{tool} is not installed")
        self.dir = tempfile.mkdtemp(prefix="terminfo.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # No ~/.terminfo, no TERMINFO: the system's database alone.
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("TERMINFO")}
        self.env["HOME"] = self.dir

    def driver(self, names, **env):
        out = subprocess.run([DRIVER, *names], env=dict(self.env, **env), capture_output=True,
                             text=True, check=True, timeout=30).stdout.splitlines()
        return dict(zip(names, out))

    def tput(self, name, env, *args):
        r = subprocess.run(["tput", "-T", name, *args], env=dict(env, TERM=name),
                           capture_output=True, timeout=30)
        if r.returncode < 0 or r.returncode >= 128:
            raise NcursesCrashed
        return r.stdout if r.returncode == 0 else None

    def infocmp(self, name, **env):
        """ncurses' verdict: unknown when infocmp cannot read the entry, else
        each string's form as tput sends it, worked out by ncurses itself."""
        env = dict(self.env, **env)
        r = subprocess.run(["infocmp", "-1", "-x", name], env=env, capture_output=True,
                           text=True, errors="replace", timeout=30)
        if r.returncode < 0 or r.returncode >= 128:
            raise NcursesCrashed
        if r.returncode != 0:
            return "unknown"
        caps = {line.strip().split("=")[0].rstrip(",") for line in r.stdout.splitlines()}

        def parameters(cap, final, points):
            if cap not in caps:
                return "absent"
            sent = [self.tput(name, env, cap, str(a), str(b)) for a, b in points]
            return "ansi" if all(s in {c + b"%d;%d" % (a + 1, b + 1) + final for c in CSI}
                                 for s, (a, b) in zip(sent, points)) else "other"

        cup = parameters("cup", b"H", [(0, 0), (4, 9), (24, 79)])
        csr = parameters("csr", b"r", [(0, 24), (4, 9)])
        # Clearing: the entry's clear (without xterm's E3), or its home and
        # clear to the end of the screen.
        pair = "home" in caps and "ed" in caps
        if ("clear" in caps and self.tput(name, env, "-x", "clear") in CLEARS) or (
                pair and (self.tput(name, env, "home") or b"") + (self.tput(name, env, "ed") or b"")
                in CLEARS):
            clear = "ansi"
        else:
            clear = "absent" if "clear" not in caps and not pair else "other"
        return f"cup={cup} clear={clear} csr={csr}"

    def test_every_installed_entry(self):
        names = sorted({f for d in SYSTEM_DIRS if os.path.isdir(d) for _, _, files in os.walk(d)
                        for f in files})
        self.assertIn("vt52", names)
        got = self.driver(names)
        with ThreadPoolExecutor(4) as pool:
            want = dict(zip(names, pool.map(self.infocmp, names)))
        wrong = {n: (got[n], want[n]) for n in names if got[n] != want[n]}
        self.assertEqual(wrong, {})
        values = list(want.values())
        print(f"  {len(names)} entries:",
              {v: values.count(v) for v in sorted(set(values))}, file=sys.stderr)
        self.assertEqual(want["vt52"], "cup=other clear=other csr=absent")
        self.assertEqual(want["xterm"], "cup=ansi clear=ansi csr=ansi")
        self.assertEqual(want["ansi"], "cup=ansi clear=ansi csr=absent")

    def test_entries_compiled_here(self):
        db = os.path.join(self.dir, "db")
        source = os.path.join(self.dir, "entries")
        # wide's numbers do not fit in 16 bits: the 32-bit format.
        with open(source, "w") as f:
            f.write("wide|numbers of 32 bits,\n\tcolors#0x1000000, use=xterm,\n"
                    "wideless|numbers of 32 bits without clear,\n\tclear@, use=wide,\n"
                    "nocup|without cursor addressing,\n\tcup@, use=xterm,\n"
                    "noclear|without clear,\n\tclear@, use=xterm,\n"
                    "noregion|without a scroll region,\n\tcsr@, use=xterm,\n"
                    "plain|the three alone,\n\tcup=\\E[%i%p1%d;%p2%dH, csr=\\E[%i%p1%d;%p2%dr, "
                    "clear=\\E[H\\E[2J,\n"
                    "bare|none of them,\n\tbel=^G,\n")
        subprocess.run(["tic", "-x", "-o", db, source], check=True, capture_output=True,
                       env=self.env)
        with open(os.path.join(db, "w", "wide"), "rb") as f:
            self.assertEqual(f.read(2), b"\x1e\x02", "the 32-bit format")
        with open(os.path.join(db, "p", "plain"), "rb") as f:
            self.assertEqual(f.read(2), b"\x1a\x01", "the 16-bit format")
        names = ["wide", "wideless", "nocup", "noclear", "noregion", "plain", "bare"]
        for where in [{"TERMINFO": db}, {"TERMINFO_DIRS": f"/nonexistent:{db}"}]:
            with self.subTest(where=where):
                got = self.driver(names, **where)
                self.assertEqual(got, {n: self.infocmp(n, **where) for n in names})
                self.assertEqual(got["wide"], "cup=ansi clear=ansi csr=ansi")
                self.assertEqual(got["plain"], "cup=ansi clear=ansi csr=ansi")

        # The hexadecimal directories other systems use: not where ncurses
        # looks on Linux.
        os.makedirs(os.path.join(self.dir, "hex", "6e"))
        shutil.copy(os.path.join(db, "n", "noregion"), os.path.join(self.dir, "hex", "6e"))
        hexdir = os.path.join(self.dir, "hex")
        self.assertEqual(self.driver(["noregion"], TERMINFO=hexdir),
                         {"noregion": self.infocmp("noregion", TERMINFO=hexdir)})

        # What is no entry says nothing: a cut one, a pipe, a directory, a
        # name that is a path. None of them hangs.
        bad = os.path.join(self.dir, "bad", "x")
        os.makedirs(bad)
        # plain has no extended part: its last byte is the end of its strings.
        with open(os.path.join(db, "p", "plain"), "rb") as f:
            whole = f.read()
        for cut in (1, 11, 12, 40, len(whole) - 1):
            with open(os.path.join(bad, "xcut"), "wb") as f:
                f.write(whole[:cut])
            self.assertEqual(self.driver(["xcut"], TERMINFO=os.path.dirname(bad)),
                             {"xcut": "unknown"}, f"cut at {cut}")
        # A damaged entry is passed over for the next place that has one.
        os.makedirs(os.path.join(self.dir, "bad", "v"))
        with open(os.path.join(self.dir, "bad", "v", "vt52"), "wb") as f:
            f.write(whole[:40])
        os.makedirs(os.path.join(self.dir, "bad", "l"))
        with open(os.path.join(self.dir, "bad", "l", "linux"), "wb") as f:
            f.write(whole)
        where = {"TERMINFO": os.path.dirname(bad)}
        self.assertEqual(self.driver(["vt52", "linux"], **where),
                         {"vt52": "cup=other clear=other csr=absent",
                          "linux": "cup=ansi clear=ansi csr=ansi"})
        self.assertEqual(self.driver(["vt52"], **where), {"vt52": self.infocmp("vt52", **where)})
        os.mkfifo(os.path.join(bad, "xpipe"))
        os.mkdir(os.path.join(bad, "xdir"))
        names = ["xpipe", "xdir", "../db/n/noregion", "no-such-type"]
        self.assertEqual(self.driver(names, TERMINFO=os.path.dirname(bad)),
                         {n: "unknown" for n in names})


    def test_where_ncurses_looks(self):
        """The list of places ncurses searches, in every form it takes: each
        environment's verdicts are ncurses' own."""
        source = os.path.join(self.dir, "entries")
        with open(source, "w") as f:
            f.write("both|an ANSI entry,\n\tuse=xterm,\nonlya|another,\n\tuse=xterm,\n")
        a, b, bad = (os.path.join(self.dir, d) for d in ("a", "b", "bad"))
        subprocess.run(["tic", "-x", "-o", a, source], check=True, capture_output=True, env=self.env)
        with open(source, "w") as f:
            # tvi924 is in the system's database too: which comes first?
            f.write("both|a vt52 by the same name,\n\tuse=vt52,\n"
                    "tvi924|an ANSI tvi924,\n\tuse=xterm,\n")
        subprocess.run(["tic", "-x", "-o", b, source], check=True, capture_output=True, env=self.env)
        os.makedirs(os.path.join(bad, "b"))
        with open(os.path.join(a, "b", "both"), "rb") as f:
            with open(os.path.join(bad, "b", "both"), "wb") as g:
                g.write(f.read()[:30])

        def dump(db, name, form):
            out = subprocess.run(["infocmp", "-A", db, "-x", form, name], check=True, text=True,
                                 capture_output=True, env=self.env).stdout
            return "".join(line for line in out.splitlines(True) if not line.startswith("#"))

        hex_b, b64_b = dump(b, "both", "-Q1"), dump(b, "both", "-Q2")
        hex_other = dump(a, "onlya", "-Q1")
        self.assertTrue(hex_b.startswith("hex:") and b64_b.startswith("b64:"))
        self.assertIn("\n", hex_b.strip(), "a dump of several lines")
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        os.symlink(b, os.path.join(home, ".terminfo"))
        places = [
            {"TERMINFO": a},
            {"TERMINFO": f"{b}:{a}"},
            {"TERMINFO": f"{bad}:{a}"},
            {"TERMINFO": f"/nonexistent:{bad}"},
            {"TERMINFO_DIRS": f"{b}::{a}"},
            {"TERMINFO_DIRS": "", "TERMINFO": a},
            {"TERMINFO_DIRS": ":", "TERMINFO": b},
            {"TERMINFO": f"{a[:4]}\n{a[4:]}\t"},
            {"TERMINFO": f"{a[:4]}\\\n{a[4:]}"},
            {"TERMINFO": "\n", "TERMINFO_DIRS": b},  # emptied, not empty
            {"TERMINFO": "", "TERMINFO_DIRS": b},
            {"TERMINFO": ":", "TERMINFO_DIRS": b},
            {"HOME": home, "TERMINFO_DIRS": a},
            {"HOME": "", "TERMINFO_DIRS": a},
            {"TERMINFO": hex_b},
            {"TERMINFO": hex_b.strip().replace("\n", "")},
            {"TERMINFO_DIRS": f"/nonexistent:{b64_b.strip()}:{a}"},
            {"TERMINFO": hex_other, "TERMINFO_DIRS": a},  # a dump by another name
            {"TERMINFO": hex_b.strip()[:-1], "TERMINFO_DIRS": a},  # half a byte short
            {"TERMINFO": b64_b.strip()[:-2], "TERMINFO_DIRS": a},  # a group cut
            {"TERMINFO": "hex:zz", "TERMINFO_DIRS": a},
            {"TERMINFO": "hex:", "TERMINFO_DIRS": b},
        ]
        names = ["both", "onlya", "vt52", "xterm", "tvi924"]
        for where in places:
            with self.subTest(where={k: v[:40] for k, v in where.items()}):
                self.assertEqual(self.driver(names, **where),
                                 {n: self.infocmp(n, **where) for n in names})
        self.assertEqual(self.driver(["both"], TERMINFO=hex_b),
                         {"both": "cup=other clear=other csr=absent"})

        # Damaged dumps: each is read, or passed over for a's entry, as
        # ncurses reads or passes it over.
        rng = random.Random(28)
        dumps = []
        for dump, alphabet in ((hex_b.strip(), "0123456789abcdefABCDEFgz=:\n\t"),
                               (b64_b.strip(), "AZaz09-_+/=!:\n\t")):
            for _ in range(40):
                d = list(dump)
                if rng.randrange(3) == 0:
                    d = d[:rng.randrange(4, len(d))]
                else:
                    for _ in range(rng.randrange(1, 4)):
                        d[rng.randrange(4, len(d))] = rng.choice(alphabet)
                dumps.append("".join(d))

        def both(dump):
            return self.infocmp("both", TERMINFO=dump, TERMINFO_DIRS=a)

        got = [self.driver(["both"], TERMINFO=d, TERMINFO_DIRS=a)["both"] for d in dumps]
        with ThreadPoolExecutor(4) as pool:
            want = list(pool.map(both, dumps))
        self.assertEqual([(d[:30], g, w) for d, g, w in zip(dumps, got, want) if g != w], [])
        self.assertGreater(want.count("cup=other clear=other csr=absent"), 5, "dumps read")
        self.assertGreater(want.count("cup=ansi clear=ansi csr=ansi"), 5, "dumps passed over")

    def test_damaged_entries(self):
        """Real entries of both formats, each damaged in many ways: the reader's
        verdict is ncurses' on every one."""
        sources = ["/lib/terminfo/x/xterm", "/lib/terminfo/a/ansi", "/lib/terminfo/v/vt52",
                   "/usr/share/terminfo/x/xterm-direct16", "/usr/share/terminfo/c/cons25"]
        entries = []
        for path in sources:
            if not os.path.exists(path):
                skip_or_fail(self, f"{path} is not installed")
            with open(path, "rb") as f:
                entries.append(bytearray(f.read()))
        self.assertEqual(entries[3][:2], b"\x1e\x02", "the 32-bit format")
        rng = random.Random(28)
        edges = [0, 1, 2, -1, -2, -3, 0x7FFF, 0x8000, 44, 45, 580, 2047, 2048]

        def put(e, at, v):
            if at + 1 < len(e):
                e[at:at + 2] = (v & 0xFFFF).to_bytes(2, "little")

        def header(e):
            return [int.from_bytes(e[i:i + 2], "little", signed=True) for i in range(0, 12, 2)]

        corpus = []
        for base in entries:
            for _ in range(60):
                e = bytearray(base)
                _, names, bools, numbers, strings, size = header(e)
                width = 4 if e[:2] == b"\x1e\x02" else 2
                offsets = 12 + names + bools + (names + bools) % 2 + numbers * width
                table = offsets + 2 * strings
                kind = rng.randrange(7)
                if kind == 0:  # cut anywhere
                    e = e[:rng.randrange(len(e))]
                elif kind == 1:  # a header field at an edge
                    put(e, 2 * rng.randrange(1, 6), rng.choice(edges))
                elif kind == 2:  # a string offset at an edge, or to the table's end
                    put(e, offsets + 2 * rng.choice([3, 5, 7, 10, 12]),
                        rng.choice(edges + [size, size - 1]))
                elif kind == 3:  # a byte of the table changed, a NUL taken away
                    at = rng.randrange(table, min(table + size, len(e)))
                    e[at] = rng.choice([0, 1, 0x1B, ord("["), ord("%"), ord("$")])
                elif kind == 4:  # the table ends at the end of the file, unterminated
                    e = e[:table + size]
                    e[-1] = ord("H")
                elif kind == 5:  # the extended part's header damaged
                    ext = table + size + (size % 2)
                    put(e, ext + 2 * rng.randrange(5), rng.choice(edges))
                else:  # any byte at all
                    e[rng.randrange(len(e))] = rng.randrange(256)
                corpus.append(bytes(e))
        # Two that once went wrong (a third, an unterminated cup, is among
        # the damage above): a names section of size 0, no strings but a
        # 580-byte table.
        plain = bytes(entries[1])
        corpus.append(plain[:2] + b"\0\0" + plain[4:])
        corpus.append(plain[:8] + b"\0\0" + (580).to_bytes(2, "little") + plain[12:])
        db = os.path.join(self.dir, "damaged")
        os.makedirs(os.path.join(db, "z"))
        names = []
        for i, e in enumerate(corpus):
            names.append(f"zdamaged{i}")
            with open(os.path.join(db, "z", names[-1]), "wb") as f:
                f.write(e)
        got = self.driver(names, TERMINFO=db)

        def verdict(name):
            try:
                return self.infocmp(name, TERMINFO=db)
            except NcursesCrashed:
                # Read, then crashed on: the entry is known to ncurses.
                return "crashed"

        with ThreadPoolExecutor(4) as pool:
            want = dict(zip(names, pool.map(verdict, names)))
        wrong = {n: (got[n], want[n]) for n in names
                 if got[n] != want[n] and not (want[n] == "crashed" and got[n] != "unknown")}
        self.assertEqual(wrong, {})
        values = list(want.values())
        print(f"  {len(names)} damaged entries:",
              {v: values.count(v) for v in sorted(set(values))}, file=sys.stderr)
        # Damage that ncurses refuses, and damage that it reads.
        self.assertGreater(values.count("unknown"), 50)
        self.assertGreater(len(values) - values.count("unknown"), 50)


if __name__ == "__main__":
    unittest.main(verbosity=2)
