"""REPAGE.COM on a real DOS kernel: FreeDOS in QEMU, on real FAT12 floppies
checked with fsck.vfat afterwards. Two boots, run side by side: one for the
conversion and the breaks during the copy (Ctrl-Break, acted on as the run
ends; DOS's own break from Ctrl-C with BREAK ON, which ends the run at
once and must leave no trace of NIMBO.60 on the disk), one for a full
small floppy and a write-protected one."""

import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile
from concurrent.futures import ThreadPoolExecutor

import freedos

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "expected"))
import repage_screens as S  # noqa: E402
from repage_model import document, repaged  # noqa: E402

BUILD_DIR = os.environ.get("BUILD_DIR", "build")
with open(os.path.join(BUILD_DIR, "dos", "REPAGE.COM"), "rb") as f:
    REPAGE = f.read()
with open(os.path.join(os.path.dirname(__file__), "..", "..", "examples", "NIMBO.DOC"), "rb") as f:
    SAMPLE = f.read()
LONG = document(3 * 2772)  # 126 pages
SHORT = document(2 * 66 + 10)
RESULTS = {}


def package():
    """NIMBO.ZIP as make dos-dist makes it, unpacked as FDNPKG would into
    the FreeDOS directory, B:\\FDOS; and PAPYRO.BAT as NIMBODOS.ZIP has it."""
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "..", "..", "tools",
                                                     "make-dos-dist.py"),
                        os.path.join(BUILD_DIR, "dos"), os.path.join(tmp, "NIMBODOS.ZIP")],
                       check=True, stdout=subprocess.DEVNULL)
        with zipfile.ZipFile(os.path.join(tmp, "NIMBO.ZIP")) as z:
            return {"FDOS\\" + n.replace("/", "\\"): z.read(n) for n in z.namelist()}


PACKAGE = package()


def answer(m, text="y"):
    m.wait(lambda: m.screen()[S.PROMPT_ROW - 1] == S.PROMPT.rstrip(), "the prompt")
    for ch in text:
        m.key(ch)
    m.key("Enter")


def in_copy(m):
    m.wait(lambda: m.screen()[S.PROGRESS_ROW - 1].startswith("Pages processed:"), "the copy")


def copy_boot():
    batch = freedos.Batch()
    batch.case("convert", "CD \\CONV", "B:\\REPAGE")
    batch.case("ctrl-break", "CD \\LONG1", "B:\\REPAGE")
    batch.case("dos-break", "CD \\LONG2", "BREAK ON", "B:\\REPAGE", "BREAK OFF")
    # The FreeDOS package as installed: the programs on the PATH, run in
    # the directory of the documentation.
    # PAPYRO on a short document (the emulated printer port takes about
    # 2K a second).
    batch.add("PATH B:\\FDOS\\BIN")
    batch.case("package-repage", "CD \\FDOS\\DOC\\NIMBO", "REPAGE")
    batch.case("papyro-doc", "CD \\PRINT", "CALL PAPYRO")
    batch.case("print-repage", "REPAGE")
    batch.case("papyro-60", "CALL PAPYRO", "CALL PAPYRO LPT2", "A:\\COMMAND /C PAPYRO /?",
               "CD \\FDOS", "CALL PAPYRO")
    files = {"REPAGE.COM": REPAGE, "CONV\\NIMBO.DOC": SAMPLE, "LONG1\\NIMBO.DOC": LONG,
             "LONG2\\NIMBO.DOC": LONG, "PRINT\\NIMBO.DOC": SHORT, **PACKAGE}
    m = freedos.Machine(batch, data_files=files, data_kb=2880, printer=True)
    r = {}
    try:
        with m:
            m.start_case("convert")
            answer(m)
            r["convert"] = m.end_case(60)
            m.start_case("ctrl-break")
            answer(m)
            in_copy(m)
            m.key("Ctrl-Break")
            r["ctrl-break"] = m.end_case(60)
            m.start_case("dos-break")
            answer(m)
            in_copy(m)
            m.key("Ctrl-C")
            r["dos-break"] = m.end_case(60)
            m.start_case("package-repage")
            answer(m)
            r["package-repage"] = m.end_case(60)
            m.start_case("papyro-doc")
            r["papyro-doc"] = m.end_case(60)
            m.start_case("print-repage")
            answer(m)
            r["print-repage"] = m.end_case(60)
            m.start_case("papyro-60")
            r["papyro-60"] = m.end_case(120)
            r["seconds"] = m.finish()
        r["printed"] = []
        for path in m.printers:
            with open(path, "rb") as f:
                r["printed"].append(f.read())
        r["package"] = {n: freedos.read_file(m.data, n) for n in PACKAGE}
        r["package 60"] = freedos.read_file(m.data, "FDOS\\DOC\\NIMBO\\NIMBO.60")
        r["log"] = m.log()
        r["fsck"] = freedos.fsck(m.data)
        for d in ("CONV", "LONG1", "LONG2"):
            r[d] = {n: freedos.read_file(m.data, f"{d}\\{n}") for n in freedos.names(m.data, d)}
    finally:
        m.cleanup()
    return r


FILLER = 110 * 1024


def disk_boot():
    batch = freedos.Batch()
    batch.case("full", "A:\\REPAGE")
    batch.case("protected", "A:", "CD \\WP", "A:\\REPAGE", "B:")
    boot = {"REPAGE.COM": REPAGE, "WP\\NIMBO.DOC": SAMPLE}
    data = {"NIMBO.DOC": SAMPLE, "FILL.DAT": b"\xf6" * FILLER}
    m = freedos.Machine(batch, boot_files=boot, data_files=data, data_kb=360, a_readonly=True)
    r = {}
    try:
        r["free before"] = free_bytes(m.data)
        with m:
            m.start_case("full")
            answer(m)
            r["full"] = m.end_case(60)
            m.start_case("protected")
            answer(m)
            r["protected"] = m.end_case(60)
            r["seconds"] = m.finish()
        r["log"] = m.log()
        r["fsck"] = freedos.fsck(m.data)
        r["names"] = freedos.names(m.data)
        r["free after"] = free_bytes(m.data)
        r["log size"] = len(freedos.read_file(m.data, "LOG.TXT"))
        r["wp"] = freedos.names(m.boot, "WP")
    finally:
        m.cleanup()
    return r


def free_bytes(img):
    out = freedos.run("mdir", "-i", img, "::").decode()
    return int(re.search(r"([\d ]+) bytes free", out).group(1).replace(" ", ""))


def setUpModule():
    with ThreadPoolExecutor(2) as pool:
        copy, disk = pool.submit(copy_boot), pool.submit(disk_boot)
        RESULTS["copy"], RESULTS["disk"] = copy.result(), disk.result()


class RepageOnFreeDos(unittest.TestCase):
    def test_conversion_of_the_sample(self):
        r = RESULTS["copy"]
        screen, _ = r["convert"]
        self.assertEqual(screen, S.completed(42))
        self.assertIn(("convert", 0), r["log"])
        self.assertEqual(r["CONV"]["NIMBO.60"], repaged(SAMPLE))
        self.assertEqual(r["CONV"]["NIMBO.DOC"], SAMPLE)

    def test_ctrl_break_during_the_copy_is_acted_on_as_the_run_ends(self):
        r = RESULTS["copy"]
        screen, cursor = r["ctrl-break"]
        self.assertEqual(screen, S.completed(126)[:12] + ["^C"] + [""] * 12)
        self.assertEqual(cursor, (1, 14))
        self.assertIn(("ctrl-break", 255), r["log"])
        self.assertEqual(r["LONG1"]["NIMBO.60"], repaged(LONG))

    def test_dos_break_during_the_copy_leaves_nothing_on_the_disk(self):
        r = RESULTS["copy"]
        screen, _ = r["dos-break"]
        found = re.fullmatch(r"Pages processed: *(\d+) of 42\^C", screen[S.PROGRESS_ROW - 1])
        self.assertIsNotNone(found, screen)
        self.assertLess(int(found.group(1)), 126)
        self.assertIn(("dos-break", 255), r["log"])
        self.assertEqual(sorted(r["LONG2"]), ["NIMBO.DOC"])
        clean, report = r["fsck"]
        self.assertTrue(clean, report)
        self.assertNotIn("orrect", report)  # fsck.vfat -n reports what it would correct

    def test_papyro_prints_nimbo_60_else_nimbo_doc_from_the_installed_package(self):
        r = RESULTS["copy"]
        self.assertEqual(PACKAGE["FDOS\\DOC\\NIMBO\\NIMBO.DOC"], SAMPLE)
        self.assertEqual(r["package-repage"][0], S.completed(42))
        self.assertIn(("package-repage", 0), r["log"])
        self.assertEqual(r["package 60"], repaged(SAMPLE))
        # Before REPAGE: NIMBO.DOC to PRN; after it NIMBO.60 to PRN, then
        # to LPT2 named.
        self.assertIn(("print-repage", 0), r["log"])
        sixty = repaged(SHORT)
        lpt1, lpt2 = r["printed"]
        self.assertEqual((len(lpt1), len(lpt2)), (len(SHORT) + len(sixty), len(sixty)))
        self.assertTrue(lpt1 == SHORT + sixty and lpt2 == sixty, "the printers got other bytes")
        usage = [row for row in r["papyro-60"][0] if row.startswith("Usage: PAPYRO")]
        # Asked for, and where there is nothing to print.
        self.assertEqual(usage, 2 * ["Usage: PAPYRO [device]   prints NIMBO.60, else NIMBO.DOC, "
                                     "to PRN or device"])
        self.assertIn("Neither NIMBO.60 nor NIMBO.DOC is in this directory.", r["papyro-60"][0])
        # Nothing of the package changed but for the new NIMBO.60 beside it.
        self.assertEqual(r["package"], PACKAGE)

    def test_full_floppy(self):
        r = RESULTS["disk"]
        screen, _ = r["full"]
        found = re.fullmatch(r"Pages processed: *(\d+) of 42", screen[S.PROGRESS_ROW - 1])
        self.assertIsNotNone(found, screen)
        pages = int(found.group(1))
        self.assertTrue(0 < pages < 42, pages)
        self.assertEqual(screen, S.failed_in_copy(S.WRITE_FAILED, pages, disk_full=True))
        self.assertIn(("full", 1), r["log"])
        self.assertEqual(r["names"], ["EL.BAT", "FILL.DAT", "LOG.TXT", "NIMBO.DOC"])
        # All of the partial file's space is free again: only the log took any.
        self.assertEqual(r["free after"], r["free before"] - 1024 * -(-r["log size"] // 1024))
        clean, report = r["fsck"]
        self.assertTrue(clean, report)

    def test_write_protected_floppy(self):
        r = RESULTS["disk"]
        screen, _ = r["protected"]
        self.assertEqual(screen, S.failed_at_open(S.CREATE_FAILED))
        self.assertIn(("protected", 1), r["log"])
        self.assertEqual(r["wp"], ["NIMBO.DOC"])
        # The batch went on after it.
        self.assertEqual(r["log"][-1], ("protected", 1))


if __name__ == "__main__":
    freedos.main()
