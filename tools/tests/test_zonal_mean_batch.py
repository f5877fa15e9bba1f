"""zonal_mean_batch on a directory of samples of several grid kinds, one of them broken."""

import glob
import os
import re
import shutil
import signal
import subprocess
import time

from tool_fixture import PROGRAM, TOOLS, ToolTest

BATCH = os.path.join(TOOLS, "zonal_mean_batch")


class ZonalMeanBatch(ToolTest):
    def setUp(self):
        super().setUp()
        self.two_samples(40, 50, 24, 5)
        inputs = self.path("in")
        # A history file cut short in its header, as an interrupted copy leaves it.
        with open(os.path.join(inputs, "a.nc"), "rb") as f:
            head = f.read(200)
        with open(os.path.join(inputs, "c_truncated.nc"), "wb") as f:
            f.write(head)

    def batch(self, *args):
        return subprocess.run([BATCH, "--program", PROGRAM, *args], capture_output=True, text=True,
                              cwd=self.dir)

    def last_line_of_program(self, name):
        """What the program itself says last about the input when run on it alone (its terminal
        lines; the list of failed files follows on standard error)."""
        scratch = self.path("alone")
        os.makedirs(scratch, exist_ok=True)
        run = subprocess.run([PROGRAM, "-o", scratch, self.path("in", name)], capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn(" FAILED " + self.path("in", name) + ": ", run.stderr)
        lines = [l.strip() for l in run.stdout.splitlines() if l.strip()]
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


class TwoInputs(ToolTest):
    """Two inputs in in/: a 60-level file and a 384-row one, whose grid file is in grids/."""

    def setUp(self):
        super().setUp()
        self.two_samples(20, 16, 12, 3)


class ResumedBatch(TwoInputs):
    """--skip-existing, --retry-failed and what the logs record."""

    def setUp(self):
        super().setUp()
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
                self.assertEqual(log[2], "Input file: " + self.path("in", "a.nc"))  # then the program's own lines
                self.assertIn(" test case", log)
                last = self.read("zonal_mean_batch.log").splitlines()[-1]
                self.assertIn(version + " (" + os.path.realpath(PROGRAM) + "): 1 of 1 file(s) run", last)
        bad = self.batch("--workers", "0", "in/a.nc")
        self.assertEqual(bad.returncode, 2)
        self.assertIn("--workers: expected a positive number", bad.stderr)


class Layouts(TwoInputs):
    """--cf: the program's CF-1.11 layout for every file of a run, and a working directory that
    keeps the layout of the results it holds when a run is resumed or made anew."""

    def batch(self, workdir, *args):
        return subprocess.run([BATCH, "--program", PROGRAM, "--workdir", workdir, "--no-bar", *args],
                              capture_output=True, text=True, cwd=self.dir)

    def read(self, *parts):
        with open(self.path(*parts)) as f:
            return f.read()

    def test_cf_runs_write_the_legacy_values_in_the_cf_layout(self):
        legacy = self.batch("legacy", "--grid-dir", "grids", "in/a.nc", "in/b.nc")
        self.assertEqual(legacy.returncode, 0, legacy.stdout + legacy.stderr)
        # One process for both files: --cf goes to every file of a pack.
        cf = self.batch("cf", "--cf", "--jobs", "1", "--grid-dir", "grids", "in/a.nc", "in/b.nc")
        self.assertEqual(cf.returncode, 0, cf.stdout + cf.stderr)
        self.assertIn("2 file(s): 2 processed, 0 failed", cf.stdout)
        self.assertIn(f"results: {self.path('cf')}/TSDsurf_* (CF-1.11 layout)", cf.stdout)
        self.assertNotIn("CF-1.11", legacy.stdout)
        for name in ("a.nc", "b.nc"):
            self.assertCfHoldsTheLegacyValues(self.path("cf", "TSDsurf_" + name), self.path("legacy", "TSDsurf_" + name))
            self.assertTrue(self.read("cf", "logs", name + ".log").splitlines()[1].endswith(", --cf"))
            self.assertFalse(self.read("legacy", "logs", name + ".log").splitlines()[1].endswith(", --cf"))
        self.assertIn(", CF-1.11 layout", self.read("cf", "zonal_mean_batch.log"))
        self.assertEqual((self.read("cf", "layout.txt"), self.read("legacy", "layout.txt")), ("cf\n", "legacy\n"))

    def assertRefused(self, workdir, args, layout, advice):
        """The run is refused in one line naming the layout of the results there, and changes
        nothing there."""
        before = {n: os.stat(self.path(workdir, n)).st_mtime_ns for n in os.listdir(self.path(workdir))
                  if n.startswith("TSDsurf_") or n in ("inputs.txt", "layout.txt")}
        run = self.batch(workdir, *args)
        self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
        lines = run.stderr.splitlines()
        self.assertEqual(len(lines), 1, run.stderr)
        self.assertRegex(lines[0], rf"^zonal_mean_batch: {re.escape(self.path(workdir))} holds results in {layout} "
                                   rf"and .*; {advice}")
        self.assertEqual(before, {n: os.stat(self.path(workdir, n)).st_mtime_ns for n in before})

    def test_a_working_directory_keeps_the_layout_of_its_results(self):
        # A CF run in which b.nc fails (its grid file is not linked).
        first = self.batch("work", "--cf", "in/a.nc", "in/b.nc")
        self.assertEqual(first.returncode, 1, first.stdout + first.stderr)
        a_output = os.stat(self.path("work", "TSDsurf_a.nc")).st_mtime_ns
        for args in (("--retry-failed", "--grid-dir", "grids"), ("--skip-existing", "in/a.nc", "in/b.nc"),
                     ("in/a.nc", "in/b.nc")):
            with self.subTest(args=args):
                self.assertRefused("work", args, "the CF-1.11 layout", "give --cf, or another working directory")
        retry = self.batch("work", "--cf", "--retry-failed", "--grid-dir", "grids")
        self.assertEqual(retry.returncode, 0, retry.stdout + retry.stderr)
        self.assertIn("zonal_mean_batch: 1 file(s)", retry.stdout)
        self.assertEqual(os.stat(self.path("work", "TSDsurf_a.nc")).st_mtime_ns, a_output)
        os.makedirs(self.path("direct"))
        subprocess.run([PROGRAM, "-q", "-o", self.path("direct"), "-g", self.path("grids"), self.path("in", "b.nc")],
                       check=True)
        self.assertCfHoldsTheLegacyValues(self.path("work", "TSDsurf_b.nc"), self.path("direct", "TSDsurf_b.nc"))

        # Legacy results with no record, as in a directory made before there was a choice.
        old = self.batch("old", "in/a.nc")
        self.assertEqual(old.returncode, 0, old.stdout + old.stderr)
        os.remove(self.path("old", "layout.txt"))
        for args in (("--cf", "--retry-failed"), ("--cf", "--skip-existing", "in/a.nc"), ("--cf", "in/a.nc")):
            with self.subTest(args=args):
                self.assertRefused("old", args, "the legacy layout", "run there without --cf, or give --cf another")
        kept = self.batch("old", "--skip-existing", "in/a.nc")
        self.assertEqual(kept.returncode, 0, kept.stdout + kept.stderr)
        self.assertIn("1 processed (1 of them skipped", kept.stdout)
        # Once its results are gone, the directory takes either layout.
        os.rename(self.path("old", "TSDsurf_a.nc"), self.path("legacy_a.nc"))
        again = self.batch("old", "--cf", "in/a.nc")
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertEqual(self.read("old", "layout.txt"), "cf\n")
        self.assertCfHoldsTheLegacyValues(self.path("old", "TSDsurf_a.nc"), self.path("legacy_a.nc"))


    def test_the_cf_layouts_options_go_to_every_file_and_stay_with_the_results(self):
        regions = self.path("regions.nc")
        subprocess.run([PROGRAM, "-q", "--write-regions", regions, self.path("in", "a.nc")], check=True)
        options = ("--cf", "--regions", "regions.nc", "--band-width", "2", "--counts", "--transports")
        run = self.batch("opts", *options, "--jobs", "1", "in/a.nc")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn(f"(CF-1.11 layout, --regions {os.path.realpath(regions)}, --band-width 2, --counts, "
                      "--transports)", run.stdout)
        import netCDF4
        with netCDF4.Dataset(self.path("opts", "TSDsurf_a.nc")) as nc:
            self.assertEqual(len(nc.dimensions["lat"]), 90)
            self.assertIn("count", nc.variables)
            self.assertIn("heat_transport", nc.variables)
        header = self.read("opts", "logs", "a.nc.log").splitlines()[1]
        self.assertTrue(header.endswith(f", --cf --regions {os.path.realpath(regions)} --band-width 2 --counts "
                                        "--transports"), header)
        record = self.read("opts", "layout.txt").splitlines()
        self.assertEqual(record[0], "cf")
        self.assertRegex(record[1], rf"^--regions {re.escape(os.path.realpath(regions))} sha256:[0-9a-f]{{64}}$")
        self.assertEqual(record[2:], ["--band-width 2", "--counts", "--transports"])
        # The same options run there again; others, or an edited regions file, are refused.
        again = self.batch("opts", *options, "--skip-existing", "in/a.nc")
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        for args in (("--cf", "in/a.nc"), ("--cf", "--regions", "regions.nc", "--counts", "--transports", "in/a.nc")):
            with self.subTest(args=args):
                refused = self.batch("opts", *args)
                self.assertEqual(refused.returncode, 2)
                self.assertRegex(refused.stderr, r"^zonal_mean_batch: .*/opts holds results in the CF-1.11 layout with "
                                                 r"--regions .*, and this run asks for .*: give the same options, another "
                                                 r"working directory, or remove the TSDsurf_\* files there first\n$")
        with open(regions, "ab") as f:
            f.write(b"\0")  # another file under the same name
        self.assertEqual(self.batch("opts", *options, "in/a.nc").returncode, 2)
        # Without --cf, and with what the program would refuse: before anything runs.
        for args, says in ((("--counts", "in/a.nc"), "--counts write results of the CF layout: give --cf"),
                           (("--cf", "--band-width", "0.7", "in/a.nc"), "--band-width: expected a width"),
                           (("--cf", "--regions", "none.nc", "in/a.nc"), "the regions file none.nc does not exist")):
            with self.subTest(args=args):
                refused = self.batch("fresh", *args)
                self.assertEqual(refused.returncode, 2)
                self.assertIn(says, refused.stderr)
        self.assertFalse(os.path.exists(self.path("fresh")))


STAND_IN = """#!/usr/bin/python3
# The program as the tests need it: it notes each call's files, holds at a gate, or dies of a
# fatal signal on one file, and runs the real program otherwise.
import os, signal, subprocess, sys
PROGRAM = @PROGRAM@
args = sys.argv[1:]
files = args[args.index("--") + 1:] if "--" in args else []
env = os.environ
if files and env.get("ZM_CALLS") and "--estimate" not in args:
    with open(env["ZM_CALLS"], "ab") as f:
        f.write(b"\\0".join(os.fsencode(a) for a in files) + b"\\n")
if env.get("ZM_GATE") and os.path.exists(env["ZM_GATE"]) and not {"--version", "--estimate"} & set(args):
    open(env["ZM_STARTED"], "w").close()  # the watcher's cue: this run holds its working directory
    with open(env["ZM_GATE"]) as gate:
        gate.read()
crash = env.get("ZM_CRASH_ON")
if crash and any(os.path.basename(f) == crash for f in files):
    before = files[:[os.path.basename(f) for f in files].index(crash)]
    if before:
        subprocess.run([PROGRAM] + args[:args.index("--") + 1] + before)
    os.kill(os.getpid(), signal.SIGSEGV)
os.execv(PROGRAM, [PROGRAM] + args)
"""


class Packs(ToolTest):
    """Many files in few processes; a file that kills the program; an interrupted run; names that
    the prompt would have trimmed; what --skip-existing takes as complete."""

    def setUp(self):
        super().setUp()
        self.sample(self.path("in"), "--nlon", "12", "--nlat", "10", "--records", "1", "--name", "h01.nc")
        self.sample(self.path("in"), "--nlon", "20", "--nlat", "16", "--records", "2", "--name", "big.nc")
        self.names = [f"h{i:02d}.nc" for i in range(1, 48)]
        for name in self.names[1:]:
            shutil.copy(self.path("in", "h01.nc"), self.path("in", name))
        self.names.append("big.nc")
        self.program = self.path("stand_in")
        with open(self.program, "w") as f:
            f.write(STAND_IN.replace("@PROGRAM@", repr(PROGRAM)))
        os.chmod(self.program, 0o755)
        self.calls = self.path("calls")

    def batch(self, *args, program=None, **env):
        environment = dict(os.environ, ZM_CALLS=self.calls, **env)
        return subprocess.run([BATCH, "--program", program or self.program, "--no-bar", *args],
                              capture_output=True, cwd=self.dir, env=environment)

    def calls_made(self):
        with open(self.calls, "rb") as f:
            return [[os.path.basename(os.fsdecode(a)) for a in line.split(b"\0")] for line in f.read().splitlines()]

    def direct(self, name, directory="direct"):
        """The program itself on one file, for the bytes an output must have."""
        os.makedirs(self.path(directory), exist_ok=True)
        subprocess.run([PROGRAM, "-q", "-o", self.path(directory), self.path("in", name)], check=True)
        return self.read_bytes(directory, "TSDsurf_" + name)

    def read_bytes(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()

    def test_files_run_in_packs_longest_first_with_outputs_logs_and_statuses_per_file(self):
        run = self.batch("--workdir", "work", "--jobs", "2", "in/*.nc")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn(b"48 file(s): 48 processed, 0 failed", run.stdout)
        calls = self.calls_made()
        self.assertLessEqual(len(calls), len(self.names) // 4, calls)
        self.assertEqual(sorted(n for c in calls for n in c), sorted(self.names))
        first = next(c for c in calls if "big.nc" in c)
        self.assertEqual(first[:2], ["big.nc", "h01.nc"])  # the longest first, then in the order given
        self.assertGreaterEqual(max(map(len, calls)), 2 * min(map(len, calls)))  # smaller packs at the end
        for name in ("big.nc", "h01.nc", "h47.nc"):
            self.assertEqual(self.read_bytes("work", "TSDsurf_" + name), self.direct(name), name)
        for name in self.names:
            log = self.read_bytes("work", "logs", name + ".log").decode().splitlines()
            self.assertEqual(log[0], "zonal_mean_batch: input " + self.path("in", name))
            self.assertEqual(log[2], "Input file: " + self.path("in", name))
            self.assertEqual(self.read_bytes("work", "logs", name + ".status"), b"0\n")

    def test_a_file_that_kills_the_program_fails_alone(self):
        # One process for all: the files after the fatal one are run again in another.
        run = self.batch("--workdir", "work", "--jobs", "1", "in/*.nc", ZM_CRASH_ON="h05.nc")
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        out = run.stdout.decode()
        self.assertIn("48 file(s): 47 processed, 1 failed", out)
        failed = [l.strip() for l in out.splitlines() if l.strip().startswith("FAILED")]
        self.assertEqual(failed, ["FAILED h05.nc (killed by SIGSEGV): zonal_mean_batch: the program was killed by "
                                  "SIGSEGV while it ran this file; the other files of its pack were run again"])
        calls = self.calls_made()
        self.assertEqual(len(calls), 2, calls)
        self.assertEqual(calls[1], calls[0][calls[0].index("h05.nc") + 1:])
        self.assertFalse(os.path.exists(self.path("work", "TSDsurf_h05.nc")))
        for name in ("h04.nc", "h06.nc", "h47.nc"):
            self.assertEqual(self.read_bytes("work", "TSDsurf_" + name), self.direct(name), name)
        self.assertEqual(self.read_bytes("work", "logs", "h05.nc.status"), b"139\n")
        with open(self.path("work", "zonal_mean_batch.joblog")) as f:
            rows = {r.split("\t")[-1]: r.split("\t") for r in f.read().splitlines()[1:]}
        self.assertEqual(len(rows), 48)
        self.assertEqual(rows[self.path("in", "h05.nc")][6:8], ["0", "11"])  # parallel's: no exit value, signal 11

    def test_longest_by_size_or_by_the_bytes_the_program_reads(self):
        # A deflated file is shorter on disk than a plain one but reads more.
        self.sample(self.path("order"), "--nlon", "20", "--nlat", "16", "--records", "4", "--name", "plain.nc")
        self.sample(self.path("order"), "--nlon", "40", "--nlat", "30", "--records", "2", "--name", "raw.nc")
        subprocess.run(["nccopy", "-d", "9", self.path("order", "raw.nc"), self.path("order", "packed.nc")], check=True)
        files = [self.path("order", n) for n in ("plain.nc", "packed.nc")]
        reads = subprocess.run([PROGRAM, "--estimate", "-j", "1", *files], capture_output=True, text=True, check=True)
        reads = [int(line.split()[1]) for line in reads.stdout.splitlines()]
        sizes = [os.path.getsize(f) for f in files]
        self.assertTrue(sizes[0] > sizes[1] and reads[0] < reads[1], (sizes, reads))
        for order, first in (("size", "plain.nc"), ("estimate", "packed.nc")):
            with self.subTest(order):
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                run = self.batch("--workdir", "work_" + order, "--jobs", "1", "--order", order, *files)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertEqual(self.calls_made(), [[first, *({"plain.nc", "packed.nc"} - {first})]])

    def hold(self, *args):
        """Starts a run whose program waits at a gate; returns it once the program has started."""
        gate, started = self.path("gate"), self.path("started")
        os.mkfifo(gate)
        environment = dict(os.environ, ZM_CALLS=self.calls, ZM_GATE=gate, ZM_STARTED=started)
        held = subprocess.Popen([BATCH, "--program", self.program, "--no-bar", *args], cwd=self.dir,
                                env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(held.kill)
        while not os.path.exists(started):
            self.assertIsNone(held.poll(), "the held run ended before its program started")
            time.sleep(0.01)
        return held

    def open_gate(self):
        os.remove(self.path("started"))
        with open(self.path("gate"), "w") as gate:
            gate.write("go")
        os.remove(self.path("gate"))

    def test_one_run_per_working_directory_each_summarizing_its_own_files(self):
        with open(self.path("in", "h01.nc"), "rb") as f:
            head = f.read(200)
        with open(self.path("in", "cut.nc"), "wb") as f:
            f.write(head)
        first = self.hold("--workdir", "work", "--jobs", "1", "in/big.nc", "in/cut.nc")
        second = self.batch("--workdir", "work", "in/h02.nc", "in/h03.nc")
        self.assertEqual(second.returncode, 2, second.stdout + second.stderr)
        self.assertRegex(second.stderr.decode().strip(),
                         r"^zonal_mean_batch: zonal_mean_batch \(pid %d on .*\) is using .*/work; wait for it"
                         % first.pid)
        for retry in (("--retry-failed",), ("--prepare-only", "in/h02.nc")):
            refused = self.batch("--workdir", "work", *retry)
            self.assertEqual(refused.returncode, 2, retry)
        self.open_gate()
        out, err = first.communicate(timeout=60)
        self.assertEqual(first.returncode, 1, out + err)
        self.assertIn(b"2 file(s): 1 processed, 1 failed", out)
        self.assertIn(b"FAILED cut.nc (exit status 1)", out)
        self.assertNotIn(b"h02.nc", out)
        # Free again: the next run goes ahead.
        self.assertEqual(self.batch("--workdir", "work", "in/h02.nc").returncode, 0)

    def test_an_interrupted_run_resumes(self):
        held = self.hold("--workdir", "work", "--jobs", "2", "in/*.nc")
        held.terminate()
        out, err = held.communicate(timeout=60)
        self.assertEqual(held.returncode, 128 + signal.SIGTERM, out + err)
        self.assertIn(b"48 file(s): 0 processed, 0 failed, 48 unfinished", out)
        self.assertEqual(glob.glob(self.path("work", "logs", "*.status")), [])
        self.assertEqual(glob.glob(self.path("work", ".TSDsurf-*")), [])
        os.remove(self.path("gate"))
        resumed = self.batch("--workdir", "work", "--retry-failed")
        self.assertEqual(resumed.returncode, 0, resumed.stdout + resumed.stderr)
        self.assertIn(b"48 file(s): 48 processed, 0 failed", resumed.stdout)
        self.assertEqual(self.read_bytes("work", "TSDsurf_big.nc"), self.direct("big.nc"))

    def test_names_keep_every_byte(self):
        # Three files whose names differ only at the end, each with its own number of records:
        # typed at the prompt the last two were read as the first.
        names = ["dup.nc", "dup.nc ", "dup.nc\r", "caf\xe9.nc".encode("latin-1").decode(errors="surrogateescape")]
        for records, name in enumerate(names, 1):
            self.sample(self.path("in"), "--nlon", "12", "--nlat", "10", "--records", str(records), "--name", name)
        with open(self.path("names.txt"), "wb") as f:
            f.write(b"".join(os.fsencode(self.path("in", n)) + b"\n" for n in names))
        for how, args in (("arguments", [self.path("in", n) for n in names]), ("list", ["--list", "names.txt"])):
            with self.subTest(how):
                run = self.batch("--workdir", how, *args, program=PROGRAM)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertIn(b"4 file(s): 4 processed, 0 failed", run.stdout)
                for name in names:
                    self.assertEqual(self.read_bytes(how, "TSDsurf_" + name), self.direct(name), repr(name))
                    self.assertEqual(self.read_bytes(how, "logs", name + ".status"), b"0\n")

    def test_skip_existing_takes_only_complete_outputs(self):
        first = self.batch("--workdir", "work", "in/big.nc", "in/h01.nc", program=PROGRAM)
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        output = self.path("work", "TSDsurf_big.nc")
        complete = self.read_bytes("work", "TSDsurf_big.nc")
        subprocess.run(["nccopy", "-k", "nc4", output, self.path("nc4")], check=True)
        nc4 = self.read_bytes("nc4")

        def write(data):
            with open(output, "wb") as f:
                f.write(data)
        cases = [
            ("complete", lambda: None, True),
            ("cut to a third", lambda: write(complete[:len(complete) // 3]), False),
            ("cut by one byte", lambda: write(complete[:-1]), False),
            ("header cut", lambda: write(complete[:300]), False),
            ("longer than its header", lambda: write(complete + b"\0" * 8), False),
            ("netCDF-4, complete", lambda: write(nc4), True),
            ("netCDF-4, cut", lambda: write(nc4[:len(nc4) // 2]), False),
        ]
        for case, damage, kept in cases:
            with self.subTest(case):
                damage()
                before = os.stat(output).st_mtime_ns
                run = self.batch("--workdir", "work", "--skip-existing", "in/big.nc", "in/h01.nc", program=PROGRAM)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                skipped = 2 if kept else 1
                self.assertIn(f"2 file(s): 2 processed ({skipped} of them skipped".encode(), run.stdout)
                if kept:
                    self.assertEqual(os.stat(output).st_mtime_ns, before)
                else:
                    self.assertEqual(self.read_bytes("work", "TSDsurf_big.nc"), complete)
                write(complete)


class HelpAndVersion(ToolTest):
    def test_help_and_version(self):
        helped = subprocess.run([BATCH, "--help"], capture_output=True, text=True)
        self.assertEqual(helped.returncode, 0)
        self.assertTrue(helped.stdout.startswith("usage: zonal_mean_batch"))
        version = subprocess.run([PROGRAM, "--version"], capture_output=True, text=True).stdout.split()[-1]
        for option in ("--version", "-V"):
            shown = subprocess.run([BATCH, "--program", PROGRAM, option], capture_output=True, text=True)
            self.assertEqual((shown.returncode, shown.stdout), (0, f"zonal_mean_batch {version}\n"))
