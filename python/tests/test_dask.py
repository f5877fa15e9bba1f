"""zonal_mean.compute(..., client=) on a Dask distributed LocalCluster: the packs run as tasks of
the cluster's worker processes, the results are those of local runs, and a failing file is named
with its line while the others complete.

Runs under /usr/bin/python3 with Debian's python3-distributed."""

import glob
import os
import shutil
import tempfile
import unittest

import xarray as xr

import zonal_mean
from fixture import TemporaryDirectory, logged_runs, make_history, xr_dates

try:
    from distributed import Client, LocalCluster
except ImportError:  # pragma: no cover - reported as a skip
    Client = LocalCluster = None


def setUpModule():
    if LocalCluster is None:
        raise unittest.SkipTest("python3-distributed is not installed (scripts/install-deps installs it)")


class LocalDaskCluster(TemporaryDirectory):
    @classmethod
    def setUpClass(cls):
        cls.inputs = tempfile.mkdtemp(prefix="zm-dask-")
        cls.addClassCleanup(shutil.rmtree, cls.inputs, True)
        cls.files = []
        for n in range(6):
            hist = os.path.join(cls.inputs, "hist.%02d.nc" % n)
            make_history(hist, "days since 1850-01-01", "noleap", [15.5 + 30 * n], "--seed", str(n + 1))
            cls.files.append(hist)
        cls.bad = os.path.join(cls.inputs, "hist.bad.nc")
        with open(cls.files[0], "rb") as f, open(cls.bad, "wb") as g:
            g.write(f.read()[:5000])
        # Two worker processes of one thread each, on the loopback interface, without dashboards.
        cls.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                   dashboard_address=None)
        cls.addClassCleanup(cls.cluster.close)
        cls.client = Client(cls.cluster)
        cls.addClassCleanup(cls.client.close)

    def test_packs_run_on_the_workers_and_give_the_local_results(self):
        os.mkdir(self.path("local"))
        with zonal_mean.compute(self.files, output_dir=self.path("local"), jobs=2) as local:
            local = local.load()
        log = self.use_wrapper()
        os.mkdir(self.path("dask"))
        with zonal_mean.compute(self.files[::-1], output_dir=self.path("dask"), client=self.client) as ds:
            xr.testing.assert_identical(ds.load(), local)
        for name in os.listdir(self.path("local")):
            with open(self.path("local", name), "rb") as a, open(self.path("dask", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        workers = set(self.client.run(os.getpid).values())
        runs = logged_runs(log)
        self.assertTrue(runs)
        for parent, args in runs:
            self.assertIn(parent, workers, "a pack ran outside the cluster's workers")
            self.assertEqual(args[args.index("-j") + 1], "1")
        self.assertEqual(len({parent for parent, _ in runs}), 2, "the packs did not share the workers")
        ran = sorted(a for _, args in runs for a in args[args.index("--") + 1:])
        self.assertEqual(ran, sorted(self.files))

    def test_a_failing_file_is_named_while_the_others_complete(self):
        # Relative names, resolved in this process's working directory, not the workers'.
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        os.chdir(self.inputs)
        os.mkdir(self.path("out"))
        given = [os.path.basename(f) for f in self.files[:3]] + ["hist.bad.nc"] + \
            [os.path.basename(f) for f in self.files[3:]]
        with self.assertRaises(zonal_mean.ZonalMeanError) as caught:
            zonal_mean.compute(given, output_dir=os.path.relpath(self.path("out")), client=self.client)
        error = caught.exception
        self.assertEqual(list(error.failed), ["hist.bad.nc"])
        self.assertRegex(str(error), r"\n  hist\.bad\.nc: The input file \".*hist\.bad\.nc\" is cut short")
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         sorted("TSDsurf_" + os.path.basename(f) for f in self.files))
        with zonal_mean.open_mfdataset(glob.glob(self.path("out", "*.nc"))) as alone:
            xr.testing.assert_identical(error.dataset.load(), alone.load())
        self.assertEqual(len(xr_dates(error.dataset)), 6)


if __name__ == "__main__":
    unittest.main()
