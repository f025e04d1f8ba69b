"""Source hygiene: the C++ sources follow .clang-format, the program code is
clean under clang-tidy (checks in .clang-tidy), and cppcheck finds nothing."""

import json
import os
import struct
import subprocess
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))


def tracked(*patterns):
    out = subprocess.run(["git", "ls-files", *patterns], cwd=ROOT, capture_output=True,
                         text=True, check=True).stdout.split()
    return out


def checked_code():
    """The program code, which runs unchanged on each platform, and the Linux
    backends (signal handlers among them). The DOS backends are 16-bit code
    built outside CMake's compile database."""
    files = tracked("console/*.cpp", "machine_check/*.cpp", "repaginate/*.cpp")
    return [f for f in files if "/dos/" not in f]


class Hygiene(unittest.TestCase):
    def run_tool(self, argv):
        r = subprocess.run(argv, cwd=ROOT, capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr

    def test_clang_format(self):
        files = tracked("*.cpp", "*.h", "*.c")
        self.assertTrue(files)
        rc, out = self.run_tool(["clang-format", "--dry-run", "-Werror", *files])
        self.assertEqual(rc, 0, out)

    def test_clang_tidy_on_program_code_and_linux_backends(self):
        db = os.path.join(BUILD, "compile_commands.json")
        self.assertTrue(os.path.exists(db), "no compile_commands.json in " + BUILD)
        with open(db) as f:
            compiled = {os.path.relpath(e["file"], ROOT) for e in json.load(f)}
        files = checked_code()
        self.assertTrue(set(files) <= compiled, set(files) - compiled)
        rc, out = self.run_tool(["clang-tidy", "-p", BUILD, "--quiet", *files])
        self.assertEqual(rc, 0, out)
        self.assertNotIn("warning:", out)

    def test_clang_tidy_on_program_code_as_32_bit_machines_compile_it(self):
        # Where unsigned long has 32 bits (armhf, i386, and DOS's 32-bit
        # long) the analyser follows other paths: on a 64-bit machine the
        # program code is checked again for a 32-bit target, with the
        # headers of a cross compiler that the tests install.
        if struct.calcsize("l") == 4:
            self.skipTest("this machine is 32-bit: the check above was the 32-bit one")
        targets = [t for t in ("i686-linux-gnu", "arm-linux-gnueabihf") if os.path.isdir(f"/usr/{t}/include")]
        if not targets:
            if os.environ.get("CI"):
                self.fail("no 32-bit cross compiler's headers (g++-i686-linux-gnu)")
            self.skipTest("no 32-bit cross compiler's headers (g++-i686-linux-gnu)")
        files = [f for f in checked_code() if "/linux/" not in f]
        rc, out = self.run_tool(["clang-tidy", "-p", BUILD, "--quiet", f"--extra-arg=--target={targets[0]}", *files])
        self.assertEqual(rc, 0, out)
        self.assertNotIn("warning:", out)

    def test_cppcheck(self):
#useStlAlgorithm is off : program code has no standard library to use.
        rc, out = self.run_tool([
            "cppcheck", "-q", "--enable=warning,style,performance,portability",
            "--suppress=useStlAlgorithm", "--inline-suppr", "--error-exitcode=1",
            "--std=c++17", "--language=c++", "-I.",
            "console", "machine_check", "repaginate", "dos"])
        self.assertEqual(rc, 0, out)
        self.assertEqual(out.strip(), "", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
