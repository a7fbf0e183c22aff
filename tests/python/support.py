"""What the Python tests share: the build tree's paths (from the environment CTest sets), the package on
sys.path, and a simulated meter served by the kelmora-sim program on a pseudo-terminal or a TCP or UDP
port for the length of a test."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PACKAGE_DIR = os.path.join(SOURCE, "python")
SIMULATOR = os.environ.get("KELMORA_SIM", "")
LIBRARY = os.environ.get("KELMORA_LIBRARY", "")

if PACKAGE_DIR not in sys.path:
    sys.path.insert(0, PACKAGE_DIR)


def need_build():
    if not SIMULATOR or not LIBRARY:
        raise unittest.SkipTest("run through CTest: KELMORA_SIM and KELMORA_LIBRARY name the build's programs")


class Simulator:
    """kelmora-sim ARGS... --until-stdin-closes; ``where`` is its first output line (the pseudo-terminal's
    path, or the port). Stopped by close() or when the test process ends (its standard input closes)."""

    def __init__(self, *args):
        need_build()
        self.process = subprocess.Popen([SIMULATOR, *args, "--until-stdin-closes"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.where = self.process.stdout.readline().strip()
        if not self.where:
            self.close()
            raise RuntimeError("kelmora-sim %s did not start: %s" % (" ".join(args), self.process.stderr.read()))

    @property
    def port(self) -> int:
        return int(self.where)

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
