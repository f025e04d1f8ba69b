"""The README's list of keyboard services follows the order the program
tries them in (order.cpp's table, as the driver lists it): one item per
service, in the same order, each naming its service in bold."""

import os
import re
import subprocess
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DRIVER = os.path.join(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")), "repeat_driver")
ITEM = re.compile(r"^(\d+)\. \*\*([^*]+)\*\*", re.M)


def readme_services():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("### The repeat rate on Linux desktops", 1)[1].split("\n#", 1)[0]
    items = ITEM.findall(section)
    return [int(n) for n, _ in items], [name.lower().split() for _, name in items]


class ServiceList(unittest.TestCase):
    def test_the_readme_lists_the_services_in_the_order_tried(self):
        order = subprocess.run([DRIVER, "--list"], capture_output=True, text=True, check=True,
                               timeout=10).stdout.split()
        self.assertIn("sway", order)
        numbers, names = readme_services()
        self.assertEqual(numbers, list(range(1, len(numbers) + 1)))
        self.assertEqual(len(names), len(order), (names, order))
        for number, (words, service) in enumerate(zip(names, order), 1):
            self.assertIn(service, words, f"item {number} of the README is not {service}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
