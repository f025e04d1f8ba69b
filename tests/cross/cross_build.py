"""The Linux programs and their unit tests for another Debian architecture,
built with Debian's cross compiler (GTest from /usr/src/googletest with the
same compiler) and run here: the unit tests; both programs in tmux beside
the amd64 build, which must give the same screens and the same NIMBO.60;
the firmware device opened on x86 only; and for a 32-bit build, a file
system whose inode numbers need 64 bits.

    cross_build.py ARCH    (arm64, armhf, i386 or s390x)

The tree is built once in BUILD_DIR/cross/ARCH and after that only brought
up to date. Nothing of the machine's own dpkg architectures or libraries
is touched: the target's libraries are those of the cross compiler's.
Missing tools: exit 77 on a developer's machine, a failure under CI."""

import functools
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import keyprobe_screens as ks
import repage_screens as S
from repage_model import repaged
from tmuxterm import Term, wait_until

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(os.environ.get("BUILD_DIR", "build"))
ARCH = sys.argv[1] if len(sys.argv) > 1 else ""
# Debian architecture: (GNU triplet, CMake processor, qemu-user program or None to run natively)
TARGETS = {
    "arm64": ("aarch64-linux-gnu", "aarch64", "qemu-aarch64"),
    "armhf": ("arm-linux-gnueabihf", "arm", "qemu-arm"),
    "i386": ("i686-linux-gnu", "i686", None),
    # big-endian: the word-at-a-time scanning must not depend on byte order
    "s390x": ("s390x-linux-gnu", "s390x", "qemu-s390x"),
}
TRIPLET, PROCESSOR, QEMU = TARGETS.get(ARCH, (None, None, None))
SYSROOT = f"/usr/{TRIPLET}"
TREE = os.path.join(BUILD, "cross", ARCH)
OUT = os.path.join(TREE, "build")
GTEST = os.path.join(TREE, "gtest")
JOBS = "2"
X86 = QEMU is None
BITS32 = ARCH in ("armhf", "i386")


@functools.lru_cache(maxsize=None)
def runs_natively(loader):
    try:
        return subprocess.run([loader, "--version"], capture_output=True).returncode == 0
    except OSError:  # a kernel without 32-bit x86 programs
        return False


def runner():
    """What a program of the target is run under."""
    if QEMU:
        return [QEMU, "-L", SYSROOT]
    # An i386 program runs on this kernel as it is, with the cross
    # compiler's C library in place of one the machine does not have.
    loader = f"{SYSROOT}/lib/ld-linux.so.2"
    if not runs_natively(loader):
        return ["qemu-i386", "-L", SYSROOT]
    return [loader, "--library-path", f"{SYSROOT}/lib"]


def missing_tools():
    need = [f"{TRIPLET}-g++", f"{TRIPLET}-gcc", "cmake", "tmux"]
    need += [QEMU] if QEMU else ["strace"]
    if ARCH == "arm64":
        need.append("i686-linux-gnu-g++")  # the DOS compiler where the host's g++ cannot
    missing = [t for t in need if shutil.which(t) is None]
    if not os.path.exists("/usr/src/googletest/CMakeLists.txt"):
        missing.append("/usr/src/googletest (googletest)")
    return missing


def sh(*cmd, env=None, cwd=None):
    print("+", shlex.join(cmd), flush=True)
    subprocess.run(cmd, check=True, env=env, cwd=cwd)


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path) as f:
            if f.read() == text:
                return
    with open(path, "w") as f:
        f.write(text)


def build():
    """Builds (or brings up to date) GTest, the programs and the unit tests;
    returns the unit tests' names."""
    os.makedirs(TREE, exist_ok=True)
    toolchain = os.path.join(TREE, "toolchain.cmake")
    write_if_changed(toolchain, f"""set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR {PROCESSOR})
set(CMAKE_C_COMPILER {TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER {TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH {SYSROOT} {GTEST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR {';'.join(runner())})
""")
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    gtest_config = os.path.join(GTEST, "lib", "cmake", "GTest", "GTestConfig.cmake")
    if not os.path.exists(gtest_config):
        gtest_tree = os.path.join(TREE, "googletest")
        sh("cmake", "-S", "/usr/src/googletest", "-B", gtest_tree, *generator,
           f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", f"-DCMAKE_INSTALL_PREFIX={GTEST}",
           "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_GMOCK=OFF", "-DINSTALL_GTEST=ON")
        sh("cmake", "--build", gtest_tree, "-j", JOBS)
        sh("cmake", "--install", gtest_tree)
    env = dict(os.environ, DEB_HOST_ARCH=ARCH)  # dpkg-buildflags: the target's flags
    if ARCH == "arm64":
        # As on an arm64 machine, the g++ first on the PATH makes no 16-bit
        # code: the DOS programs must come from the i686 cross compiler.
        fake_bin = os.path.join(TREE, "bin")
        os.makedirs(fake_bin, exist_ok=True)
        if not os.path.lexists(os.path.join(fake_bin, "g++")):
            os.symlink(shutil.which(f"{TRIPLET}-g++"), os.path.join(fake_bin, "g++"))
        env["PATH"] = fake_bin + os.pathsep + env["PATH"]
    if not any(os.path.exists(os.path.join(OUT, f)) for f in ("build.ninja", "Makefile")):
        shutil.rmtree(OUT, ignore_errors=True)
        sh("cmake", "-S", SRC, "-B", OUT, *generator, f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
           "-DBUILD_TESTING=ON", "-DWERROR=ON",
           f"-DGTest_DIR={os.path.dirname(gtest_config)}", env=env)
    listing = subprocess.run(["ctest", "-N", "-L", "unit"], cwd=OUT, capture_output=True, text=True,
                             check=True).stdout
    units = [line.split(":", 1)[1].strip() for line in listing.splitlines() if "Test" in line and "#" in line]
    targets = ["keyprobe", "repage", *units] + (["dos"] if ARCH == "arm64" else [])
    sh("cmake", "--build", OUT, "-j", JOBS, "--target", *targets, env=env)
    return units


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def stress_document():
    """Lines of 0 to 600 bytes, every line end, control and high bytes, and
    a Ctrl-Z with text after it."""
    lines = []
    for i in range(150):
        body = bytes((i * 7 + j * 13) % 256 for j in range((i * 37) % 601))
        body = body.replace(b"\r", b"").replace(b"\n", b"").replace(b"\x1a", b"")
        lines.append(body + [b"\r\n", b"\n", b"\r"][i % 3])
    return b"".join(lines) + b"after the end\x1anot read\r\n"


def settled(t, timeout=10.0):
    """The screen and cursor once unchanged for 0.3 s."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        now = t.screen(), t.cursor()
        if now == last:
            return now
        last = now
        time.sleep(0.3)
    raise AssertionError("the screen did not settle:\n" + "\n".join(last[0]))


KEYPROBE_STEPS = [["x"], ["Right"] * 5, ["Left"] * 2, ["C-d"] * 3, ["Up", "F1", "M-a", "x"],
                  ["Right"] * 85, ["Enter"], ["Right", "Right"], ["Enter"]]


class Cross(unittest.TestCase):
    units = []

    @classmethod
    def setUpClass(cls):
        started = time.monotonic()
        cls.units = build()
        print(f"{ARCH}: built in {time.monotonic() - started:.1f} s", flush=True)

    def command(self, program):
        return shlex.join(runner() + [os.path.join(OUT, program)])

    def test_unit_tests(self):
        started = time.monotonic()
        result = subprocess.run(["ctest", "-L", "unit", "-j", JOBS, "--output-on-failure"], cwd=OUT,
                                capture_output=True, text=True)
        print(result.stdout[-3000:])
        print(f"{ARCH}: {len(self.units)} unit tests run in {time.monotonic() - started:.1f} s")
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr)
        self.assertIn(f"0 tests failed out of {len(self.units)}", result.stdout)

    def repage_in(self, command, cwd):
        with Term(command, cwd=cwd) as t:
            t.wait_for(S.PROMPT.rstrip(), timeout=20)
            t.type("y")
            t.keys("Enter")
            return t.wait_exit(30), t.screen(), t.mode_restored()

    def test_repage_beside_amd64(self):
        doc = stress_document()
        results = {}
        for name, command in (("amd64", shlex.quote(os.path.join(BUILD, "repage"))),
                              (ARCH, self.command("repage"))):
            with tempfile.TemporaryDirectory(prefix="cross-repage.") as d:
                with open(os.path.join(d, "NIMBO.DOC"), "wb") as f:
                    f.write(doc)
                status, screen, restored = self.repage_in(command, d)
                results[name] = (status, screen, restored, file_bytes(os.path.join(d, "NIMBO.60")),
                                 sorted(os.listdir(d)))
        self.assertEqual(results[ARCH], results["amd64"])
        status, screen, restored, out, files = results[ARCH]
        self.assertEqual((status, restored, files), (0, True, ["NIMBO.60", "NIMBO.DOC"]))
        self.assertEqual(out, repaged(doc))

    def keyprobe_run(self, command):
        """Screens and cursors after each step of a whole run, the exit status."""
        seen = []
        with Term(command) as t:
            t.wait_for(ks.PRESS_ANY_KEY, timeout=20)
            wait_until(lambda: t.cursor() == ks.WAITING_CURSOR, 10, what="the waiting cursor")
            seen.append((t.screen(), t.cursor()))
            for keys in KEYPROBE_STEPS:
                before = t.screen(), t.cursor()
                t.keys(*keys)
                if keys != ["Up", "F1", "M-a", "x"]:
                    wait_until(lambda: (t.screen(), t.cursor()) != before, 10,
                               what=f"the screen to change after {keys}")
                seen.append(settled(t))
            status = t.wait_exit(20)
            return seen, status, t.mode_restored()

    def test_keyprobe_beside_amd64(self):
        log = os.path.join(TREE, "keyprobe-trace.log")
        if QEMU:
            traced = f"env QEMU_STRACE=1 {self.command('keyprobe')} 2>{shlex.quote(log)}"
        else:
            traced = f"strace -f -e trace=open,openat -o {shlex.quote(log)} {self.command('keyprobe')}"
        amd64 = shlex.quote(os.path.join(BUILD, "keyprobe"))
        model = submodel = 0
        if X86:
            model, submodel = ks.rom_bytes()
        else:
            # Without the right to read the device, amd64's bytes are 00h too.
            amd64 = f"setpriv --inh-caps=-sys_rawio --bounding-set=-sys_rawio {amd64}"
        expected = self.keyprobe_run(amd64)
        cross = self.keyprobe_run(traced)
        self.assertEqual(cross, expected)
        seen, status, restored = cross
        self.assertEqual((status, restored), (0, True))
        self.assertEqual(seen[-1], (ks.final_screen(model, submodel), ks.END_CURSOR))
        # The firmware's ROM bytes are looked for on a PC only.
        with open(log, errors="replace") as f:
            trace = f.read()
        self.assertIn("openat", trace, "the trace shows no open at all")
        opens = [line for line in trace.splitlines() if "/dev/mem" in line]
        self.assertEqual(bool(opens), X86, opens or "no open of /dev/mem")

    @unittest.skipUnless(ARCH == "arm64", "the DOS programs are built in the arm64 tree only")
    def test_dos_programs_from_the_x86_cross_compiler(self):
        with open(os.path.join(OUT, "CMakeCache.txt")) as f:
            cache = f.read()
        self.assertIn("DOS_CXX:FILEPATH=" + shutil.which("i686-linux-gnu-g++"), cache)
        self.assertIn("DOS_OBJCOPY:FILEPATH=" + shutil.which("i686-linux-gnu-objcopy"), cache)
        for program in ("KEYPROBE.COM", "REPAGE.COM"):
            with self.subTest(program):
                self.assertEqual(file_bytes(os.path.join(OUT, "dos", program)),
                                 file_bytes(os.path.join(BUILD, "dos", program)))

    @unittest.skipUnless(BITS32, "a 64-bit build")
    def test_files_dated_after_2038(self):
        # A time past 2038 does not fit 32 bits: fstat of such a file fails
        # where times are 32-bit.
        later = 2240000000  # 2040
        doc = b"".join(b"line %d\r\n" % i for i in range(70))
        with tempfile.TemporaryDirectory(prefix="cross-2038.") as d:
            for name in ("NIMBO.DOC", "NIMBO.60"):
                with open(os.path.join(d, name), "wb") as f:
                    f.write(doc)
                os.utime(os.path.join(d, name), (later, later))
            status, screen, restored = self.repage_in(self.command("repage"), d)
            self.assertEqual((status, screen, restored), (0, S.completed(1), True))
            self.assertEqual(file_bytes(os.path.join(d, "NIMBO.60")), repaged(doc))

    @unittest.skipUnless(BITS32, "a 64-bit build")
    def test_inode_numbers_of_64_bits(self):
        if os.geteuid() != 0 or not os.path.exists("/dev/loop-control") or not shutil.which("mkfs.xfs"):
            if os.environ.get("CI") and shutil.which("mkfs.xfs") is None:
                self.fail("mkfs.xfs (xfsprogs) is missing")
            self.skipTest("needs root, loop devices and mkfs.xfs")
        work = tempfile.mkdtemp(prefix="cross-xfs.")
        image, mnt = os.path.join(work, "xfs.img"), os.path.join(work, "mnt")
        os.mkdir(mnt)
        try:
            # 4 TiB, sparse: eight groups of 512 GiB, the upper four with
            # inode numbers beyond 2^32. New directories go round the groups.
            with open(image, "wb") as f:
                f.truncate(4 << 40)
            sh("mkfs.xfs", "-q", "-d", "agcount=8", "-l", "size=64m", image)
            mounted = subprocess.run(["mount", "-o", "loop", image, mnt], capture_output=True, text=True)
            if mounted.returncode != 0:
                self.skipTest(f"no loop device to be had: {mounted.stderr.strip()}")
            try:
                high = None
                for i in range(16):
                    d = os.path.join(mnt, f"d{i}")
                    os.mkdir(d)
                    if os.stat(d).st_ino >= 1 << 32:
                        high = d
                        break
                self.assertIsNotNone(high, "no directory with an inode number beyond 2^32")
                doc = b"".join(b"line %d\r\n" % i for i in range(200))
                with open(os.path.join(high, "NIMBO.DOC"), "wb") as f:
                    f.write(doc)
                # The second run writes over the NIMBO.60 the first made.
                for run in (1, 2):
                    status, screen, restored = self.repage_in(self.command("repage"), high)
                    self.assertEqual((status, screen, restored), (0, S.completed(3), True), f"run {run}")
                    self.assertEqual(file_bytes(os.path.join(high, "NIMBO.60")), repaged(doc))
                    self.assertGreaterEqual(os.stat(os.path.join(high, "NIMBO.60")).st_ino, 1 << 32)
            finally:
                # The terminal's processes may still be leaving the mount
                # (their working directory) as the run ends.
                wait_until(lambda: subprocess.run(["umount", mnt], capture_output=True).returncode == 0,
                           20, what=f"the unmount of {mnt}", interval=0.2)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if ARCH not in TARGETS:
        sys.exit(f"usage: {sys.argv[0]} {'|'.join(TARGETS)}")
    missing = missing_tools()
    if missing:
        print("missing: " + ", ".join(missing))
        sys.exit(1 if os.environ.get("CI") else 77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
