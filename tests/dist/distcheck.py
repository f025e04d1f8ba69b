"""Small helpers shared by the distribution tests: where things are, running
commands, skipping, and the conversion rule that NIMBO.60 must follow."""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(SRC, "build")))
SAMPLE = os.path.join(SRC, "examples", "NIMBO.DOC")
SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests

# A TMPDIR of the test's own, removed when it ends: lintian leaves its
# mldbm-elf-* files behind. Open to all, as /tmp is, for the test users.
TMPDIR = tempfile.mkdtemp(prefix="dist-test.")
os.chmod(TMPDIR, 0o1777)
os.environ["TMPDIR"] = tempfile.tempdir = TMPDIR
atexit.register(shutil.rmtree, TMPDIR, True)


def skip(why):
    print(f"SKIPPED: {why}")
    sys.exit(SKIP)


def unavailable(why):
    """Something a test needs is not here: a skip on a developer's machine,
    a failure under CI, where make test installs everything."""
    if os.environ.get("CI"):
        raise AssertionError(why)
    skip(why)


def need(*tools):
    """The commands a test runs."""
    missing = [tool for tool in tools if not shutil.which(tool)]
    if missing:
        unavailable(f"not installed: {' '.join(missing)}")


def run(*cmd, **kw):
    """Runs a command, fails the test with its output if it fails."""
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    r = subprocess.run(cmd, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} exited {r.returncode}\n{r.stdout}\n{r.stderr}")
    return r


def without_raw_io(command):
    """keyprobe reads the firmware bytes only with CAP_SYS_RAWIO; without it
    they read 00h on every machine, so screens compare the same anywhere."""
    if os.geteuid() == 0:
        return f"setpriv --bounding-set=-sys_rawio {command}"
    return command


# NIMBO.60 for a document, by the one model of the conversion the tests share.
sys.path.insert(0, os.path.join(SRC, "tests", "expected"))
from repage_model import repaged as converted  # noqa: E402,F401


def licence():
    """LICENSE's holder line and its permission notice, spaces collapsed:
    what every copy that ships must carry."""
    with open(os.path.join(SRC, "LICENSE")) as f:
        text = f.read()
    holder = text.split("Copyright (c) ", 1)[1].split("\n", 1)[0]
    return holder, " ".join(text[text.index("Permission is hereby granted"):].split())


def carries_licence(text, what):
    holder, notice = licence()
    check(holder in text, f"{what} does not name the copyright holder {holder!r}")
    check(notice in " ".join(text.replace("\n .\n", "\n\n").split()),
          f"{what} does not carry LICENSE's permission notice")


def check(cond, what):
    if not cond:
        raise AssertionError(what)
