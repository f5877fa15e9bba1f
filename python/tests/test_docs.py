"""The Python examples of the README and docs/python.md run as written, with Debian's packages
only, in a directory holding hist/hist.0100-01.nc ... hist.0100-03.nc and an empty grids/.

A block preceded by <!-- not run: REASON --> is left out (it needs what the machine lacks, a
Slurm cluster say)."""

import os
import re
import shutil
import tempfile
import unittest

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from fixture import make_history  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOCUMENTS = [os.path.join(ROOT, "README.md"), os.path.join(ROOT, "docs", "python.md")]
BLOCK = re.compile(r"(?:<!--\s*(not run):\s*(.*?)\s*-->\s*\n)?```python\n(.*?)```", re.S)


def blocks(path):
    """(line number, marker, marker text, code) of every python block of a document."""
    with open(path) as f:
        text = f.read()
    return [(text.count("\n", 0, m.start(3)) + 1, m.group(1), m.group(2), m.group(3)) for m in BLOCK.finditer(text)]


class Examples(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zm-docs-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.makedirs(os.path.join(self.dir, "hist"))
        os.makedirs(os.path.join(self.dir, "grids"))
        for month in range(3):
            make_history(os.path.join(self.dir, "hist", "hist.0100-%02d.nc" % (month + 1)),
                         "days since 0000-01-01 00:00:00", "noleap", [36515.5 + 30 * month], "--seed", str(month + 1))
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        os.chdir(self.dir)
        self.addCleanup(plt.close, "all")

    def test_examples_run(self):
        for document in DOCUMENTS:
            found = blocks(document)
            self.assertTrue(found, f"no python example in {document}")
            namespace = {"__name__": "__example__"}
            ran = 0
            for line, marker, reason, code in found:
                where = f"{os.path.relpath(document, ROOT)}:{line}"
                if marker == "not run":
                    self.assertTrue(reason, f"{where}: say why the example is not run")
                    continue
                with self.subTest(example=where):
                    exec(compile(code, where, "exec"), namespace)
                    ran += 1
            self.assertGreater(ran, 0, document)
        for picture in ("gtemp_section.png", "gsht_10N.png"):
            self.assertGreater(os.path.getsize(os.path.join(self.dir, picture)), 10000, picture)


if __name__ == "__main__":
    unittest.main()
