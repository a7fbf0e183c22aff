"""The Python examples of README.md run: every ```python block of the Python section, with the
serial device it names replaced by a simulated meter's pseudo-terminal (SPODES examples by a SPODES
simulator's)."""
import os
import re
import subprocess
import sys
import unittest

import support
from support import SOURCE, Simulator


def python_blocks():
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    return re.findall(r"```python\n(.*?)```", text, re.S)


class ReadmeExamples(unittest.TestCase):
    def test_there_are_examples(self):
        self.assertGreaterEqual(len(python_blocks()), 2)

    def test_each_example_runs(self):
        support.need_build()
        env = dict(os.environ, PYTHONPATH=support.PACKAGE_DIR)
        for number, block in enumerate(python_blocks(), 1):
            spodes = 'protocol="spodes"' in block
            args = ("dlms", "--spodes", "--pty") if spodes else ("three-phase", "--pty")
            with self.subTest(example=number), Simulator(*args) as sim:
                code = block.replace("/dev/ttyUSB0", sim.where)
                run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                                     timeout=120)
                self.assertEqual(run.returncode, 0, "example %d:\n%s\n%s" % (number, code, run.stderr))
                self.assertTrue(run.stdout.strip(), "example %d printed nothing" % number)


if __name__ == "__main__":
    unittest.main()
