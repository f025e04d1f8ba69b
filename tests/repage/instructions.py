"""The real repage beside the benchmark's floor (bench/repage/floor.c: the
same 128-byte reads and writes and the same terminal output, nothing
else), counted in instructions by callgrind: on the 42-page sample and on
a 5 MB document repage executes at most 1.25 times the floor's. The
kernel's part of a run is the same for both (the same calls, the same
bytes); what repage adds is user time, and that is what this bounds. An
instruction count is the same on a loaded machine as on an idle one,
where a timed bound would not be."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench", "repage"))
import bench  # noqa: E402
from tmuxterm import main, skip_or_fail  # noqa: E402

BUILD = os.environ.get("BUILD_DIR", "build")
REPAGE = os.path.abspath(os.path.join(BUILD, "repage"))
BOUND = 1.25


class Instructions(unittest.TestCase):
    def test_repage_within_its_bound_of_the_floor(self):
        for tool in ("valgrind", "cc"):
            if shutil.which(tool) is None:
                skip_or_fail(self, f"{tool} is not installed")
        work = tempfile.mkdtemp(prefix="repage-instructions.")
        self.addCleanup(shutil.rmtree, work, True)
        spawn = bench.build(work, "spawn.c")
        progs = bench.programs(REPAGE, bench.build(work, "floor.c"))
        # The floor reads the same NIMBO.DOC, through a link in its own directory.
        bench.make_document(os.path.join(work, "NIMBO.DOC"), None)
        os.makedirs(os.path.join(work, "floor"))
        os.link(os.path.join(work, "NIMBO.DOC"), os.path.join(work, "floor", "NIMBO.DOC"))
        # A terminal as a user's is: the same terminfo entry read every time.
        os.environ["TERM"] = "xterm"
        outputs = [os.path.join(work, "NIMBO.60"), os.path.join(work, "floor", "NIMBO.60")]
        for label, size in (("42 pages", None), ("5 MB", 5 * 1000 * 1000)):
            with self.subTest(label):
                for output in outputs:
                    if os.path.exists(output):
                        os.unlink(output)
                counts = bench.instructions(spawn, progs, size, work)
                with open(outputs[0], "rb") as mine, open(outputs[1], "rb") as floors:
                    self.assertEqual(mine.read(), floors.read(), "not the same work")
                ratio = counts["repage"] / counts["floor"]
                print(f"{label}: repage {counts['repage']:,}, floor {counts['floor']:,} "
                      f"instructions, {ratio:.3f}")
                self.assertLessEqual(ratio, BOUND)


if __name__ == "__main__":
    main()
