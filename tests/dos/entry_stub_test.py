"""The entry stub of every .COM file: up to and including the processor
check, and on the way out for an older processor, only instructions that an
8086 runs. (DOSBox has no 8086 or 286 to try it on.)"""

import os
import re
import subprocess
import unittest

import dosbox

OBJ_DIR = os.path.join(dosbox.DOS_DIR, "obj")
PROGRAMS = ["KEYPROBE.COM", "REPAGE.COM"]
MESSAGE = b"This build needs an 80386 or later processor.\r\n$"

# Opcode bytes of the 80186 and later, and the FS/GS segment, operand/address
# size and two-byte opcode prefixes of the 80386.
NOT_8086 = {0x0F, 0x60, 0x61, 0x62, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D,
            0x6E, 0x6F, 0xC0, 0xC1, 0xC8, 0xC9}
LINE = re.compile(r"^\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} )+)\s*(.*)$")


def disassembly(elf):
    # The objdump of the DOS compiler's binutils: the host's may read no i386 file.
    objdump = os.environ.get("DOS_OBJDUMP") or "objdump"
    out = subprocess.run([objdump, "-d", "-mi8086", "--start-address=0x100", elf],
                         capture_output=True, text=True, check=True).stdout
    code = {}
    for line in out.splitlines():
        m = LINE.match(line)
        if m:
            code[int(m.group(1), 16)] = (bytes.fromhex(m.group(2)), m.group(3).strip())
    return code


def walk(code, start, stop):
    """Instructions from start on, in address order, until stop(text) holds."""
    for address in sorted(a for a in code if a >= start):
        data, text = code[address]
        yield address, data, text
        if stop(text):
            return


class EntryStub(unittest.TestCase):
    def test_check_and_refusal_run_on_an_8086(self):
        for program in PROGRAMS:
            with self.subTest(program):
                code = disassembly(os.path.join(OBJ_DIR, program + ".elf"))
                checked = list(walk(code, 0x100, lambda t: t.startswith("movzwl")))[:-1]
                refusals = {int(t.split()[1], 16) for _, _, t in checked if t.startswith("je ")}
                self.assertTrue(len(checked) > 10 and len(refusals) == 1, checked)
                exits = [0]
                def second_int21(text):
                    exits[0] += text == "int    $0x21"
                    return exits[0] == 2
                refusal = list(walk(code, refusals.pop(), second_int21))
                self.assertEqual(sum(t == "int    $0x21" for _, _, t in refusal), 2)
                for address, data, text in checked + refusal:
                    self.assertNotIn(data[0], NOT_8086, f"{address:x}: {text}")
                with open(os.path.join(dosbox.DOS_DIR, program), "rb") as f:
                    image = f.read()
                self.assertIn(MESSAGE, image)
                self.assertLessEqual(len(image), 8192)


if __name__ == "__main__":
    unittest.main()
