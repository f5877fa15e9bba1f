"""zonal_mean_batch on a directory of samples of several grid kinds, one of them broken."""

import os
import shutil
import subprocess

from tool_fixture import PROGRAM, TOOLS, ToolTest

BATCH = os.path.join(TOOLS, "zonal_mean_batch")


class ZonalMeanBatch(ToolTest):
    def setUp(self):
        super().setUp()
        inputs, grids = self.path("in"), self.path("grids")
        self.sample(inputs, "--nlon", "40", "--nlat", "50", "--records", "2", "--name", "a.nc")
        self.sample(inputs, "--kind", "384", "--nlon", "24", "--km", "5", "--records", "1", "--name", "b.nc")
        os.makedirs(grids)
        shutil.move(os.path.join(inputs, "velk2_ocn.nc"), grids)
        # A history file cut short in its header, as an interrupted copy leaves it.
        with open(os.path.join(inputs, "a.nc"), "rb") as f:
            head = f.read(200)
        with open(os.path.join(inputs, "c_truncated.nc"), "wb") as f:
            f.write(head)

    def batch(self, *args):
        return subprocess.run([BATCH, "--program", PROGRAM, *args], capture_output=True, text=True,
                              cwd=self.dir)

    def last_line_of_program(self, name):
        """What the program itself says last when run on the input alone."""
        scratch = self.path("alone")
        os.makedirs(scratch, exist_ok=True)
        shutil.copy(self.path("in", name), scratch)
        run = self.run_program(scratch, name)
        self.assertNotEqual(run.returncode, 0)
        lines = [l.strip() for l in (run.stdout + run.stderr).splitlines() if l.strip()]
        return lines[-1]

    def test_processes_the_good_files_and_reports_the_broken_one(self):
        result = self.batch("--grid-dir", "grids", "--workdir", "work", "--jobs", "2", "in/*.nc")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        work = self.path("work")
        for name in ("a.nc", "b.nc"):
            self.assertTrue(os.path.isfile(os.path.join(work, "TSDsurf_" + name)), result.stdout)
        self.assertFalse(os.path.exists(os.path.join(work, "TSDsurf_c_truncated.nc")))
        self.assertEqual(os.readlink(os.path.join(work, "velk2_ocn.nc")), self.path("grids", "velk2_ocn.nc"))

        self.assertIn("3 file(s): 2 processed, 1 failed", result.stdout)
        failed = [l.strip() for l in result.stdout.splitlines() if l.strip().startswith("FAILED")]
        self.assertEqual(len(failed), 1, result.stdout)
        self.assertTrue(failed[0].startswith("FAILED c_truncated.nc (exit status 1): "), failed[0])
        self.assertTrue(failed[0].endswith(self.last_line_of_program("c_truncated.nc")), failed[0])

        with open(os.path.join(work, "zonal_mean_batch.joblog")) as f:
            rows = [line.split("\t") for line in f.read().splitlines()[1:]]
        self.assertEqual(sorted(r[6] for r in rows), ["0", "0", "1"])
        with open(os.path.join(work, "logs", "a.nc.log")) as f:
            self.assertIn("test case", f.read())

        # The summary can be had again later, the same.
        again = self.batch("--summary", "--workdir", "work")
        self.assertEqual(again.returncode, 1)
        self.assertIn(failed[0], again.stdout)

    def test_a_missing_grid_file_is_named_in_the_summary(self):
        with open(self.path("list.txt"), "w") as f:
            f.write(self.path("in", "a.nc") + "\n\n" + self.path("in", "b.nc") + "\n")
        result = self.batch("--workdir", "work", "--list", "list.txt")
        self.assertEqual(result.returncode, 1)
        self.assertIn("2 file(s): 1 processed, 1 failed", result.stdout)
        self.assertRegex(result.stdout, r"FAILED b\.nc \(exit status 1\): .*velk2_ocn\.nc")

    def test_all_good_exits_zero_and_name_clashes_are_refused(self):
        result = self.batch("--grid-dir", "grids", "--workdir", "work", "in/a.nc", "in/b.nc")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("2 file(s): 2 processed, 0 failed", result.stdout)

        os.makedirs(self.path("other"))
        shutil.copy(self.path("in", "a.nc"), self.path("other"))
        clash = self.batch("--workdir", "work2", "in/a.nc", "other/a.nc")
        self.assertEqual(clash.returncode, 2)
        self.assertIn("two files are named a.nc", clash.stderr)
        self.assertFalse(os.path.exists(self.path("work2", "TSDsurf_a.nc")))
