"""zonal_mean.compute(..., client=) on a real deployment: a Dask scheduler and workers started as a
Slurm job (python/examples/dask_cluster.sbatch, Debian's `dask scheduler` and `dask worker`) on
the single-node test cluster that tools/slurm/tests/test-cluster starts, on the loopback interface.

Needs root and Debian's Slurm, munge and python3-distributed; elsewhere it is reported skipped
(exit status 77 when every test was)."""

import glob
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "slurm", "tests"))

import xarray as xr  # noqa: E402

import slurm_fixture  # noqa: E402
import zonal_mean  # noqa: E402
from fixture import TemporaryDirectory, make_history  # noqa: E402

SBATCH_SCRIPT = os.path.join(ROOT, "python", "examples", "dask_cluster.sbatch")
CORES = 3


def setUpModule():
    try:
        import distributed  # noqa: F401
    except ImportError:
        raise unittest.SkipTest("python3-distributed is not installed (scripts/install-deps installs it)")
    slurm_fixture.start_cluster()


class DaskOnSlurm(TemporaryDirectory):
    def setUp(self):
        super().setUp()
        self.addCleanup(self.cancel_jobs)

    def cancel_jobs(self):
        left = slurm_fixture.queued()
        if left:
            subprocess.run(["scancel", *left], capture_output=True)
        deadline = time.monotonic() + 60
        while slurm_fixture.queued() and time.monotonic() < deadline:
            time.sleep(0.2)

    def test_packs_run_on_the_job_and_a_failing_file_is_named(self):
        from distributed import Client

        files = []
        for n in range(5):
            hist = self.path("hist.%02d.nc" % n)
            make_history(hist, "days since 1850-01-01", "noleap", [15.5 + 30 * n], "--seed", str(n + 1))
            files.append(hist)
        bad = self.path("hist.bad.nc")
        with open(files[0], "rb") as f, open(bad, "wb") as g:
            g.write(f.read()[:5000])
        os.mkdir(self.path("local"))
        with zonal_mean.compute(files, output_dir=self.path("local")) as local:
            local = local.load()

        scheduler_file = self.path("scheduler.json")
        env = dict(os.environ, ZM_DASK_HOST="127.0.0.1", TMPDIR=self.dir)
        submitted = subprocess.run(
            ["sbatch", "--parsable", "--cpus-per-task", str(CORES), "--mem", "1500M",
             "--output", self.path("dask-%j.out"), SBATCH_SCRIPT, scheduler_file],
            capture_output=True, text=True, env=env, cwd=self.dir)
        self.assertEqual(submitted.returncode, 0, submitted.stderr)
        job = submitted.stdout.strip().split(";")[0]

        with Client(scheduler_file=scheduler_file, timeout="120s") as client:
            client.wait_for_workers(1, timeout=120)
            self.assertEqual(sum(client.nthreads().values()), CORES)
            self.assertEqual(set(client.run(lambda: os.environ.get("SLURM_JOB_ID")).values()), {job})
            os.mkdir(self.path("out"))
            given = files[:2] + [bad] + files[2:]
            with self.assertRaises(zonal_mean.ZonalMeanError) as caught:
                zonal_mean.compute(given, output_dir=self.path("out"), client=client)
            error = caught.exception
            self.assertEqual(list(error.failed), [bad])
            self.assertRegex(str(error), r"\n  .*hist\.bad\.nc: The input file .* is cut short")
            xr.testing.assert_identical(error.dataset.load(), local)
            for path in glob.glob(self.path("local", "*.nc")):
                with open(path, "rb") as a, open(self.path("out", os.path.basename(path)), "rb") as b:
                    self.assertEqual(a.read(), b.read(), path)
            client.shutdown()

        deadline = time.monotonic() + 60
        while job in slurm_fixture.queued() and time.monotonic() < deadline:
            time.sleep(0.2)
        state = slurm_fixture.jobs(job)[0]["JobState"]
        with open(glob.glob(self.path("dask-*.out"))[0]) as f:
            output = f.read()
        self.assertEqual(state, "COMPLETED", output[-3000:])


if __name__ == "__main__":
    slurm_fixture.main()
