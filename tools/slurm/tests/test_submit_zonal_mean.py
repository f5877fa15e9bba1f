"""submit_zonal_mean on a real single-node Slurm cluster: several files with a broken one, a
cancelled task, a retry of the failures, memory and time limits, and where the program is found."""

import fcntl
import glob
import math
import os
import re
import shutil
import subprocess
import time
import unittest

import numpy as np

import slurm_fixture
from slurm_fixture import BATCH, PROGRAM, SLURM_TOOLS, TOOLS, SlurmTest, jobs, queued, task_indices

F_GETPIPE_SZ = 1032


def expected_mem(largest):
    """The memory a task asks for: the largest estimate plus a quarter plus 128 MiB, in MiB."""
    return f"{-(-(largest + largest // 4 + 128 * (1 << 20)) // (1 << 20))}M"


def expected_time(bytes_read, files=1):
    """The time limit of a task: 10 minutes plus reading its files at 20 MB/s and 0.05 s a file,
    in whole minutes."""
    minutes = 10 + math.ceil((bytes_read / 20_000_000 + 0.05 * files) / 60)
    return f"{minutes // 60:02d}:{minutes % 60:02d}:00"


def setUpModule():
    slurm_fixture.start_cluster()


class Submission(SlurmTest):
    def setUp(self):
        super().setUp()
        self.two_samples(40, 50, 24, 5)

    def write_truncated(self):
        """A history file cut short in its header, as an interrupted copy leaves it."""
        with open(self.path("in", "a.nc"), "rb") as f:
            head = f.read(200)
        with open(self.path("in", "c_truncated.nc"), "wb") as f:
            f.write(head)

    def test_several_files_with_a_broken_one_as_the_local_batch_run(self):
        self.write_truncated()
        result = self.submit("--grid-dir", "grids", "--workdir", "work", "--wait", "in/*.nc")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        arrays, summary_job = self.job_ids(result.stdout)
        self.assertEqual(len(arrays), 1)

        local = self.local_batch("local", "--grid-dir", "grids", "in/*.nc")
        self.assertEqual(local.returncode, 1, local.stdout + local.stderr)
        for name in ("a.nc", "b.nc"):
            self.assertSameBytes(self.path("work", "TSDsurf_" + name), self.path("local", "TSDsurf_" + name))
        self.assertFalse(os.path.exists(self.path("work", "TSDsurf_c_truncated.nc")))

        # The summary is printed, written, and says what the local run says about the broken file.
        with open(self.path("work", "summary.txt")) as f:
            summary = f.read()
        self.assertIn(summary, result.stdout)
        self.assertIn("3 file(s): 2 processed, 1 failed", summary)
        failed = [line.strip() for line in summary.splitlines() if line.strip().startswith("FAILED")]
        local_failed = [line.strip() for line in local.stdout.splitlines() if line.strip().startswith("FAILED")]
        self.assertEqual(len(failed), 1, summary)
        self.assertTrue(failed[0].startswith("FAILED c_truncated.nc (exit status 1): "), failed[0])
        self.assertEqual(failed, local_failed)

        # The broken file's task failed, the others completed, and the summary job, which wrote
        # the summary, completed although a file failed.
        states = {int(j["ArrayTaskId"]): j["JobState"] for j in jobs(arrays[0])}
        self.assertEqual(states, {0: "COMPLETED", 1: "COMPLETED", 2: "FAILED"})
        self.assertEqual(jobs(summary_job)[0]["JobState"], "COMPLETED")

        # The memory and time of the tasks came from the program's own estimate of the files.
        # One worker per task (one core each), as the tool asks for by default.
        estimate = subprocess.run([PROGRAM, "--estimate", "-j", "1", "-g", "grids", "in/a.nc", "in/b.nc"], cwd=self.dir,
                                  capture_output=True, text=True, check=True)
        needs = [[int(n) for n in line.split()[:2]] for line in estimate.stdout.splitlines()]
        self.assertEqual(len(needs), 2, estimate.stdout)
        task = jobs(arrays[0])[0]
        self.assertEqual(task["MinMemoryNode"], expected_mem(max(m for m, _ in needs)))
        self.assertEqual(task["TimeLimit"], expected_time(max(b for _, b in needs)))
        self.assertLess(int(task["MinMemoryNode"][:-1]), slurm_fixture.node_memory_mb())

        # Waiting again on the same working directory prints the same summary.
        again = self.submit("--wait", "--workdir", "work")
        self.assertEqual(again.returncode, 1)
        self.assertIn(summary, again.stdout)

        # With --cf the tasks write the same values in the CF-1.11 layout, and a working directory
        # of legacy results takes no submission in that layout, new or retried.
        cf = self.submit("--cf", "--grid-dir", "grids", "--workdir", "cf", "--wait", "in/a.nc", "in/b.nc")
        self.assertEqual(cf.returncode, 0, cf.stdout + cf.stderr)
        self.assertIn("results in the CF-1.11 layout (--cf)", cf.stdout)
        self.assertIn("(CF-1.11 layout)", cf.stdout)
        for name in ("a.nc", "b.nc"):
            self.assertCfHoldsTheLegacyValues(self.path("cf", "TSDsurf_" + name), self.path("work", "TSDsurf_" + name))
        for args in (("--retry-failed",), ("in/a.nc",)):
            with self.subTest(args=args):
                refused = self.submit("--cf", "--workdir", "work", *args)
                self.assertEqual(refused.returncode, 2, refused.stdout + refused.stderr)
                self.assertRegex(refused.stderr, r"^submit_zonal_mean: .*/work holds results in the legacy layout and "
                                                 r"--cf would mix the CF-1.11 layout in; run there without --cf.*\n$")
        with open(self.path("work", "inputs.txt")) as f:
            self.assertEqual(len(f.read().splitlines()), 3)

        # The CF layout's other options go to every task as fixed arguments, and into the estimate.
        regions = self.path("regions.nc")
        subprocess.run([PROGRAM, "-q", "--write-regions", regions, "-g", "grids", "in/b.nc"], cwd=self.dir, check=True)
        options = ("--cf", "--regions", regions, "--band-width", "1", "--counts", "--transports")
        more = self.submit(*options, "--grid-dir", "grids", "--workdir", "more", "--wait", "in/b.nc")
        self.assertEqual(more.returncode, 0, more.stdout + more.stderr)
        self.assertIn(f"results in the CF-1.11 layout (--cf --regions {regions} --band-width 1 --counts --transports)",
                      more.stdout)
        direct = self.path("direct")
        os.makedirs(direct)
        subprocess.run([PROGRAM, "-q", *options, "-o", direct, "-g", "grids", "in/b.nc"], cwd=self.dir, check=True)
        import netCDF4
        with netCDF4.Dataset(self.path("more", "TSDsurf_b.nc")) as a, netCDF4.Dataset(os.path.join(direct, "TSDsurf_b.nc")) as b:
            for name in ("temp", "count", "heat_transport", "freshwater_transport"):
                np.testing.assert_array_equal(a[name][:], b[name][:], name)
        self.assertEqual(queued(), [])

    def test_retry_failed_submits_only_the_failed_files(self):
        # Without the grid directory, b.nc fails for want of its grid file.
        first = self.submit("--workdir", "work", "--wait", "in/a.nc", "in/b.nc")
        self.assertEqual(first.returncode, 1, first.stdout + first.stderr)
        self.assertRegex(first.stdout, r"FAILED b\.nc \(exit status 1\): .*velk2_ocn\.nc")
        a_output = os.stat(self.path("work", "TSDsurf_a.nc")).st_mtime_ns
        a_log = os.stat(self.path("work", "logs", "a.nc.log")).st_mtime_ns

        retry = self.submit("--retry-failed", "--grid-dir", "grids", "--workdir", "work", "--wait")
        self.assertEqual(retry.returncode, 0, retry.stdout + retry.stderr)
        self.assertIn("retrying 1 file(s)", retry.stdout)
        arrays, _ = self.job_ids(retry.stdout)
        self.assertEqual([int(j["ArrayTaskId"]) for j in jobs(arrays[0])], [0])
        self.assertIn("2 file(s): 2 processed, 0 failed", retry.stdout)
        self.assertEqual(os.stat(self.path("work", "TSDsurf_a.nc")).st_mtime_ns, a_output)
        self.assertEqual(os.stat(self.path("work", "logs", "a.nc.log")).st_mtime_ns, a_log)
        local = self.local_batch("local", "--grid-dir", "grids", "in/b.nc")
        self.assertEqual(local.returncode, 0, local.stdout + local.stderr)
        self.assertSameBytes(self.path("work", "TSDsurf_b.nc"), self.path("local", "TSDsurf_b.nc"))

        nothing = self.submit("--retry-failed", "--workdir", "work")
        self.assertEqual(nothing.returncode, 0, nothing.stdout + nothing.stderr)
        self.assertIn("nothing to retry", nothing.stdout)
        self.assertEqual(queued(), [])

    def bytes_before_the_records(self, name):
        """What the task writes to logs/NAME.log before the program's first record line, from a
        run of the same job here (the program creates its temporary output before that line)."""
        subprocess.run([BATCH, "--program", PROGRAM, "--workdir", self.path("calibrate"), self.path("in", name)],
                       env=dict(os.environ, ZONAL_MEAN_WORKERS="1"), stdin=subprocess.DEVNULL, check=True,
                       capture_output=True)
        with open(self.path("calibrate", "logs", name + ".log"), "rb") as f:
            log = f.read()
        return log.rfind(b"\n", 0, log.index(b"test case")) + 1

    def test_a_cancelled_task_is_reported_and_leaves_no_partial_file(self):
        # The task's program output goes to logs/a.nc.log; made a pipe that this test fills to
        # all but the room for what comes before the first record, it holds the program inside
        # its run, after it created its temporary output, until the task is cancelled.
        room = self.bytes_before_the_records("a.nc")
        os.makedirs(self.path("work", "logs"))
        log = self.path("work", "logs", "a.nc.log")
        os.mkfifo(log)
        fd = os.open(log, os.O_RDWR | os.O_NONBLOCK)
        self.addCleanup(os.close, fd)
        junk = b"j" * (fcntl.fcntl(fd, F_GETPIPE_SZ) - room)
        while junk:
            junk = junk[os.write(fd, junk):]

        result = self.submit("--workdir", "work", "in/a.nc")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        arrays, summary_job = self.job_ids(result.stdout)
        deadline = time.monotonic() + 60
        while not glob.glob(self.path("work", ".TSDsurf-*")):
            states = [j["JobState"] for j in jobs(arrays[0])]
            self.assertNotIn(states[0], ("COMPLETED", "FAILED"), "the task ended before it could be cancelled")
            self.assertLess(time.monotonic(), deadline, f"the task never reached its output (state {states})")
            time.sleep(0.1)
        time.sleep(0.5)
        self.assertEqual(jobs(arrays[0])[0]["JobState"], "RUNNING", "the program was not held inside its run")

        subprocess.run(["scancel", f"{arrays[0]}_0"], check=True)
        waited = self.submit("--wait", "--workdir", "work")
        self.assertEqual(waited.returncode, 1, waited.stdout + waited.stderr)
        self.assertIn("1 file(s): 0 processed, 0 failed, 1 unfinished", waited.stdout)
        self.assertRegex(waited.stdout, r"UNFINISHED a\.nc \(no exit status")
        self.assertEqual(jobs(arrays[0])[0]["JobState"], "CANCELLED")
        self.assertEqual(jobs(summary_job)[0]["JobState"], "COMPLETED")
        self.assertEqual(glob.glob(self.path("work", ".TSDsurf-*")), [])
        self.assertFalse(os.path.exists(self.path("work", "TSDsurf_a.nc")))


class StandIn:
    """A stand-in program that prints --estimate's format (memory bytes, bytes to read, file) from
    a table the test writes, and runs the real program otherwise; submissions of held jobs."""

    def stand_in(self, table):
        with open(self.path("estimates"), "w") as f:
            for name, (memory, read) in table.items():
                f.write(f"{memory} {read} {name}\n")
        script = self.path("stand_in")
        with open(script, "w") as f:
            f.write(f"""#!/bin/sh
if [ "$1" = --estimate ]; then
  shift
  [ "$1" = -j ] && {{ workers=$2; shift 2; }}
  [ "$1" = -g ] && shift 2
  [ "$1" = -- ] && shift
  echo "$workers $*" >>{self.path('estimate_calls')}
  status=0
  for f in "$@"; do
    line=$(grep " ${{f##*/}}$" {self.path('estimates')}) &&
      echo "${{line% *}} $f" || {{ echo "stand_in: $f: not a netCDF file" >&2; status=1; }}
  done
  exit $status
fi
exec {PROGRAM} "$@"
""")
        os.chmod(script, 0o755)
        return script

    def held(self, *args, sbatch_options=()):
        result = self.submit("--workdir", "work", *args, "in/*.nc", "--", "--hold", *sbatch_options)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        arrays, summary = self.job_ids(result.stdout)
        records = [j for a in arrays for j in jobs(a)]
        subprocess.run(["scancel", *arrays, summary], check=True)
        # Held, each array shows as one record for all its tasks.
        self.assertEqual(len(records), len(arrays))
        self.tasks = len(task_indices(records))
        return result, records


class Resources(StandIn, SlurmTest):
    """--mem and --time from the estimate of the stand-in program. The jobs are held, so nothing
    runs."""

    def setUp(self):
        super().setUp()
        self.names = [f"h{i}.nc" for i in range(1, 6)]
        self.sample(self.path("in"), "--nlon", "12", "--nlat", "10", "--records", "1", "--name", "h1.nc")
        for name in self.names[1:]:
            shutil.copy(self.path("in", "h1.nc"), self.path("in", name))
        self.mib = 1 << 20
        self.table = {"h1.nc": (300 * self.mib, 9_000_000_000), "h2.nc": (700 * self.mib, 1_000_000),
                      "h3.nc": (5 * self.mib, 2_500_000_000), "h4.nc": (1, 3_000_000_000),
                      "h5.nc": (1, 0)}

    def test_memory_and_time_from_the_estimate_unless_given(self):
        program = self.stand_in(self.table)
        result, tasks = self.held("--program", program)
        largest = max(m for m, _ in self.table.values())
        longest = max(b for _, b in self.table.values())
        self.assertEqual({t["MinMemoryNode"] for t in tasks}, {expected_mem(largest)})
        self.assertEqual({t["TimeLimit"] for t in tasks}, {expected_time(longest)})
        self.assertIn("memory per task: " + expected_mem(largest), result.stdout)
        with open(self.path("estimate_calls")) as f:
            self.assertEqual(f.read().split()[0], "1")  # workers: one core per task

        # Two files a task, with two cores: the time covers the two files read one after the
        # other, and the estimate is made for two workers.
        os.remove(self.path("estimate_calls"))
        result, tasks = self.held("--program", program, "--files-per-task", "2", "--cpus-per-task", "2")
        reads = [self.table[n][1] for n in self.names]
        pairs = [sum(reads[i:i + 2]) for i in range(0, len(reads), 2)]
        self.assertEqual(self.tasks, len(pairs))
        self.assertEqual({t["TimeLimit"] for t in tasks}, {expected_time(max(pairs), 2)})
        self.assertEqual({t["MinCPUsNode"] for t in tasks}, {"2"})
        with open(self.path("estimate_calls")) as f:
            self.assertEqual(f.read().split()[0], "2")

        # Given, they are taken as they are and the program is not asked.
        os.remove(self.path("estimate_calls"))
        result, tasks = self.held("--program", program, "--mem", "123M", "--time", "7")
        self.assertEqual({(t["MinMemoryNode"], t["TimeLimit"]) for t in tasks}, {("123M", "00:07:00")})
        self.assertFalse(os.path.exists(self.path("estimate_calls")))
        result, tasks = self.held("--program", program, sbatch_options=("--mem=77M", "--time=3"))
        self.assertEqual({(t["MinMemoryNode"], t["TimeLimit"]) for t in tasks}, {("77M", "00:03:00")})

    def test_the_estimated_time_is_at_most_the_partitions_limit(self):
        # A file that takes 35 minutes by the estimate; the test cluster's partition "short"
        # allows 30, its default one has no limit.
        table = dict(self.table, **{"h1.nc": (300 * self.mib, 30_000_000_000)})
        program = self.stand_in(table)
        for options in (("--partition=short",), ("-p", "short"), ("-pshort",)):
            with self.subTest(options=options):
                result, tasks = self.held("--program", program, sbatch_options=options)
                self.assertEqual({t["TimeLimit"] for t in tasks}, {"00:30:00"})
                self.assertIn("time limit per task: 00:30:00, the most the partition allows", result.stdout)
                self.assertIn(f"the estimate is {expected_time(30_000_000_000)}", result.stdout)
        result, tasks = self.held("--program", program)
        self.assertEqual({t["TimeLimit"] for t in tasks}, {expected_time(30_000_000_000)})
        # A time given is the user's to choose.
        result, tasks = self.held("--program", program, sbatch_options=("--partition=short", "--time=45"))
        self.assertEqual({t["TimeLimit"] for t in tasks}, {"00:45:00"})

    def test_a_file_that_cannot_be_estimated_is_left_to_its_task(self):
        table = dict(self.table)
        del table["h2.nc"]
        result, tasks = self.held("--program", self.stand_in(table))
        self.assertIn("1 file(s) could not be estimated", result.stdout)
        self.assertIn("h2.nc: not a netCDF file", result.stdout)
        self.assertEqual(self.tasks, len(self.names))
        self.assertEqual({t["MinMemoryNode"] for t in tasks},
                         {expected_mem(max(m for m, _ in table.values()))})

    def test_the_program_runs_as_many_workers_as_the_task_has_cores(self):
        # The stand-in notes the workers it is given for each run (the program's FILE mode, not
        # --version or --estimate) and runs the real program.
        program = self.stand_in(self.table)
        with open(program) as f:
            script = f.read()
        with open(program, "w") as f:
            f.write(script.replace("exec ", f'[ "$1" != -q ] || echo "$ZONAL_MEAN_WORKERS" >>{self.path("workers")}\nexec ', 1))
        result = self.submit("--workdir", "work", "--program", program, "--cpus-per-task", "3",
                             "--mem", "100M", "--wait", "in/h1.nc", "in/h2.nc")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(self.path("workers")) as f:
            self.assertEqual(f.read().split(), ["3", "3"])

    def test_no_new_submission_while_the_last_one_is_queued(self):
        first = self.submit("--workdir", "work", "--mem", "100M", "--time", "5", "in/*.nc", "--", "--hold")
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        arrays, summary = self.job_ids(first.stdout)
        for args in (["--mem", "100M", "--time", "5", "in/h1.nc"], ["--retry-failed"]):
            with self.subTest(args=args):
                again = self.submit("--workdir", "work", *args)
                self.assertEqual(again.returncode, 2, again.stdout + again.stderr)
                self.assertIn("still queued or running", again.stderr)
                self.assertIn(arrays[0], again.stderr)
        self.assertEqual(sorted(set(queued())), sorted([*arrays, summary], key=int))

        # A summary job cancelled before it ran: waiting says so instead of waiting for ever.
        subprocess.run(["scancel", summary], check=True)
        waited = self.submit("--wait", "--workdir", "work")
        self.assertEqual(waited.returncode, 1, waited.stdout + waited.stderr)
        self.assertRegex(waited.stderr.strip(), rf"^submit_zonal_mean: the summary job {summary} ended CANCELLED "
                                                r"without writing .*summary\.txt; see .*slurm-summary-\d+\.out$")

    def test_what_the_cluster_cannot_give_is_refused_in_one_line(self):
        table = {name: (64 << 30, 1000) for name in self.names}  # 64 GiB, more than the node has
        program = self.stand_in(table)
        result = self.submit("--workdir", "work", "--program", program, "in/*.nc")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertRegex(lines[0], r"^submit_zonal_mean: sbatch refused the job \(.+\); the tasks asked for .*--mem=")
        self.assertEqual(queued(), [])
        # The files are listed as unfinished, so that a retry (here with less memory) submits them.
        with open(self.path("work", "summary.txt")) as f:
            self.assertIn(f"{len(self.names)} not submitted", f.read())
        retry = self.submit("--retry-failed", "--workdir", "work", "--program", program, "--mem", "100M",
                            "--", "--hold")
        self.assertEqual(retry.returncode, 0, retry.stdout + retry.stderr)
        self.assertIn(f"retrying {len(self.names)} file(s)", retry.stdout)
        self.cancel_leftovers()

        # A program that can estimate nothing: the user is told to give --mem and --time.
        result = self.submit("--workdir", "work", "--program", self.stand_in({}), "in/*.nc")
        self.assertEqual(result.returncode, 1)
        self.assertIn("give --mem and --time", result.stderr)
        self.assertEqual(queued(), [])


class ProgramLookup(SlurmTest):
    """The tools installed side by side in a bin directory, without the build tree: the program is
    found on PATH, else beside the tools."""

    def setUp(self):
        super().setUp()
        self.sample(self.path("in"), "--nlon", "12", "--nlat", "10", "--records", "1", "--name", "h.nc")
        self.bin = self.path("prefix", "bin")
        os.makedirs(self.bin)
        for tool in ("submit_zonal_mean", "zonal_mean_array.sbatch", "zonal_mean_summary.sbatch"):
            shutil.copy(os.path.join(SLURM_TOOLS, tool), self.bin)
        shutil.copy(os.path.join(TOOLS, "zonal_mean_batch"), self.bin)
        self.env = {k: v for k, v in os.environ.items() if k != "ZM_PROGRAM"}
        self.env["PATH"] = "/usr/bin:/bin"

    def installed_submit(self, workdir, env):
        return self.submit("--workdir", workdir, "--wait", "in/h.nc", env=env,
                           submit=os.path.join(self.bin, "submit_zonal_mean"))

    def test_program_found_on_path_then_beside_the_tool(self):
        missing = self.installed_submit("none", self.env)
        self.assertEqual(missing.returncode, 2, missing.stdout + missing.stderr)
        self.assertRegex(missing.stderr.strip(), r"^submit_zonal_mean: zonal_mean_TSD_htfw_velk4_svar not found "
                                                 r"on PATH nor beside .*; give --program PATH$")

        beside = os.path.join(self.bin, "zonal_mean_TSD_htfw_velk4_svar")
        os.symlink(PROGRAM, beside)
        result = self.installed_submit("beside", self.env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(f"program: {beside}\n", result.stdout)
        self.assertTrue(os.path.isfile(self.path("beside", "TSDsurf_h.nc")))

        on_path = self.path("path")
        os.makedirs(on_path)
        os.symlink(PROGRAM, os.path.join(on_path, "zonal_mean_TSD_htfw_velk4_svar"))
        env = dict(self.env, PATH=f"{on_path}:/usr/bin:/bin")
        result = self.installed_submit("path", env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(f"program: {on_path}/zonal_mean_TSD_htfw_velk4_svar\n", result.stdout)
        self.assertSameBytes(self.path("path", "TSDsurf_h.nc"), self.path("beside", "TSDsurf_h.nc"))


class Packing(StandIn, SlurmTest):
    """Tasks that run packs of files: as many as the target length asks for by the estimate (the
    stand-in's table), a damaged file failing alone in its pack, the time limit within the
    partition's."""

    def setUp(self):
        super().setUp()
        self.names = [f"h{i}.nc" for i in range(1, 9)]
        self.sample(self.path("in"), "--nlon", "12", "--nlat", "10", "--records", "1", "--name", "h1.nc")
        for name in self.names[1:]:
            shutil.copy(self.path("in", "h1.nc"), self.path("in", name))
        with open(self.path("in", "h1.nc"), "rb") as f:
            head = f.read(200)
        with open(self.path("in", "h9_cut.nc"), "wb") as f:
            f.write(head)
        self.mib = 1 << 20

    def files_of_tasks(self, array):
        ran = {}
        for job in jobs(array):
            with open(self.path("work", "logs", f"slurm-{array}_{job['ArrayTaskId']}.out")) as f:
                ran[int(job["ArrayTaskId"])] = re.findall(r"^zonal_mean_array: task \d+ on \S+: .*/(h\d+(?:_cut)?\.nc)$",
                                                          f.read(), re.M)
        return ran

    def test_tasks_run_packs_of_the_target_length(self):
        # Each file reads 590 MB by the table: 29.55 s at the rate a task is given, two to a task
        # of one minute; h9_cut.nc cannot be estimated and counts by its size (200 bytes).
        table = {name: (50 * self.mib, 590_000_000) for name in self.names}
        result = self.submit("--workdir", "work", "--program", self.stand_in(table), "--task-length", "1",
                             "--max-running", "2", "--wait", "in/*.nc")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("9 file(s): 8 processed, 1 failed", result.stdout)
        failed = [l.strip() for l in result.stdout.splitlines() if l.strip().startswith("FAILED")]
        self.assertEqual(len(failed), 1, result.stdout)
        self.assertRegex(failed[0], r"^FAILED h9_cut\.nc \(exit status 1\): .*cut short")
        arrays, _ = self.job_ids(result.stdout)
        self.assertEqual(len(arrays), 1)
        ran = self.files_of_tasks(arrays[0])
        self.assertEqual(sorted(map(len, ran.values())), [2, 2, 2, 3])
        self.assertEqual(sorted(f for files in ran.values() for f in files), sorted(self.names + ["h9_cut.nc"]))
        task = jobs(arrays[0])[0]
        self.assertEqual(task["TimeLimit"], expected_time(2 * 590_000_000 + 200, 3))
        self.assertEqual(task["MinMemoryNode"], expected_mem(50 * self.mib))
        # The task with the damaged file failed, the others completed; every output is the one a
        # local run writes.
        states = {int(j["ArrayTaskId"]): j["JobState"] for j in jobs(arrays[0])}
        cut_task = next(t for t, files in ran.items() if "h9_cut.nc" in files)
        self.assertEqual(states, {t: "FAILED" if t == cut_task else "COMPLETED" for t in ran})
        local = self.local_batch("local", *(os.path.join("in", n) for n in self.names))
        self.assertEqual(local.returncode, 0, local.stdout + local.stderr)
        for name in self.names:
            self.assertSameBytes(self.path("work", "TSDsurf_" + name), self.path("local", "TSDsurf_" + name))

    def test_tasks_end_within_the_partitions_limit(self):
        # Ten minutes a file by the table; the partition "short" allows 30 minutes: packs of at
        # most 20 minutes, here one file each (two would take 20 minutes and a tenth of a second).
        table = {name: (50 * self.mib, 12_000_000_000) for name in self.names}
        result, tasks = self.held("--program", self.stand_in(table), "--task-length", "60", "--max-running", "1",
                                  sbatch_options=("--partition=short",))
        self.assertIn("target length of a task: 20 minute(s), so that it ends within the partition's MaxTime "
                      "of 30 minute(s)", result.stdout)
        self.assertEqual(self.tasks, len(self.names))
        self.assertEqual({t["TimeLimit"] for t in tasks}, {expected_time(12_000_000_000, 2)})
        with open(self.path("work", "packs.txt")) as f:
            self.assertEqual(sorted(int(line.split()[1]) for line in f), [1] * 7 + [2])


class SameWorkingDirectory(SlurmTest):
    """Two submissions into one working directory: the second, started while the first is still
    submitting (a watcher on a file the first's estimate creates), is refused; the first's files
    are all processed."""

    def test_a_second_submission_is_refused_while_the_first_submits(self):
        for name in ("h1.nc", "h2.nc", "h3.nc"):
            self.sample(self.path("in"), "--nlon", "12", "--nlat", "10", "--records", "1", "--name", name)
        gate, started = self.path("gate"), self.path("started")
        os.mkfifo(gate)
        program = self.path("stand_in")
        with open(program, "w") as f:
            f.write(f"""#!/bin/sh
if [ "$1" = --estimate ] && [ -p {gate} ]; then
  : >{started}
  cat {gate} >/dev/null
fi
exec {PROGRAM} "$@"
""")
        os.chmod(program, 0o755)
        first = subprocess.Popen([slurm_fixture.SUBMIT, "--workdir", "work", "--program", program, "--wait",
                                  "in/h1.nc", "in/h2.nc"], cwd=self.dir, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)
        self.addCleanup(first.kill)
        while not os.path.exists(started):
            self.assertIsNone(first.poll(), "the first submission ended before its estimate")
            time.sleep(0.01)
        second = self.submit("--workdir", "work", "--wait", "in/h3.nc")
        self.assertEqual(second.returncode, 2, second.stdout + second.stderr)
        self.assertRegex(second.stderr.strip(), r"^submit_zonal_mean: submit_zonal_mean \(pid %d on .*\) is using "
                                                r".*/work; wait for it to end" % first.pid)
        with open(gate, "w") as g:
            g.write("go")
        os.remove(gate)
        out, err = first.communicate(timeout=slurm_fixture.WAIT_SECONDS)
        self.assertEqual(first.returncode, 0, out + err)
        self.assertIn("2 file(s): 2 processed, 0 failed", out)
        for name in ("h1.nc", "h2.nc"):
            self.assertTrue(os.path.isfile(self.path("work", "TSDsurf_" + name)), out)
        self.assertFalse(os.path.exists(self.path("work", "TSDsurf_h3.nc")))


class Names(SlurmTest):
    """Every byte of a file name and of the working directory's path survives the submission."""

    def test_names_with_trailing_blanks_and_a_percent_in_the_working_directory(self):
        names = ["dup.nc", "dup.nc ", "dup.nc\r"]
        for records, name in enumerate(names, 1):
            self.sample(self.path("in"), "--nlon", "12", "--nlat", "10", "--records", str(records), "--name", name)
        workdir = "work%j %a 50%"
        result = self.submit("--workdir", workdir, "--wait", *(self.path("in", n) for n in names))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("3 file(s): 3 processed, 0 failed", result.stdout)
        arrays, summary = self.job_ids(result.stdout)
        os.makedirs(self.path("direct"))
        for name in names:
            subprocess.run([PROGRAM, "-q", "-o", self.path("direct"), self.path("in", name)], check=True)
            self.assertSameBytes(self.path(workdir, "TSDsurf_" + name), self.path("direct", "TSDsurf_" + name))
        logs = os.listdir(self.path(workdir, "logs"))
        self.assertIn(f"slurm-summary-{summary}.out", logs)
        self.assertEqual(len([n for n in logs if n.startswith(f"slurm-{arrays[0]}_")]), 3)


@unittest.skipUnless(os.environ.get("ZM_SLURM_LARGE"), "20,000 files take a minute or two of every core; "
                     "set ZM_SLURM_LARGE=1 to run them (make bench-many times them)")
class TwentyThousandFiles(SlurmTest):
    """20,000 files, one damaged, through one submit_zonal_mean call on a cluster with Slurm's
    default MaxArraySize (1001) and MaxJobCount (10,000): more files than either allows tasks,
    in one array of packs."""

    def test_twenty_thousand_files_in_one_call(self):
        files = 20_000
        self.sample(self.path("in"), "--kind", "384", "--nlon", "12", "--km", "3", "--records", "1",
                    "--name", "h00001.nc")
        names = [f"h{i:05d}.nc" for i in range(1, files + 1)]
        for name in names[1:-1]:
            os.link(self.path("in", names[0]), self.path("in", name))
        with open(self.path("in", names[0]), "rb") as f, open(self.path("in", names[-1]), "wb") as g:
            g.write(f.read(50_000))
        self.assertLess(int(slurm_fixture.cluster_config("MaxArraySize")), files)
        with open(self.path("list.txt"), "w") as f:
            f.write("".join(self.path("in", n) + "\n" for n in names))

        result = self.submit("--workdir", "work", "--wait", "--list", "list.txt")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f"{files} file(s): {files - 1} processed, 1 failed", result.stdout)
        self.assertRegex(result.stdout, rf"\n  FAILED {names[-1]} \(exit status 1\): .*cut short")
        arrays, _ = self.job_ids(result.stdout)
        self.assertEqual(len(arrays), 1)
        outputs = [n for n in os.listdir(self.path("work")) if n.startswith("TSDsurf_")]
        self.assertEqual(sorted(outputs), ["TSDsurf_" + n for n in names[:-1]])


class UsageErrors(SlurmTest):
    def test_each_error_is_one_line_with_what_to_do(self):
        self.sample(self.path("in"), "--nlon", "12", "--nlat", "10", "--records", "1", "--name", "h.nc")
        cases = [
            (["--files-per-task", "0", "in/h.nc"], 2, r"--files-per-task: expected a positive number"),
            (["--mem", "lots", "in/h.nc"], 2, r"--mem: expected a size such as"),
            (["--time", "soon", "in/h.nc"], 2, r"--time: expected minutes or"),
            (["--frobnicate"], 2, r"unknown option '--frobnicate' \(submit_zonal_mean --help"),
            (["--retry-failed", "in/h.nc"], 2, r"--retry-failed takes no files"),
            (["--retry-failed", "--workdir", "empty"], 2, r"nothing was run in .*empty.*submit the files first"),
            (["--wait", "--workdir", "empty"], 2, r"nothing was submitted in .*empty"),
            ([], 2, r"no history files given"),
            (["--workdir", "work", "in/missing*.nc"], 2, r"no file matches"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = self.submit(*args)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertRegex(lines[0], message)
        self.assertEqual(queued(), [])

        # A controller that cannot be reached is said so, before anything is set up.
        env = dict(os.environ, SLURM_CONF=self.path("nowhere.conf"))
        with open(env["SLURM_CONF"], "w") as f:
            f.write("ClusterName=none\nSlurmctldHost=localhost\nSlurmctldPort=1\n"
                    "NodeName=n CPUs=1\nPartitionName=p Nodes=n\n")
        result = self.submit("--workdir", "work", "in/h.nc", env=env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot reach the Slurm controller", result.stderr)
        self.assertFalse(os.path.exists(self.path("work")))


if __name__ == "__main__":
    slurm_fixture.main()
