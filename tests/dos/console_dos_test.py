"""The DOS console backend's screen rules, seen on DOSBox's real text
screen: CONPROBE.COM writes through them and the console device."""

import unittest

import dosbox


class DosConsole(unittest.TestCase):
    def test_wrap_scroll_control_bytes_and_the_shared_cursor(self):
        d = dosbox.run("CONPROBE.COM", keys=[])  # the feeder notes the vectors
        self.assertEqual(d.exit_code, 7)
        rows = [r.rstrip() for r in d.screen]
        # Row 1 (80 A's) scrolled away; the tab is drawn, BS erased nothing,
        # LF kept the column, moves off the screen left the cursor.
        self.assertEqual(rows[0], "xZAAA\t|")
        self.assertEqual(rows[1], "  LM")
        self.assertEqual(rows[2:23], [""] * 21)
        self.assertEqual(rows[23], " " * 79 + "E")
        # CON wrote at the BIOS cursor, the screen went on after it; BEL
        # drew nothing.
        self.assertEqual(rows[24], "con+")
        self.assertEqual(d.cursor, (5, 25))
        self.assertEqual(dosbox.vectors_not_given_back(d), [])


if __name__ == "__main__":
    unittest.main()
