"""zonal_mean_batch on a directory of samples of several grid kinds, one of them broken."""

import os
import re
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

    def test_links_run_under_their_own_names(self):
        # Archives often hold one file under several names: each link is an input of its own.
        for link in ("x.nc", "y.nc"):
            os.symlink(self.path("in", "a.nc"), self.path("in", link))
        result = self.batch("--workdir", "work", "in/x.nc", "in/y.nc")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("2 file(s): 2 processed, 0 failed", result.stdout)
        for link in ("x.nc", "y.nc"):
            self.assertTrue(os.path.isfile(self.path("work", "TSDsurf_" + link)), result.stdout)


class ResumedBatch(ToolTest):
    """--skip-existing, --retry-failed and what the logs record."""

    def setUp(self):
        super().setUp()
        inputs = self.path("in")
        self.sample(inputs, "--nlon", "20", "--nlat", "16", "--records", "2", "--name", "a.nc")
        self.sample(inputs, "--kind", "384", "--nlon", "12", "--km", "3", "--records", "1", "--name", "b.nc")
        os.makedirs(self.path("grids"))
        shutil.move(os.path.join(inputs, "velk2_ocn.nc"), self.path("grids"))
        self.work = self.path("work")

    def batch(self, *args, env=None):
        return subprocess.run([BATCH, "--program", PROGRAM, "--workdir", "work", "--no-bar", *args],
                              capture_output=True, text=True, cwd=self.dir, env=env)

    def output(self, name):
        return os.path.join(self.work, "TSDsurf_" + name)

    def read(self, *parts):
        with open(os.path.join(self.work, *parts)) as f:
            return f.read()

    def test_retry_failed_runs_only_the_failed_files(self):
        first = self.batch("in/a.nc", "in/b.nc")  # b's grid file is not linked
        self.assertEqual(first.returncode, 1, first.stdout + first.stderr)
        self.assertIn("2 file(s): 1 processed, 1 failed", first.stdout)
        a_log, a_mtime = self.read("logs", "a.nc.log"), os.stat(self.output("a.nc")).st_mtime_ns

        retry = self.batch("--retry-failed", "--grid-dir", "grids")
        self.assertEqual(retry.returncode, 0, retry.stdout + retry.stderr)
        self.assertIn("zonal_mean_batch: 1 file(s)", retry.stdout)
        self.assertIn("2 file(s): 2 processed, 0 failed", retry.stdout)
        self.assertEqual(self.read("logs", "a.nc.log"), a_log)
        self.assertEqual(os.stat(self.output("a.nc")).st_mtime_ns, a_mtime)
        self.assertTrue(os.path.isfile(self.output("b.nc")))

        nothing = self.batch("--retry-failed")
        self.assertEqual(nothing.returncode, 0)
        self.assertIn("nothing to retry", nothing.stdout)
        for wrong in (("--retry-failed", "in/a.nc"), ("--retry-failed", "--prepare-only")):
            refused = self.batch(*wrong)
            self.assertEqual(refused.returncode, 2, wrong)
            self.assertIn("--retry-failed", refused.stderr)

    def test_skip_existing_keeps_complete_outputs_only(self):
        first = self.batch("--grid-dir", "grids", "in/a.nc", "in/b.nc")
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        with open(self.output("a.nc"), "rb") as f:
            a_bytes = f.read()
        a_mtime = os.stat(self.output("a.nc")).st_mtime_ns
        # b's output damaged: cut short, then with fewer records than its input.
        for damage in ("cut", "fewer records"):
            with self.subTest(damage):
                if damage == "cut":
                    with open(self.output("b.nc"), "r+b") as f:
                        f.truncate(300)
                else:
                    shutil.copy(self.output("b.nc"), self.path("b_ok.nc"))
                    subprocess.run(["ncks", "-O", "-d", "time,0,0", self.output("a.nc"), self.path("one.nc")],
                                   check=True, capture_output=True)
                    shutil.copy(self.path("one.nc"), self.output("b.nc"))
                    self.sample(self.path("in"), "--kind", "384", "--nlon", "12", "--km", "3", "--records", "2",
                                "--name", "b.nc")
                again = self.batch("--skip-existing", "in/a.nc", "in/b.nc")
                self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
                self.assertIn("1 file(s) (1 skipped: complete output already there)", again.stdout)
                self.assertIn("2 file(s): 2 processed (1 of them skipped", again.stdout)
                self.assertEqual(os.stat(self.output("a.nc")).st_mtime_ns, a_mtime)
                with open(self.output("a.nc"), "rb") as f:
                    self.assertEqual(f.read(), a_bytes)
                self.assertIn("skipped, TSDsurf_a.nc is complete (2 records)", self.read("logs", "a.nc.log"))
                dump = subprocess.run(["ncdump", "-h", self.output("b.nc")], capture_output=True, text=True)
                self.assertEqual(dump.returncode, 0)
                records = subprocess.run(["ncdump", "-h", self.path("in", "b.nc")], capture_output=True, text=True)
                self.assertRegex(dump.stdout, r"time = UNLIMITED ; // \((\d+) currently\)")
                self.assertEqual(re.search(r"UNLIMITED ; // \((\d+)", dump.stdout).group(1),
                                 re.search(r"UNLIMITED ; // \((\d+)", records.stdout).group(1))

    def test_logs_name_the_input_the_program_and_its_version(self):
        version = subprocess.run([PROGRAM, "--version"], capture_output=True, text=True, check=True).stdout.strip()
        for how, args, env_workers, expected in (
            ("default", (), None, "1"),
            ("--workers", ("--workers", "3"), None, "3"),
            ("environment", (), "2", "2"),
        ):
            with self.subTest(how):
                env = dict(os.environ)
                env.pop("ZONAL_MEAN_WORKERS", None)
                if env_workers:
                    env["ZONAL_MEAN_WORKERS"] = env_workers
                run = self.batch(*args, "in/a.nc", env=env)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                log = self.read("logs", "a.nc.log").splitlines()
                self.assertEqual(log[0], "zonal_mean_batch: input " + self.path("in", "a.nc"))
                self.assertEqual(log[1], "zonal_mean_batch: program %s (%s), ZONAL_MEAN_WORKERS=%s"
                                 % (os.path.realpath(PROGRAM), version, expected))
                self.assertEqual(log[2], "Input file: ")  # then the program's own lines
                self.assertIn(" test case", log)
                last = self.read("zonal_mean_batch.log").splitlines()[-1]
                self.assertIn(version + " (" + os.path.realpath(PROGRAM) + "): 1 of 1 file(s) run", last)
        bad = self.batch("--workers", "0", "in/a.nc")
        self.assertEqual(bad.returncode, 2)
        self.assertIn("--workers: expected a positive number", bad.stderr)
