"""The package installed with the library into a prefix (cmake --install, what `make install PREFIX=...`
runs) works in a fresh virtual environment without network: the environment sees the installed site
folder through a .pth file (nothing is downloaded), the package finds the installed library beside it,
and reads the simulated meter."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import support
from support import Simulator

SCRIPT = textwrap.dedent("""
    import sys, datetime, kelmora
    assert kelmora.__file__.startswith(sys.argv[2]), kelmora.__file__
    assert kelmora.library().path.startswith(sys.argv[2]), kelmora.library().path
    with kelmora.Meter.open(port=sys.argv[1], address=5, password="222222", tz=datetime.timezone.utc) as m:
        print(m.identity().serial_number, m.energy(tariffs=1).get(1, 1).value)
""")


class InstalledPrefix(unittest.TestCase):
    def setUp(self):
        support.need_build()
        self.build = os.environ.get("KELMORA_BUILD_DIR", "")
        if not self.build:
            raise unittest.SkipTest("KELMORA_BUILD_DIR names the build tree")

    def test_fresh_venv_reads_the_simulator(self):
        with tempfile.TemporaryDirectory() as work:
            prefix = os.path.join(work, "prefix")
            # cmake itself runs without the sanitizer runtimes a sanitized build preloads into the tests.
            plain = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
            subprocess.run(["cmake", "--install", self.build, "--prefix", prefix], check=True, capture_output=True,
                           env=plain, timeout=120)
            sites = [root for root, dirs, _files in os.walk(prefix) if "kelmora" in dirs and
                     os.path.exists(os.path.join(root, "kelmora", "__init__.py"))]
            self.assertEqual(len(sites), 1, sites)
            venv = os.path.join(work, "venv")
            subprocess.run([sys.executable, "-m", "venv", "--without-pip", venv], check=True)
            python = os.path.join(venv, "bin", "python")
            site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                                  check=True, capture_output=True, text=True).stdout.strip()
            with open(os.path.join(site, "kelmora-prefix.pth"), "w") as pth:
                pth.write(sites[0] + "\n")
            env = {k: v for k, v in os.environ.items()
                   if k not in ("KELMORA_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")}
            with Simulator("three-phase", "--pty") as sim:
                run = subprocess.run([python, "-c", SCRIPT, sim.where, prefix], env=env, cwd=work,
                                     capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout.split(), ["12345678", "4938271.0"])


if __name__ == "__main__":
    unittest.main()
