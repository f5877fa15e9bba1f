"""The results as xarray, CDO and NCO read them, and the zonal_mean package around them.

Runs under /usr/bin/python3 with Debian's xarray, cftime, netCDF4 and dask, cdo and nco.
Environment: ZM_GENERATOR (make_sample_history) and ZONAL_MEAN_PROGRAM (the program).
"""

import glob
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest
import warnings

import dask.array
import netCDF4
import numpy as np
import xarray as xr

import zonal_mean
from fixture import GENERATOR, PROGRAM, TemporaryDirectory, as_kind, logged_runs, make_history, run, xr_dates


# The three time axes a history file comes with, each with a date after a leap day and in a
# year whose dates a wrong epoch or calendar shifts. Times at midday: ncks prints the time of day
# of a float time axis up to an hour off, which must not move a date.
TIME_AXES = [
    ("model years from 0, noleap", "days since 0000-01-01", "noleap", [36515.5, 36544.5, 36574.5, 36940.5]),
    ("from 1850, noleap", "days since 1850-01-01", "noleap", [15.5, 44.5, 790.5, 36574.5]),
    ("from 1850, no calendar", "days since 1850-01-01", None, [15.5, 44.5, 790.5, 36574.5]),
]


def program_has_cf():
    shown = subprocess.run([PROGRAM, "--help"], capture_output=True, text=True).stdout
    return re.search(r"^\s+(-\w, )?--cf\b", shown, re.M) is not None


HAS_CF = program_has_cf()

# The regions of the CF layout's basin dimension, and the legacy layout's letters for them.
REGIONS = ["global_ocean", "atlantic_ocean", "indian_ocean", "pacific_ocean"]
LETTERS = ["g", "a", "i", "p"]


def cdo_dates(path):
    return run(["cdo", "-s", "showdate", path]).stdout.split()


def nco_dates(path):
    # ncks prints a float time's time of day slightly off; the dates are what must agree.
    out = run(["ncks", "--cal", "-H", "-C", "-v", "time", path]).stdout
    line = next(l for l in out.splitlines() if l.strip().startswith("time = \""))
    return re.findall(r"(-?\d{4,}-\d\d-\d\d)", line)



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

    def test_year_zero_without_calendar_is_read_as_noleap(self):
        # Files of the old label, and inputs whose axis counts from year 0 with no calendar,
        # which xarray alone refuses (year 0 is not in the standard calendar).
        values = TIME_AXES[0][3]
        hist = self.path("old.nc")
        make_history(hist, "days since 0000-01-01", "noleap", values)
        with zonal_mean.compute(hist, output_dir=self.dir) as new:
            expected = xr_dates(new)
        self.assertEqual(expected[0], "0100-01-16 12:00:00")
        out = self.path("TSDsurf_old.nc")
        for units in ("days since 0000-01-01", "days since 0000-01-01 00:00:00", "days since 0-1-1",
                      "days since 0000-01-01T00:00:00"):
            with self.subTest(units=units):
                with netCDF4.Dataset(out, "a") as nc:  # as the program wrote it before
                    if "calendar" in nc["time"].ncattrs():
                        nc["time"].delncattr("calendar")
                    nc["time"].units = units
                with open(out, "rb") as f:
                    before = f.read()
                with warnings.catch_warnings():  # xarray's about the unpadded year of 0-1-1
                    warnings.simplefilter("ignore", xr.SerializationWarning)
                    with self.assertRaises(ValueError):
                        xr.open_dataset(out).close()
                    ds = zonal_mean.open_dataset(out)
                with ds:
                    self.assertEqual(xr_dates(ds), expected)
                    self.assertIn("noleap", ds.attrs["zonal_mean_time_note"])
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), before, "open_dataset changed the file")
        with netCDF4.Dataset(out, "a") as nc:  # a calendar the file states is kept
            nc["time"].units = "days since 0001-01-01"
            nc["time"].calendar = "360_day"
        with zonal_mean.open_dataset(out) as ds:
            self.assertEqual(ds["time"].values[0].calendar, "360_day")
            self.assertNotIn("zonal_mean_time_note", ds.attrs)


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

    def test_xarray_keywords_are_honoured(self):
        with netCDF4.Dataset(self.out) as nc:
            raw_time = nc["time"][:]
        cases = [
            ({"decode_times": False}, lambda ds: np.testing.assert_array_equal(ds["time"].values, raw_time)),
            ({"decode_times": False}, lambda ds: self.assertEqual(ds["time"].attrs["units"], "days since 1850-01-01")),
            ({"mask_and_scale": False}, lambda ds: self.assertEqual(np.nanmax(ds["gtemp"].values), np.float32(1.0e30))),
            ({"drop_variables": ["gtemp", "asalt"]}, lambda ds: self.assertFalse({"gtemp", "asalt"} & set(ds.variables))),
            ({"chunks": {}}, lambda ds: self.assertIsInstance(ds["gtemp"].data, dask.array.Array)),
            ({"use_cftime": True}, lambda ds: self.assertEqual(ds["time"].values[0].calendar, "noleap")),
            ({"decode_cf": False}, lambda ds: self.assertEqual(ds["gtemp"].attrs["_FillValue"], np.float32(1.0e30))),
        ]
        for kwargs, check in cases:
            with self.subTest(**kwargs), zonal_mean.open_dataset(self.out, **kwargs) as ds:
                check(ds)
        with self.assertRaises(TypeError):  # an unknown keyword is xarray's to refuse
            zonal_mean.open_dataset(self.out, no_such_keyword=1)


class CfLayout(TemporaryDirectory):
    """The CF layout the program writes with --cf, beside the legacy layout of the same input."""

    @classmethod
    def setUpClass(cls):
        cls.dir_ = tempfile.mkdtemp(prefix="zm-py-")
        cls.addClassCleanup(shutil.rmtree, cls.dir_, True)
        hist = os.path.join(cls.dir_, "h.nc")
        make_history(hist, "days since 1850-01-01", "noleap", [15.5, 45.0])
        zonal_mean.compute(hist, output_dir=cls.dir_).close()
        cls.legacy = os.path.join(cls.dir_, "TSDsurf_h.nc")
        os.mkdir(os.path.join(cls.dir_, "cf"))
        zonal_mean.compute(hist, output_dir=os.path.join(cls.dir_, "cf"), cf=True).close()
        cls.cf_result = os.path.join(cls.dir_, "cf", "TSDsurf_h.nc")

    def cf(self, name, units, calendar, values, bounds=None):
        """The program's --cf result of a history file with the given time axis."""
        hist = self.path(name)
        make_history(hist, units, calendar, values, bounds=bounds)
        os.makedirs(self.path("cf"), exist_ok=True)
        zonal_mean.compute(hist, output_dir=self.path("cf"), cf=True).close()
        return self.path("cf", "TSDsurf_" + name)

    def test_basins_by_region_name_with_the_legacy_values(self):
        with zonal_mean.open_dataset(self.cf_result) as cf, zonal_mean.open_dataset(self.legacy) as old:
            self.assertEqual(list(cf.indexes["basin"]), REGIONS)
            self.assertEqual([str(s) for s in cf["sector"].values], REGIONS)
            for region, letter in zip(REGIONS, LETTERS):
                basin = cf.sel(basin=region)
                for new, legacy in (("temp", "temp"), ("salt", "salt"), ("dens", "dens"),
                                    ("shf", "sht"), ("sfwf", "sfwf"), ("ssh", "ssh")):
                    np.testing.assert_array_equal(basin[new].values, old[letter + legacy].values, region + new)
                np.testing.assert_array_equal(basin["band_area"].values, old["area" + letter].values[0])
            self.assertEqual(cf.sel(basin=["atlantic_ocean", "pacific_ocean"]).sizes["basin"], 2)
            with self.assertRaises(KeyError):
                cf.sel(basin="arctic_ocean")

    def test_the_files_axes_bounds_and_units_are_kept(self):
        path = self.cf_result
        with zonal_mean.open_dataset(path) as cf, netCDF4.Dataset(path) as nc:
            # Band centres with their own bounds, not the legacy layout's northern edges.
            np.testing.assert_array_equal(cf["lat"].values, nc["lat"][:])
            np.testing.assert_array_equal(cf["lat_bnds"].values, nc["lat_bnds"][:])
            self.assertEqual(cf["lat_bnds"].values[0, 0], -90.0)
            self.assertNotIn("lev_bnds", cf.variables)
            self.assertIn("lat_bnds", cf.coords)
            for name in ("temp", "shf", "sfwf", "band_area"):
                self.assertEqual(cf[name].attrs["units"], nc[name].units, name)
                self.assertNotIn("units_in_file", cf[name].attrs)
            self.assertTrue(np.isnan(cf["temp"].values).any(), "no missing band to check")

    def test_time_in_double_and_its_bounds(self):
        # Seconds since 1850 in double: exact to the second, which a float axis is not.
        seconds = [4733510400.0 + 1.0, 4736102400.0 + 59.0]
        path = self.cf("seconds.nc", "seconds since 1850-01-01 00:00:00", "proleptic_gregorian", seconds,
                       bounds=[[t - 15.0, t + 15.0] for t in seconds])
        with zonal_mean.open_dataset(path) as cf:
            self.assertEqual(xr_dates(cf), ["2000-01-01 00:00:01", "2000-01-31 00:00:59"])
            self.assertEqual(str(cf["time_bnds"].dt.strftime("%Y-%m-%d %H:%M:%S").values[0, 0]), "1999-12-31 23:59:46")
        with zonal_mean.open_dataset(path, decode_times=False) as cf:
            np.testing.assert_array_equal(cf["time"].values, seconds)
        year0 = self.cf("year0.nc", "days since 0000-01-01 00:00:00", None, [380.5, 410.0])
        with zonal_mean.open_dataset(year0) as cf:
            self.assertEqual(xr_dates(cf), ["0001-01-16 12:00:00", "0001-02-15 00:00:00"])
            self.assertIn("noleap", cf.attrs["zonal_mean_time_note"])

    def test_program_writes_the_cf_layout_with_the_legacy_values(self):
        hist = self.path("h.nc")
        make_history(hist, "days since 1850-01-01", "noleap", [15.5, 45.0])
        os.mkdir(self.path("cf"))
        os.mkdir(self.path("legacy"))
        with zonal_mean.compute(hist, output_dir=self.path("cf"), cf=True) as cf, \
                zonal_mean.compute(hist, output_dir=self.path("legacy")) as old:
            self.assertTrue(zonal_mean.is_cf_layout(cf))
            self.assertEqual(list(cf.indexes["basin"]), REGIONS)
            self.assertEqual(xr_dates(cf), xr_dates(old))
            np.testing.assert_array_equal(cf["lat_bnds"].values[:, 1], old["lat"].values)
            # Each centre halfway between its band's edges; band 1's southern edge clamped at -90.
            np.testing.assert_array_equal(cf["lat"].values, cf["lat_bnds"].values.mean(axis=1))
            np.testing.assert_array_equal(cf["lat"].values[1:], old["lat"].values[1:].astype(np.float64) - 0.25)
            self.assertEqual(cf["lat_bnds"].values[0, 0], -90.0)
            for region, letter in zip(REGIONS, LETTERS):
                basin = cf.sel(basin=region)
                np.testing.assert_array_equal(basin["temp"].values, old[letter + "temp"].values)
                np.testing.assert_array_equal(basin["shf"].values, old[letter + "sht"].values)
                np.testing.assert_array_equal(basin["band_area"].values, old["area" + letter].values[0])


class Regions(TemporaryDirectory):
    """write_regions and compute's regions, band_width, counts and transports reach the program."""

    def test_the_users_regions_on_another_band_width_with_counts_and_transports(self):
        hist = self.path("h.nc")
        make_history(hist, "days since 1850-01-01", "noleap", [15.5, 45.0])
        regions = self.path("regions.nc")
        zonal_mean.write_regions(hist, regions)
        with netCDF4.Dataset(regions, "a") as r:
            both = r.createVariable("indian_pacific_ocean", "i1", r["global_ocean"].dimensions)
            both[:] = (r["indian_ocean"][:] + r["pacific_ocean"][:]).astype(np.int8)
            both.long_name = "Indian and Pacific Oceans"
        with zonal_mean.compute(hist, output_dir=self.path("zm"), cf=True, regions=regions, band_width=2,
                                counts=True, transports=True) as ds:
            self.assertEqual(list(ds.indexes["basin"]), REGIONS + ["indian_pacific_ocean"])
            self.assertEqual(ds.sizes["lat"], 90)
            self.assertEqual(ds["count"].dims, ("basin", "lev", "lat"))
            self.assertEqual(ds["heat_transport"].dims, ("time", "basin", "lat"))
            basin = ds.sel(basin="indian_pacific_ocean")
            # The overlap of two basins: its cells are theirs, and its integrals their sums.
            np.testing.assert_array_equal(basin["count"].values, ds["count"].sel(basin="indian_ocean").values +
                                          ds["count"].sel(basin="pacific_ocean").values)
            np.testing.assert_allclose(basin["shf_integral"].values, ds["shf_integral"].sel(basin="indian_ocean").values +
                                       ds["shf_integral"].sel(basin="pacific_ocean").values, rtol=1e-12, atol=1.0)
            # Transports: minus the integrals from the northern end, in PW.
            north_of = np.cumsum(basin["shf_integral"].values[:, ::-1], axis=1)[:, ::-1]
            np.testing.assert_allclose(basin["heat_transport"].values, -north_of / 1e15, rtol=1e-9, atol=1e-15)

    def test_the_options_need_the_cf_layout_and_failures_say_why(self):
        hist = self.path("h.nc")
        make_history(hist, "days since 1850-01-01", "noleap", [15.5])
        for options in ({"regions": "r.nc"}, {"band_width": 1}, {"counts": True}, {"transports": True}):
            with self.subTest(options), self.assertRaisesRegex(ValueError, "give cf=True"):
                zonal_mean.compute(hist, output_dir=self.dir, **options)
        with self.assertRaisesRegex(zonal_mean.ZonalMeanError, r"missing\.nc: .*does not exist"):
            zonal_mean.write_regions(self.path("missing.nc"), self.path("r.nc"))
        with self.assertRaisesRegex(zonal_mean.ZonalMeanError, "refused the command line: .*divides 180"):
            zonal_mean.compute(hist, output_dir=self.dir, cf=True, band_width=0.7)
        self.assertFalse(glob.glob(self.path("TSDsurf_*")) + glob.glob(self.path("r.nc")))


class OpenMfDataset(TemporaryDirectory):
    """Many results as one dataset, along time, in either layout."""

    @classmethod
    def setUpClass(cls):
        cls.dir_ = tempfile.mkdtemp(prefix="zm-py-")
        cls.addClassCleanup(shutil.rmtree, cls.dir_, True)
        cls.parts = []
        for n, first in enumerate((15.5, 45.0, 74.5)):
            hist = os.path.join(cls.dir_, "part%d.nc" % n)
            make_history(hist, "days since 1850-01-01", "noleap", [first, first + 365.0], "--seed", str(n + 1))
            cls.parts.append(hist)
        cls.outputs = [os.path.join(cls.dir_, "TSDsurf_part%d.nc" % n) for n in range(3)]
        zonal_mean.compute(cls.parts, output_dir=cls.dir_, jobs=1).close()

    def test_legacy_results_along_time_whatever_the_order(self):
        expected = ["1850-01-16 12:00:00", "1850-02-15 00:00:00", "1850-03-16 12:00:00",
                    "1851-01-16 12:00:00", "1851-02-15 00:00:00", "1851-03-16 12:00:00"]
        parts = [zonal_mean.open_dataset(p) for p in self.outputs]
        self.addCleanup(lambda: [p.close() for p in parts])
        with self.assertRaisesRegex(xr.MergeError, "title"):  # what plain xarray makes of them
            xr.combine_by_coords([p.isel(time=[0]) for p in parts])
        records = xr.concat([p.isel(time=[t]) for p in parts for t in (0, 1)], dim="time").sortby("time")
        for given in (self.outputs[::-1], os.path.join(self.dir_, "TSDsurf_part*.nc"),
                      [pathlib.Path(p) for p in self.outputs]):
            with self.subTest(given=given), zonal_mean.open_mfdataset(given) as ds:
                self.assertEqual(xr_dates(ds), expected)
                self.assertNotIn("title", ds.attrs)  # each file's own
                self.assertIn("lat_bnds", ds.coords)
                self.assertNotIn("time", ds["lat_bnds"].dims)
                for name in ("gtemp", "psalt", "isht", "areaa"):
                    np.testing.assert_array_equal(ds[name].values, records[name].values, name)

    def test_cf_results_along_time_with_differing_attributes_dropped(self):
        os.mkdir(self.path("cf"))
        zonal_mean.compute(self.parts, output_dir=self.path("cf"), cf=True, jobs=1).close()
        cf = [self.path("cf", os.path.basename(p)) for p in self.outputs]
        files_attrs = []
        for path in cf:
            with netCDF4.Dataset(path) as nc:
                files_attrs.append({k: nc.getncattr(k) for k in nc.ncattrs()})
        shared = {k: v for k, v in files_attrs[0].items() if all(a.get(k) == v for a in files_attrs)}
        self.assertIn("Conventions", shared)
        self.assertNotIn("title", shared)  # each file's own
        with zonal_mean.open_mfdataset(cf[::-1]) as ds:
            self.assertEqual(ds.sizes["time"], 6)
            self.assertEqual(xr_dates(ds), sorted(xr_dates(ds)))
            self.assertEqual({k: v for k, v in ds.attrs.items() if k in files_attrs[0]}, shared)
            self.assertEqual(ds.attrs["Conventions"], "CF-1.11")
            self.assertEqual(ds["band_area"].dims, ("basin", "lat"))
            atlantic = ds.sel(basin="atlantic_ocean")
            with zonal_mean.open_dataset(self.outputs[2]) as last:
                np.testing.assert_array_equal(atlantic["temp"].isel(time=-1).values, last["atemp"].values[-1])

    def test_same_times_are_kept_side_by_side_and_the_given_order_with_nested(self):
        twin = self.path("twin")
        os.mkdir(twin)
        shutil.copy(self.outputs[0], os.path.join(twin, "TSDsurf_part0.nc"))
        with zonal_mean.open_mfdataset([self.outputs[0], os.path.join(twin, "TSDsurf_part0.nc")]) as ds:
            self.assertEqual(ds.sizes["time"], 4)
        with zonal_mean.open_mfdataset(self.outputs[::-1], combine="nested") as ds:
            self.assertEqual(xr_dates(ds)[0], "1850-03-16 12:00:00")
        with self.assertRaises(FileNotFoundError):
            zonal_mean.open_mfdataset(self.path("nothing-*.nc"))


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
        os.environ["ZONAL_MEAN_PROGRAM"] = self.path("no-such-program")
        with self.assertRaisesRegex(zonal_mean.ZonalMeanError, "ZONAL_MEAN_PROGRAM is .*no-such-program"):
            zonal_mean.compute(self.path("h.nc"))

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

    def test_version_is_the_programs(self):
        shown = run([PROGRAM, "--version"]).stdout.split()
        self.assertEqual(shown[0], zonal_mean.PROGRAM)
        self.assertEqual(zonal_mean.__version__, shown[-1])

    def test_paths_of_every_kind(self):
        # str, bytes and os.PathLike for the inputs and both directories, and names that are
        # not UTF-8, given as bytes or as the str Python makes of them.
        latin1 = b"caf\xe9 \xff.nc"
        cases = [  # what, input name, type of the input path, of output_dir, of grid_dir
            ("str", b"plain.nc", os.fsdecode, os.fsdecode, os.fsdecode),
            ("bytes", b"plain.nc", os.fsencode, os.fsencode, os.fsencode),
            ("pathlib", b"plain.nc", pathlib.Path, pathlib.Path, pathlib.Path),
            ("not UTF-8, bytes", latin1, os.fsencode, os.fsdecode, os.fsencode),
            ("not UTF-8, str", latin1, os.fsdecode, os.fsencode, os.fsdecode),
            ("not UTF-8, pathlib", latin1, pathlib.Path, pathlib.Path, os.fsdecode),
        ]
        source = self.path("source.nc")
        make_history(source, "days since 1850-01-01", "noleap", [15.5, 45.0])
        for what, name, as_input, as_output, as_grid in cases:
            with self.subTest(what):
                case = os.fsencode(self.path(what.replace(" ", "_").replace(",", "")))
                out, grids = os.path.join(case, b"out"), os.path.join(case, b"grids")
                os.makedirs(out)
                os.makedirs(grids)
                hist = os.path.join(case, name)
                shutil.copy(source, hist)
                with zonal_mean.compute(as_kind(as_input, hist), output_dir=as_kind(as_output, out),
                                        grid_dir=as_kind(as_grid, grids)) as ds:
                    self.assertEqual(xr_dates(ds), ["1850-01-16 12:00:00", "1850-02-15 00:00:00"])
                    self.assertTrue(np.isfinite(ds["gtemp"].values).any())
                self.assertEqual(os.listdir(out), [b"TSDsurf_" + name])
                with zonal_mean.compute([as_kind(as_input, hist)], output_dir=out) as ds:
                    self.assertEqual(ds.sizes["time"], 2)
        # A failed file whose name is not UTF-8 is named, with its bytes escaped.
        bad = os.path.join(os.fsencode(self.dir), b"bad \xe9.nc")
        with open(bad, "wb") as f:
            f.write(b"not netCDF")
        with self.assertRaises(zonal_mean.ZonalMeanError) as caught:
            zonal_mean.compute([bad, self.path("source.nc")], output_dir=self.dir)
        self.assertIn("bad \\xe9.nc: Cannot open the input file", str(caught.exception))
        self.assertEqual(list(caught.exception.failed), [bad])
        self.assertEqual(caught.exception.dataset.sizes["time"], 2)
        with self.assertRaises(TypeError):
            zonal_mean.compute(42)

    def many(self, count, *extra):
        files = []
        for n in range(count):
            hist = self.path("hist.%04d.nc" % n)
            make_history(hist, "days since 1850-01-01", "noleap", [15.5 + 30 * n], "--seed", str(n + 1), *extra)
            files.append(hist)
        return files

    def test_many_files_in_packs_give_the_results_of_one_run_each(self):
        files = self.many(12)
        os.mkdir(self.path("one"))
        for f in files:
            zonal_mean.compute(f, output_dir=self.path("one")).close()
        log = self.use_wrapper()
        os.mkdir(self.path("packs"))
        with zonal_mean.compute(files[::-1], output_dir=self.path("packs"), jobs=3, workers=2) as ds:
            self.assertEqual(ds.sizes["time"], 12)
            self.assertEqual(xr_dates(ds), sorted(xr_dates(ds)))
            with zonal_mean.open_mfdataset(glob.glob(self.path("one", "*.nc"))) as alone:
                xr.testing.assert_identical(ds.load(), alone.load())
        for f in files:
            name = "TSDsurf_" + os.path.basename(f)
            with open(self.path("one", name), "rb") as a, open(self.path("packs", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        runs = logged_runs(log)
        self.assertGreaterEqual(len(runs), 3, "fewer packs than runs at a time")
        self.assertLess(len(runs), 12, "a run per file: the files were not packed")
        ran = [a for _, args in runs for a in args[args.index("--") + 1:]]
        self.assertEqual(sorted(ran), sorted(files))
        for _, args in runs:
            self.assertEqual(args[args.index("-j") + 1], "2")

    def test_a_failing_file_is_named_and_the_others_complete(self):
        files = self.many(4)
        bad = self.path("hist.bad.nc")
        with open(files[1], "rb") as f:
            cut = f.read()[:3000]
        with open(bad, "wb") as f:
            f.write(cut)
        given = files[:2] + [pathlib.Path(bad)] + files[2:] + [self.path("absent.nc")]
        with self.assertRaises(zonal_mean.ZonalMeanError) as caught:
            zonal_mean.compute(given, output_dir=self.path("new", "out"), jobs=2)  # made
        error = caught.exception
        message = str(error).splitlines()
        self.assertEqual(message[0], "2 of 6 files failed (the results of the others are in .dataset):")
        self.assertRegex(message[1], r"^  .*hist\.bad\.nc: The input file .* is cut short")
        self.assertRegex(message[2], r"^  .*absent\.nc: .*does not exist")
        self.assertEqual(list(error.failed), [pathlib.Path(bad), self.path("absent.nc")])
        self.assertEqual(error.dataset.sizes["time"], 4)
        self.assertEqual(sorted(os.listdir(self.path("new", "out"))),
                         sorted("TSDsurf_" + os.path.basename(f) for f in files))

    def test_a_file_that_kills_the_program_takes_no_other_with_it(self):
        files = self.many(4)
        crash = self.path("crash.nc")
        shutil.copy(files[0], crash)
        given = files[:2] + [crash] + files[2:]
        # The stand-in runs the real program on the files before crash.nc, then dies on it: of a
        # crash, after which the files left run again, or of a request to stop, after which not.
        for name, again in (("SEGV", True), ("KILL", True), ("TERM", False), ("INT", False)):
            with self.subTest(signal=name):
                for f in glob.glob(self.path("TSDsurf_*")):
                    os.remove(f)
                log = self.use_wrapper(
                    'args=("$@"); for i in "${!args[@]}"; do\n'
                    '  if [[ ${args[$i]} == */crash.nc ]]; then\n'
                    '    ' + PROGRAM + ' "${args[@]:0:$i}" || true; kill -' + name + ' $$\n'
                    '  fi\n'
                    'done')
                if os.path.exists(log):
                    os.remove(log)
                with self.assertRaises(zonal_mean.ZonalMeanError) as caught:
                    zonal_mean.compute(given, output_dir=self.dir, jobs=1)
                failed = caught.exception.failed
                self.assertEqual(failed[crash], "the program was ended by SIG%s while on this file" % name)
                runs = logged_runs(log)
                if again:
                    self.assertEqual(list(failed), [crash])
                    self.assertEqual(caught.exception.dataset.sizes["time"], 4)
                    self.assertEqual(len(runs), 2, "the files after the crash run again, once")
                    self.assertNotIn(crash, runs[1][1])
                else:
                    after = [f for f in given[given.index(crash) + 1:]]
                    self.assertEqual(sorted(failed), sorted([crash] + after))
                    for f in after:
                        self.assertEqual(failed[f], "not run: the run was stopped by SIG" + name)
                    self.assertEqual(len(runs), 1, "a run stopped on request was started again")
                    self.assertEqual(caught.exception.dataset.sizes["time"],
                                     len(given) - 1 - len(after))

    def test_two_files_of_one_output_name_are_refused_before_any_run(self):
        os.mkdir(self.path("a"))
        os.mkdir(self.path("b"))
        first, second = self.path("a", "h.nc"), self.path("b", "h.nc")
        for path in (first, second):
            make_history(path, "days since 1850-01-01", "noleap", [15.5])
        for given, message in (([first, second], "would both write TSDsurf_h.nc"),
                               ([first, first], "is given twice")):
            with self.subTest(message), self.assertRaisesRegex(ValueError, message):
                zonal_mean.compute(given, output_dir=self.dir)
        self.assertFalse(glob.glob(self.path("TSDsurf_*")))

    @unittest.skipIf(HAS_CF, "the program has --cf: CfLayout runs it")
    def test_cf_refused_by_a_program_without_it(self):
        hist = self.path("h.nc")
        make_history(hist, "days since 1850-01-01", "noleap", [15.5])
        with self.assertRaisesRegex(zonal_mean.ZonalMeanError, r"refused the command line: .*--cf"):
            zonal_mean.compute(hist, output_dir=self.dir, cf=True)
        self.assertFalse(glob.glob(self.path("TSDsurf_*")))


if __name__ == "__main__":
    unittest.main()
