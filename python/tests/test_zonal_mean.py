"""The results as xarray, CDO and NCO read them, and the zonal_mean package around them.

Runs under /usr/bin/python3 with Debian's xarray, cftime, netCDF4 and dask, cdo and nco.
Environment: ZM_GENERATOR (make_sample_history) and ZONAL_MEAN_PROGRAM (the program).
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import warnings

import netCDF4
import numpy as np
import xarray as xr

import zonal_mean

GENERATOR = os.environ["ZM_GENERATOR"]
PROGRAM = os.environ["ZONAL_MEAN_PROGRAM"]

# The three time axes a history file comes with, each with a date after a leap day and in a
# year whose dates a wrong epoch or calendar shifts. Times at midday: ncks prints the time of day
# of a float time axis up to an hour off, which must not move a date.
TIME_AXES = [
    ("model years from 0, noleap", "days since 0000-01-01", "noleap", [36515.5, 36544.5, 36574.5, 36940.5]),
    ("from 1850, noleap", "days since 1850-01-01", "noleap", [15.5, 44.5, 790.5, 36574.5]),
    ("from 1850, no calendar", "days since 1850-01-01", None, [15.5, 44.5, 790.5, 36574.5]),
]


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, check=True, **kw)


def make_history(path, units, calendar, values):
    """A small 60-level history file with the given time axis."""
    directory, name = os.path.split(path)
    run([GENERATOR, "--nlon", "16", "--nlat", "12", "--records", str(len(values)), "-q",
         "-d", directory or ".", "-o", name])
    with netCDF4.Dataset(path, "a") as nc:
        t = nc["time"]
        t.units = units
        if calendar is None:
            if "calendar" in t.ncattrs():
                t.delncattr("calendar")
        else:
            t.calendar = calendar
        t[:] = np.asarray(values)


def cdo_dates(path):
    return run(["cdo", "-s", "showdate", path]).stdout.split()


def nco_dates(path):
    # ncks prints a float time's time of day slightly off; the dates are what must agree.
    out = run(["ncks", "--cal", "-H", "-C", "-v", "time", path]).stdout
    line = next(l for l in out.splitlines() if l.strip().startswith("time = \""))
    return re.findall(r"(-?\d{4,}-\d\d-\d\d)", line)


def xr_dates(ds):
    return [str(t)[:19] for t in ds["time"].values]


class TemporaryDirectory(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zm-py-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)


class TimeAxis(TemporaryDirectory):
    """xarray with default arguments, CDO and NCO give the output the input's dates."""

    def test_dates_as_in_the_input(self):
        for what, units, calendar, values in TIME_AXES:
            with self.subTest(what):
                hist = self.path(what.replace(" ", "_").replace(",", "") + ".nc")
                make_history(hist, units, calendar, values)
                ds = zonal_mean.compute(hist, output_dir=self.dir)
                out = self.path("TSDsurf_" + os.path.basename(hist))
                with xr.open_dataset(hist) as a, xr.open_dataset(out) as b:
                    self.assertEqual(xr_dates(b), xr_dates(a))
                    self.assertEqual(len(b.time), len(values))
                self.assertEqual(xr_dates(ds), xr_dates(xr.open_dataset(hist)))
                self.assertEqual(cdo_dates(out), cdo_dates(hist))
                self.assertEqual(nco_dates(out), nco_dates(hist))
                self.assertEqual(len(nco_dates(out)), len(values))
                with netCDF4.Dataset(out) as nc:
                    self.assertEqual(nc["time"].units, units)
                    self.assertEqual(getattr(nc["time"], "calendar", None), calendar)
                    np.testing.assert_array_equal(nc["time"][:], np.float32(values))
                ds.close()

    def test_file_of_the_old_label_is_read_as_noleap(self):
        hist = self.path("old.nc")
        make_history(hist, "days since 0000-01-01", "noleap", TIME_AXES[0][3])
        new = zonal_mean.compute(hist, output_dir=self.dir)
        expected = xr_dates(new)
        new.close()
        out = self.path("TSDsurf_old.nc")
        with netCDF4.Dataset(out, "a") as nc:  # as the program wrote it before
            nc["time"].delncattr("calendar")
        with open(out, "rb") as f:
            before = f.read()
        with zonal_mean.open_dataset(out) as ds:
            self.assertEqual(xr_dates(ds), expected)
            self.assertIn("noleap", ds.attrs["zonal_mean_time_note"])
        with open(out, "rb") as f:
            self.assertEqual(f.read(), before, "open_dataset changed the file")


class OpenDataset(TemporaryDirectory):
    @classmethod
    def setUpClass(cls):
        cls.dir_ = tempfile.mkdtemp(prefix="zm-py-")
        cls.addClassCleanup(shutil.rmtree, cls.dir_, True)
        cls.hist = os.path.join(cls.dir_, "h.nc")
        make_history(cls.hist, "days since 1850-01-01", "noleap", [15.5, 45.0])
        zonal_mean.compute(cls.hist, output_dir=cls.dir_).close()
        cls.out = os.path.join(cls.dir_, "TSDsurf_h.nc")

    def test_bounds_axes_and_units(self):
        with zonal_mean.open_dataset(self.out) as ds, netCDF4.Dataset(self.out) as nc:
            lat = nc["lat"][:]
            np.testing.assert_array_equal(ds["lat_bnds"].values[:, 1], lat)
            np.testing.assert_array_equal(ds["lat_bnds"].values[:, 0], lat - np.float32(0.5))
            lev = nc["lev"][:]
            np.testing.assert_array_equal(ds["lev_bnds"].values[:, 1], lev)
            np.testing.assert_array_equal(ds["lev_bnds"].values[1:, 0], lev[:-1])
            self.assertEqual(ds["lev_bnds"].values[0, 0], 0.0)
            for name, axis, standard in (("lat", "Y", "latitude"), ("lev", "Z", "depth"), ("time", "T", "time")):
                self.assertEqual(ds[name].attrs["axis"], axis)
                self.assertEqual(ds[name].attrs["standard_name"], standard)
            expected = {"gtemp": "degC", "asalt": "g kg-1", "pdens": "kg m-3", "isht": "W m-2",
                        "gsfwf": "mm day-1", "assh": "cm", "areap": "cm2"}
            for name, units in expected.items():
                self.assertEqual(ds[name].attrs["units"], units, name)
                self.assertEqual(ds[name].attrs.get("units_in_file", units), nc[name].units, name)
            self.assertIn("288-row", ds["gdens"].attrs["comment"])

    def test_missing_bands_are_nan_and_values_are_the_files(self):
        with zonal_mean.open_dataset(self.out) as ds, netCDF4.Dataset(self.out) as nc:
            nc.set_auto_mask(False)
            self.assertTrue((nc["gtemp"][:] == np.float32(1.0e30)).any(), "no missing band to check")
            for name in ds.data_vars:
                if "time" not in ds[name].dims:
                    continue
                raw = nc[name][:]
                got = ds[name].values
                missing = raw == np.float32(1.0e30)
                self.assertTrue(np.isnan(got[missing]).all(), name)
                np.testing.assert_array_equal(got[~missing], raw[~missing])

    def test_open_mfdataset_joins_outputs_along_time(self):
        parts = []
        for n, first in enumerate((15.5, 45.0, 74.5)):
            hist = self.path("part%d.nc" % n)
            make_history(hist, "days since 1850-01-01", "noleap", [first])
            zonal_mean.compute(hist, output_dir=self.dir).close()
            parts.append(self.path("TSDsurf_part%d.nc" % n))
        with xr.open_mfdataset(parts[::-1], combine="by_coords") as ds:
            self.assertEqual(xr_dates(ds), ["1850-01-16 12:00:00", "1850-02-15 00:00:00", "1850-03-16 12:00:00"])
            self.assertEqual(ds["gtemp"].shape[0], 3)
        with xr.open_mfdataset(parts, combine="nested", concat_dim="time",
                               preprocess=lambda d: d) as ds:
            self.assertEqual(len(ds.time), 3)


class Compute(TemporaryDirectory):
    def test_refusal_carries_the_programs_line(self):
        bad = self.path("bad.nc")
        with open(bad, "w") as f:
            f.write("not netCDF\n")
        with self.assertRaises(zonal_mean.ZonalMeanError) as caught:
            zonal_mean.compute(bad, output_dir=self.dir)
        self.assertIn('Cannot open the input file "%s" as a netCDF file' % bad, str(caught.exception))
        with self.assertRaises(zonal_mean.ZonalMeanError) as caught:
            zonal_mean.compute(self.path("absent.nc"), output_dir=self.dir)
        self.assertIn("does not exist", str(caught.exception))
        self.assertEqual(sorted(os.listdir(self.dir)), ["bad.nc"])

    def test_program_not_found_is_said(self):
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ.pop("ZONAL_MEAN_PROGRAM")
        os.environ["PATH"] = self.dir
        with self.assertRaises(zonal_mean.ZonalMeanError) as caught:
            zonal_mean.compute(self.path("h.nc"))
        self.assertIn("ZONAL_MEAN_PROGRAM", str(caught.exception))
        os.symlink(PROGRAM, self.path(zonal_mean.PROGRAM))
        self.assertEqual(zonal_mean.find_program(), self.path(zonal_mean.PROGRAM))

    def test_grid_dir_and_workers(self):
        run([GENERATOR, "--kind", "320", "--nlon", "8", "--km", "3", "--records", "1", "-q", "-d", self.dir])
        os.mkdir(self.path("grids"))
        os.rename(self.path("oqa2_grid.nc"), self.path("grids", "oqa2_grid.nc"))
        with self.assertRaises(zonal_mean.ZonalMeanError) as caught:
            zonal_mean.compute(self.path("sample_320rows.nc"), output_dir=self.dir)
        self.assertIn("grid file", str(caught.exception))
        with zonal_mean.compute(self.path("sample_320rows.nc"), grid_dir=self.path("grids"),
                                output_dir=self.dir, workers=1) as ds:
            self.assertEqual(ds.sizes["lev"], 3)


if __name__ == "__main__":
    unittest.main()
