"""Shared set-up of the tool tests: paths of the built programs (from the environment that CTest
sets) and helpers that write samples and run the zonal-mean program on them."""

import os
import shutil
import subprocess
import tempfile
import unittest

GENERATOR = os.environ.get("ZM_GENERATOR", "")
PROGRAM = os.environ.get("ZM_PROGRAM", "")
TOOLS = os.environ.get("ZM_TOOLS", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class ToolTest(unittest.TestCase):
    def setUp(self):
        for exe in (GENERATOR, PROGRAM):
            if not (exe and os.access(exe, os.X_OK)):
                self.fail(f"built program not found: {exe!r} (set ZM_GENERATOR and ZM_PROGRAM)")
        self.dir = tempfile.mkdtemp(prefix="zm_tools_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def sample(self, directory, *options):
        os.makedirs(directory, exist_ok=True)
        subprocess.run([GENERATOR, "--quiet", "--output-dir", directory, *options], check=True)

    def run_program(self, workdir, name):
        """Runs the program in workdir with name typed at its prompt."""
        return subprocess.run([PROGRAM], input=name + "\n", cwd=workdir, capture_output=True, text=True)
