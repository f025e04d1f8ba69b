"""The terminal backend's reading of the terminfo database against ncurses'
own infocmp: every entry installed here, and entries compiled here in both
formats, truncated, or not a file at all."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

from tmuxterm import skip_or_fail

DRIVER = os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), "terminfo_driver"))
SYSTEM_DIRS = ["/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"]
NEEDED = ("cup", "csr", "clear")


class TerminfoEntries(unittest.TestCase):
    def setUp(self):
        for tool in ("infocmp", "tic"):
            if shutil.which(tool) is None:
                skip_or_fail(self, f"{tool} is not installed")
        self.dir = tempfile.mkdtemp(prefix="terminfo.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # No ~/.terminfo, no TERMINFO: the system's database alone.
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("TERMINFO")}
        self.env["HOME"] = self.dir

    def driver(self, names, **env):
        out = subprocess.run([DRIVER, *names], env=dict(self.env, **env), capture_output=True,
                             text=True, check=True, timeout=30).stdout.split()
        return dict(zip(names, out))

    def infocmp(self, name, **env):
        r = subprocess.run(["infocmp", "-1", "-x", name], env=dict(self.env, **env),
                           capture_output=True, text=True)
        if r.returncode != 0:
            return "unknown"
        caps = {line.strip().split("=")[0].rstrip(",") for line in r.stdout.splitlines()}
        return "capable" if all(c in caps for c in NEEDED) else "lacking"

    def test_every_installed_entry(self):
        names = sorted({f for d in SYSTEM_DIRS if os.path.isdir(d) for _, _, files in os.walk(d)
                        for f in files})
        self.assertIn("vt52", names)
        got = self.driver(names)
        with ThreadPoolExecutor(4) as pool:
            want = dict(zip(names, pool.map(self.infocmp, names)))
        wrong = {n: (got[n], want[n]) for n in names if got[n] != want[n]}
        self.assertEqual(wrong, {})
        counts = {v: list(want.values()).count(v) for v in ("capable", "lacking")}
        print(f"  {len(names)} entries: {counts}", file=sys.stderr)
        self.assertEqual(want["vt52"], "lacking")
        self.assertEqual(want["xterm"], "capable")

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
                self.assertEqual(got["wide"], "capable")
                self.assertEqual(got["plain"], "capable")

        # The hexadecimal directories some systems use.
        os.makedirs(os.path.join(self.dir, "hex", "6e"))
        shutil.copy(os.path.join(db, "n", "noregion"), os.path.join(self.dir, "hex", "6e"))
        self.assertEqual(self.driver(["noregion"], TERMINFO=os.path.join(self.dir, "hex")),
                         {"noregion": "lacking"})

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
        os.mkfifo(os.path.join(bad, "xpipe"))
        os.mkdir(os.path.join(bad, "xdir"))
        names = ["xpipe", "xdir", "../db/n/noregion", "no-such-type"]
        self.assertEqual(self.driver(names, TERMINFO=os.path.dirname(bad)),
                         {n: "unknown" for n in names})


if __name__ == "__main__":
    unittest.main(verbosity=2)
