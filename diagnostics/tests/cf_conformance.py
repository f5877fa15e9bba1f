#!/usr/bin/python3
"""The --cf layout against the CF rules it follows and against the legacy layout, for every grid
kind: 60 levels with the grid in the file (classic, with seconds since 1850 and time bounds, and
netCDF-4, with a string calendar), 288, 320 and 384 rows with their grid files, a 288-row input
without TEMP and a 384-row one whose time has no units.

    cf_conformance.py --generator MAKE_SAMPLE_HISTORY --program PROGRAM [unittest options]

Each sample is run in both layouts, and
- every value of the CF file is the legacy file's, bit for bit (temp[t, basin, k, j] is
  {g,a,i,p}temp[t, k, j], band_area the legacy area variables, lev, time);
- every units attribute parses with the udunits2 library and converts to the canonical units of
  its standard name (a table below); the coordinates, bounds, regions and cell measures are as CF
  defines them; the time is the input's, values, units and calendar, with its bounds;
- xarray opens both layouts with no option and CDO reads them without a warning: the axes, the
  dates (seconds since 1850 in double, exact to the second), the band centres and the regions.

Needs Debian's python3-netcdf4, python3-xarray, libudunits2-dev (the library, loaded with
ctypes) and cdo; the package zonal_mean on PYTHONPATH."""

import argparse
import contextlib
import ctypes
import ctypes.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

import cftime
import netCDF4
import numpy as np
import xarray as xr

GENERATOR = PROGRAM = None

REGIONS = ["global_ocean", "atlantic_ocean", "indian_ocean", "pacific_ocean"]
LETTERS = ["g", "a", "i", "p"]
MISSING = np.float32(1.0e30)

# The results of the CF layout: their legacy names (basin letter first), whether they have levels,
# and their standard name (None: none fits, and none may be given).
RESULTS = {
    "temp": ("{b}temp", True, "sea_water_potential_temperature"),
    "salt": ("{b}salt", True, "sea_water_salinity"),
    "dens": ("{b}dens", True, None),
    "shf": ("{b}sht", False, "surface_downward_heat_flux_in_sea_water"),
    "sfwf": ("{b}sfwf", False, None),
    "ssh": ("{b}ssh", False, "sea_surface_height_above_geoid"),
}

# The canonical units of each standard name the layout uses (CF standard name table): a unit given
# with the name must convert to these. "time" takes a reference time ("<unit> since <date>").
CANONICAL_UNITS = {
    "sea_water_potential_temperature": "K",
    "sea_water_salinity": "1e-3",
    "surface_downward_heat_flux_in_sea_water": "W m-2",
    "sea_surface_height_above_geoid": "m",
    "cell_area": "m2",
    "latitude": "degrees_north",
    "depth": "m",
    "time": "s since 1970-01-01 00:00:00",
    "region": None,  # names, no units
}

# Seconds since 1850 that a float time axis cannot hold to the second: 2000-01-01 00:00:01 and
# 2000-01-31 00:00:59, with bounds that are not whole seconds either.
SECONDS = [4733510401.0, 4736102459.0]
SECONDS_DATES = ["2000-01-01 00:00:01", "2000-01-31 00:00:59"]
SECONDS_BOUNDS = [[4732214400.5, 4734806400.25], [4734806400.25, 4737398400.75]]


def sample_60_seconds(nc):
    """Seconds since 1850 in double, the standard calendar, time bounds."""
    t = nc["time"]
    t.units = "seconds since 1850-01-01 00:00:00"
    t.calendar = "standard"
    t[:] = np.array(SECONDS)
    nc.createDimension("d2", 2)
    b = nc.createVariable("time_bound", "f8", ("time", "d2"))
    b[:] = np.array(SECONDS_BOUNDS)
    t.bounds = "time_bound"


def sample_no_time_units(nc):
    """A time axis with neither units nor calendar: the model's days from year 0, in noleap."""
    for att in ("units", "calendar"):
        nc["time"].delncattr(att)


def sample_string_calendar(nc):
    """The calendar as a netCDF-4 string attribute (NC_STRING), a year-1 epoch."""
    t = nc["time"]
    t.delncattr("calendar")
    t.setncattr_string("calendar", "noleap")
    t.units = "days since 0001-01-01 00:00:00"


# name: (generator arguments, change of the generated input, grid file)
CASES = {
    "60lev": (["--kind", "60", "--nlon", "36", "--nlat", "60", "--records", "2", "--seed", "1"],
              sample_60_seconds, None),
    "60lev-netcdf4": (["--kind", "60", "--nlon", "36", "--nlat", "60", "--records", "2", "--seed", "5",
                       "--format", "netcdf4"], sample_string_calendar, None),
    "288rows": (["--kind", "288", "--nlon", "32", "--km", "6", "--records", "2", "--seed", "2"], None,
                "oqa1_grid.nc"),
    "320rows": (["--kind", "320", "--nlon", "32", "--km", "6", "--records", "2", "--seed", "3"], None,
                "oqa2_grid.nc"),
    "384rows": (["--kind", "384", "--nlon", "32", "--km", "6", "--records", "3", "--seed", "4"], None,
                "velk2_ocn.nc"),
    # Density computed from what is not there: missing in both layouts alike.
    "288rows-no-TEMP": (["--kind", "288", "--nlon", "32", "--km", "4", "--records", "1", "--seed", "6",
                         "--omit", "temp"], None, "oqa1_grid.nc"),
    "384rows-no-time-units": (["--kind", "384", "--nlon", "32", "--km", "4", "--records", "2", "--seed", "7"],
                              sample_no_time_units, "velk2_ocn.nc"),
}

# What a time axis without units counts: the model's days from year 0, in its 365-day year.
DEFAULT_TIME = ("days since 0000-01-01", "noleap")


def time_axis(nc):
    """The units and calendar an input's time axis stands for (None: the calendar is not named)."""
    t = nc["time"]
    if "units" not in t.ncattrs():
        return DEFAULT_TIME[0], getattr(t, "calendar", DEFAULT_TIME[1])
    return t.units, getattr(t, "calendar", None)


def input_dates(path):
    """The dates of an input's records, read with cftime."""
    with netCDF4.Dataset(path) as nc:
        units, calendar = time_axis(nc)
        dates = cftime.num2date(nc["time"][:], units, calendar or "standard")
    return [d.strftime("%Y-%m-%d %H:%M:%S") for d in dates]


class Udunits:
    """The udunits2 C library through ctypes: parses unit strings against its default database."""

    UT_ASCII = 0

    def __init__(self):
        name = ctypes.util.find_library("udunits2") or "libudunits2.so"
        lib = ctypes.CDLL(name)
        lib.ut_read_xml.restype = ctypes.c_void_p
        lib.ut_read_xml.argtypes = [ctypes.c_char_p]
        lib.ut_parse.restype = ctypes.c_void_p
        lib.ut_parse.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.ut_are_convertible.restype = ctypes.c_int
        lib.ut_are_convertible.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        lib.ut_free.argtypes = [ctypes.c_void_p]
        lib.ut_set_error_message_handler.restype = ctypes.c_void_p
        lib.ut_set_error_message_handler.argtypes = [ctypes.c_void_p]
        # The library's own messages (about its database, about a string it cannot parse) are
        # silenced: a failed parse is the test's to report.
        lib.ut_set_error_message_handler(ctypes.cast(lib.ut_ignore, ctypes.c_void_p))
        self.lib = lib
        self.system = lib.ut_read_xml(None)
        if not self.system:
            raise RuntimeError("udunits2 could not read its unit database")
        self.units = {}

    def parse(self, text):
        """The unit, or None when udunits2 does not parse the string."""
        if text not in self.units:
            unit = self.lib.ut_parse(self.system, text.encode("utf-8"), self.UT_ASCII)
            self.units[text] = unit or None
        return self.units[text]

    def convertible(self, a, b):
        ua, ub = self.parse(a), self.parse(b)
        return bool(ua and ub and self.lib.ut_are_convertible(ua, ub))


UDUNITS = None


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def text_of(chars):
    """A char array's row as text, trailing NULs removed."""
    return b"".join(np.asarray(chars).tobytes().split(b"\0")[:1]).decode()


def bits(array):
    """The bytes of a float array as unsigned integers of its width, for bit-for-bit comparisons."""
    a = np.ascontiguousarray(array)
    return a.view({4: np.uint32, 8: np.uint64}[a.dtype.itemsize])


class Sample:
    """A generated input of one case and the program's two outputs of it."""

    def __init__(self, work, case):
        args, change, grid = CASES[case]
        self.case, self.grid = case, grid
        self.dir = os.path.join(work, case)
        os.mkdir(self.dir)
        subprocess.run([GENERATOR, "-q", "-d", self.dir, "-o", "h.nc"] + args, check=True)
        self.input = os.path.join(self.dir, "h.nc")
        if change is not None:
            with netCDF4.Dataset(self.input, "a") as nc:
                change(nc)
        os.mkdir(os.path.join(self.dir, "cf"))
        legacy = run([PROGRAM, "-q", "h.nc"], cwd=self.dir)
        cf = run([PROGRAM, "-q", "--cf", "-o", "cf", "h.nc"], cwd=self.dir)
        for what, r in (("legacy", legacy), ("--cf", cf)):
            if r.returncode != 0:
                raise RuntimeError(f"{case}: the {what} run failed:\n{r.stdout}{r.stderr}")
        self.legacy = os.path.join(self.dir, "TSDsurf_h.nc")
        self.cf = os.path.join(self.dir, "cf", "TSDsurf_h.nc")


SAMPLES = {}
WORK = None


def setUpModule():
    global WORK, UDUNITS
    UDUNITS = Udunits()
    WORK = tempfile.mkdtemp(prefix="zm-cf-")
    for case in CASES:
        SAMPLES[case] = Sample(WORK, case)


def tearDownModule():
    shutil.rmtree(WORK, True)


@contextlib.contextmanager
def opened(s):
    """The CF, legacy and input datasets of a sample: raw values, no masking."""
    with netCDF4.Dataset(s.cf) as cf, netCDF4.Dataset(s.legacy) as old, netCDF4.Dataset(s.input) as inp:
        for nc in (cf, old, inp):
            nc.set_auto_maskandscale(False)
        yield cf, old, inp


class SameValues(unittest.TestCase):
    """Only the arrangement differs: every CF value is the legacy file's, bit for bit."""

    def test_results_band_areas_and_axes(self):
        for s in SAMPLES.values():
            with self.subTest(case=s.case), opened(s) as (cf, old, _):
                ntime, nlev = len(old.dimensions["time"]), len(old.dimensions["lev"])
                self.assertEqual([d for d in cf["sector"].dimensions], ["basin", "strlen"])
                seen_missing = seen_value = False
                for name, (legacy, level, _) in RESULTS.items():
                    var = cf[name]
                    dims = ("time", "basin", "lev", "lat") if level else ("time", "basin", "lat")
                    self.assertEqual(var.dimensions, dims, name)
                    self.assertEqual(var.dtype, np.float32, name)
                    values = var[:]
                    self.assertEqual(values.shape, (ntime, 4, nlev, 360) if level else (ntime, 4, 360), name)
                    for x, b in enumerate(LETTERS):
                        want = old[legacy.format(b=b)][:]
                        np.testing.assert_array_equal(bits(values[:, x]), bits(want), f"{name} {REGIONS[x]}")
                    seen_missing |= bool((values == MISSING).any())
                    seen_value |= bool((values != MISSING).any())
                self.assertTrue(seen_missing and seen_value, "the results hold no missing band or no value")
                area = cf["band_area"]
                self.assertEqual(area.dimensions, ("basin", "lat"))
                for x, b in enumerate(LETTERS):
                    for t in range(ntime):  # the legacy file repeats the areas in every record
                        np.testing.assert_array_equal(bits(area[x]), bits(old["area" + b][t]), REGIONS[x])
                self.assertTrue((area[:] > 0).any() and (area[:] == 0).any())
                # Depths and times: the legacy values, in double.
                self.assertEqual(cf["lev"].dtype, np.float64)
                np.testing.assert_array_equal(bits(cf["lev"][:]), bits(old["lev"][:].astype(np.float64)))
                self.assertEqual(cf["time"].dtype, np.float64)
                np.testing.assert_array_equal(bits(cf["time"][:]), bits(old["time"][:].astype(np.float64)))
                # The legacy labels are the bands' northern edges.
                np.testing.assert_array_equal(bits(cf["lat_bnds"][:, 1]), bits(old["lat"][:].astype(np.float64)))

    def test_absent_field_is_missing_alike(self):
        s = SAMPLES["288rows-no-TEMP"]
        with netCDF4.Dataset(s.cf) as cf:
            cf.set_auto_maskandscale(False)
            for name in ("temp", "dens"):  # density comes from the temperature on 288 rows
                self.assertTrue((cf[name][:] == MISSING).all(), name)
            self.assertTrue((cf["salt"][:] != MISSING).any())


class Units(unittest.TestCase):
    def test_every_units_parses_and_fits_its_standard_name(self):
        for s in SAMPLES.values():
            with self.subTest(case=s.case), opened(s) as (cf, _, _):
                for name, var in cf.variables.items():
                    attrs = var.ncattrs()
                    standard = var.getncattr("standard_name") if "standard_name" in attrs else None
                    if standard is not None:
                        self.assertIn(standard, CANONICAL_UNITS, f"{name}: a standard name the table does not know")
                    if "units" not in attrs:
                        self.assertIsNone(CANONICAL_UNITS.get(standard), f"{name} has no units")
                        continue
                    units = var.getncattr("units")
                    self.assertIsNotNone(UDUNITS.parse(units), f"{name}: udunits2 does not parse {units!r}")
                    if standard is None:
                        continue
                    canonical = CANONICAL_UNITS[standard]
                    self.assertIsNotNone(canonical, f"{name}: units for {standard}")
                    self.assertTrue(UDUNITS.convertible(units, canonical),
                                    f"{name}: {units!r} does not convert to {canonical!r} ({standard})")
                    if standard == "time":
                        self.assertRegex(units, r"^\s*\w+\s+since\s+\S", name)
                for name, (_, _, standard) in RESULTS.items():
                    self.assertEqual(getattr(cf[name], "standard_name", None), standard, name)

    def test_units_are_those_of_the_legacy_file(self):
        # The same numbers: each CF unit converts to the legacy one's meaning with factor 1.
        legacy_as_udunits = {"degree C": "degC", "w/m^2": "W m-2", "mm/day": "mm day-1", "cm^2": "cm2",
                             "g/kg": "g kg-1", "kg/m^3": "kg m-3"}
        for s in SAMPLES.values():
            with self.subTest(case=s.case), opened(s) as (cf, old, _):
                pairs = [(n, legacy.format(b="g")) for n, (legacy, _, _) in RESULTS.items()]
                pairs += [("band_area", "areag"), ("lev", "lev")]
                for name, legacy in pairs:
                    want = legacy_as_udunits.get(old[legacy].units, old[legacy].units)
                    got = cf[name].units
                    self.assertTrue(UDUNITS.convertible(got, want), f"{name}: {got!r} against the legacy {want!r}")
                    self.assertTrue(self.factor_one(got, want), f"{name}: {got!r} is not {want!r}")

    def factor_one(self, a, b):
        lib = UDUNITS.lib
        lib.ut_get_converter.restype = ctypes.c_void_p
        lib.ut_get_converter.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        lib.cv_convert_double.restype = ctypes.c_double
        lib.cv_convert_double.argtypes = [ctypes.c_void_p, ctypes.c_double]
        lib.cv_free.argtypes = [ctypes.c_void_p]
        conv = lib.ut_get_converter(UDUNITS.parse(a), UDUNITS.parse(b))
        try:
            return all(lib.cv_convert_double(conv, v) == v for v in (1.0, 7.5))
        finally:
            lib.cv_free(conv)


class Coordinates(unittest.TestCase):
    def test_latitude_bands_and_their_bounds(self):
        for s in SAMPLES.values():
            with self.subTest(case=s.case), opened(s) as (cf, _, _):
                lat, bnds = cf["lat"], cf["lat_bnds"]
                self.assertEqual(lat.dtype, np.float64)
                self.assertEqual((lat.units, lat.axis, lat.standard_name), ("degrees_north", "Y", "latitude"))
                self.assertIn(lat.bounds, cf.variables)
                self.assertEqual(lat.bounds, "lat_bnds")
                self.assertEqual(bnds.dimensions, ("lat", "bnds"))
                self.assertEqual(len(cf.dimensions["bnds"]), 2)
                south, north, centre = bnds[:, 0], bnds[:, 1], lat[:]
                np.testing.assert_array_equal(north[:-1], south[1:])  # contiguous
                self.assertTrue(((south < centre) & (centre < north)).all(), "a centre outside its band")
                np.testing.assert_array_equal(centre, (south + north) / 2)
                self.assertEqual(south[0], -90.0)
                self.assertTrue(north[-1] <= 90.0)
                np.testing.assert_array_equal(north - south, np.r_[north[0] + 90.0, np.full(359, 0.5)])

    def test_depth(self):
        for s in SAMPLES.values():
            with self.subTest(case=s.case), opened(s) as (cf, _, _):
                lev = cf["lev"]
                self.assertEqual((lev.positive, lev.axis, lev.standard_name, lev.units), ("down", "Z", "depth", "m"))
                self.assertTrue((np.diff(lev[:]) > 0).all())

    def test_time_is_the_inputs(self):
        for s in SAMPLES.values():
            with self.subTest(case=s.case), opened(s) as (cf, _, inp):
                t, it = cf["time"], inp["time"]
                self.assertTrue(cf.dimensions["time"].isunlimited())
                self.assertEqual((t.axis, t.standard_name, t.dtype), ("T", "time", np.float64))
                np.testing.assert_array_equal(bits(t[:]), bits(it[:].astype(np.float64)))
                self.assertEqual((t.units, getattr(t, "calendar", None)), time_axis(inp))
                if "bounds" in it.ncattrs():
                    self.assertIn(t.bounds, cf.variables)
                    tb = cf[t.bounds]
                    self.assertEqual(t.bounds, "time_bnds")
                    self.assertEqual(tb.dimensions, ("time", "bnds"))
                    self.assertEqual(tb.dtype, np.float64)
                    np.testing.assert_array_equal(bits(tb[:]), bits(inp[it.bounds][:]))
                else:
                    self.assertNotIn("bounds", t.ncattrs())
                    self.assertNotIn("time_bnds", cf.variables)
        with netCDF4.Dataset(SAMPLES["60lev"].cf) as cf:
            self.assertIn("time_bnds", cf.variables, "no case has time bounds")

    def test_regions_coordinates_and_cell_measures(self):
        for s in SAMPLES.values():
            with self.subTest(case=s.case), opened(s) as (cf, _, _):
                sector = cf["sector"]
                self.assertEqual(sector.dtype, np.dtype("S1"))
                self.assertEqual(sector.standard_name, "region")
                self.assertEqual([text_of(row) for row in sector[:]], REGIONS)
                for name in RESULTS:
                    var = cf[name]
                    self.assertEqual(var.coordinates, "sector", name)
                    self.assertEqual(var.cell_measures, "area: band_area", name)
                    self.assertIn(var.cell_measures.split(": ")[1], cf.variables)
                    self.assertRegex(var.cell_methods, r"^longitude: mean where sea\b", name)
                    self.assertTrue(var.long_name, name)
                    if RESULTS[name][2] is None:  # what it is, in words, where no standard name fits
                        self.assertTrue(var.comment, name)
                # The cell measure is a sum: no mean, no measure of its own. (Nor coordinates: CDO
                # finds a cell measure with coordinates an "inconsistent variable definition".)
                area = cf["band_area"]
                self.assertNotIn("mean", getattr(area, "cell_methods", ""))
                self.assertNotIn("cell_measures", area.ncattrs())
                self.assertEqual(area.standard_name, "cell_area")
                for name in list(RESULTS) + ["band_area"]:
                    for att in ("_FillValue", "missing_value"):
                        value = cf[name].getncattr(att)
                        self.assertEqual(np.asarray(value).dtype, np.float32, f"{name}:{att}")
                        self.assertEqual(value, MISSING, f"{name}:{att}")

    def test_global_attributes(self):
        version = run([PROGRAM, "--version"]).stdout.split()[-1]
        for s in SAMPLES.values():
            with self.subTest(case=s.case), opened(s) as (cf, _, _):
                self.assertEqual(cf.Conventions, "CF-1.11")
                self.assertEqual(cf.title, "zonal mean fields from h.nc")
                self.assertIn(os.path.basename(PROGRAM), cf.source)
                self.assertIn(version, cf.source)
                command = r"\S*" + re.escape(os.path.basename(PROGRAM)) + " .*--cf"
                self.assertRegex(cf.history, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ: " + command)
                self.assertEqual(os.path.basename(cf.input_file), "h.nc")
                self.assertEqual(os.path.basename(cf.grid_file), s.grid or "h.nc")


def xr_dates(ds):
    """The dates of the records to the nearest second: xarray decodes float seconds through a
    floating-point product that misses by some hundred nanoseconds (test_seconds_since_1850_in_double)."""
    time = ds["time"]
    if time.dtype.kind == "M":
        time = time.dt.round("s")  # cftime dates are decoded exactly
    return list(time.dt.strftime("%Y-%m-%d %H:%M:%S").values)


class Xarray(unittest.TestCase):
    def open(self, path):
        """xarray.open_dataset with no option, which must not warn."""
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            ds = xr.open_dataset(path)
        self.addCleanup(ds.close)
        self.assertEqual([str(w.message) for w in caught], [], path)
        return ds

    def test_both_layouts_open_with_their_axes_and_dates(self):
        import zonal_mean

        for case, s in SAMPLES.items():
            with self.subTest(case=case):
                cf = self.open(s.cf)
                dates = input_dates(s.input)
                self.assertEqual(xr_dates(cf), dates)
                with netCDF4.Dataset(s.input) as nc:
                    units_given = "units" in nc["time"].ncattrs()
                if units_given:
                    old = self.open(s.legacy)
                else:
                    # The legacy layout labels such an axis "days since 0000-01-01" with no calendar,
                    # which plain xarray refuses (year 0 is not in the standard calendar); the
                    # package reads it in the model's calendar.
                    with self.assertRaises(ValueError):
                        xr.open_dataset(s.legacy)
                    old = zonal_mean.open_dataset(s.legacy)
                    self.addCleanup(old.close)
                self.assertEqual(xr_dates(old), dates)
                for ds in (cf, old):
                    self.assertTrue({"time", "lat", "lev"} <= set(ds.indexes))
                self.assertEqual(cf["lat"].attrs["bounds"], "lat_bnds")
                self.assertEqual(cf["lat_bnds"].dims, ("lat", "bnds"))
                self.assertEqual(cf["temp"].dims, ("time", "basin", "lev", "lat"))
                self.assertIn("sector", cf.coords)
                self.assertEqual([v.decode() for v in cf["sector"].values], REGIONS)
                # A basin by its region name, with plain xarray.
                atlantic = cf.where(cf["sector"] == b"atlantic_ocean", drop=True)
                self.assertEqual(atlantic.sizes["basin"], 1)
                np.testing.assert_array_equal(atlantic["temp"].values[:, 0], old["atemp"].values)
                np.testing.assert_array_equal(cf["band_area"].values[1], old["areaa"].values[0])

    def test_seconds_since_1850_in_double(self):
        s = SAMPLES["60lev"]
        cf = self.open(s.cf)
        # xarray turns float seconds into nanoseconds through a floating-point product, which misses
        # by a few hundred nanoseconds; the file itself holds the exact second.
        got = cf["time"].values
        want = np.array(["2000-01-01T00:00:01", "2000-01-31T00:00:59"], dtype="datetime64[ns]")
        self.assertTrue((np.abs(got - want) < np.timedelta64(1, "us")).all(), got)
        with netCDF4.Dataset(s.cf) as nc:
            dates = cftime.num2date(nc["time"][:], nc["time"].units, nc["time"].calendar)
            self.assertEqual([d.strftime("%Y-%m-%d %H:%M:%S") for d in dates], SECONDS_DATES)
            self.assertEqual([d.microsecond for d in dates], [0, 0])
        epoch = np.datetime64("1850-01-01T00:00:00", "ns")
        want = epoch + (np.array(SECONDS_BOUNDS) * 1e6).astype("int64").astype("timedelta64[us]")
        self.assertTrue((np.abs(cf["time_bnds"].values - want) < np.timedelta64(1, "us")).all())

    def test_basins_by_name_with_the_package(self):
        import zonal_mean

        for case, s in SAMPLES.items():
            with self.subTest(case=case), zonal_mean.open_dataset(s.cf) as cf, \
                    zonal_mean.open_dataset(s.legacy) as old:
                self.assertEqual(list(cf.indexes["basin"]), REGIONS)
                for region, b in zip(REGIONS, LETTERS):
                    np.testing.assert_array_equal(cf.sel(basin=region)["ssh"].values, old[b + "ssh"].values)
                if case == "60lev":
                    self.assertEqual(xr_dates(cf), SECONDS_DATES)


class Cdo(unittest.TestCase):
    def cdo(self, *args):
        """CDO's answer, which must come with nothing on standard error."""
        r = run(["cdo", "-s"] + list(args))
        self.assertEqual(r.returncode, 0, f"cdo {' '.join(args)}: {r.stderr}")
        self.assertEqual(r.stderr, "", f"cdo {' '.join(args)} warns")
        return r.stdout

    def griddes(self, path):
        """The first grid: its keys and their values (the continuation lines joined)."""
        grid, key = {}, None
        for line in self.cdo("griddes", path).splitlines():
            m = re.match(r"^(\w+)\s*=\s*(.*)$", line)
            if m:
                key = m.group(1)
                grid[key] = m.group(2)
            elif line.startswith(" ") and key:
                grid[key] += " " + line.strip()
            elif line.startswith("# gridID 2"):
                break
        return grid

    def test_cf_layout(self):
        # The regions' character coordinate is the X axis of CDO's grid ("characterXY"), the band
        # centres its Y axis. (CDO 2.1 keeps neither the lat bounds nor the cell measure on such a
        # grid; without the coordinate it reads both, but warns of the character variable and
        # loses the regions.)
        for case, s in SAMPLES.items():
            with self.subTest(case=case):
                self.assertEqual(self.cdo("showname", s.cf).split(), list(RESULTS))
                dates = input_dates(s.input)
                self.assertEqual(self.cdo("showdate", s.cf).split(), [d.split()[0] for d in dates])
                self.assertEqual(self.cdo("showtime", s.cf).split(), [d.split()[1] for d in dates])
                grid = self.griddes(s.cf)
                self.assertEqual(grid["yname"], "lat")
                self.assertEqual(grid["yunits"], '"degrees_north"')
                with netCDF4.Dataset(s.cf) as nc:
                    centres = nc["lat"][:]
                np.testing.assert_array_equal(np.array(grid["yvals"].split(), dtype=float), centres)
                self.assertEqual(re.findall(r'"([^"]*)"', grid["xcvals"]), REGIONS)
                self.assertIn("lat : -89.875 to 89.5 degrees_north", " ".join(self.cdo("sinfon", s.cf).split()))
        s = SAMPLES["60lev"]
        self.assertEqual(self.cdo("showdate", s.cf).split(), [d.split()[0] for d in SECONDS_DATES])
        self.assertEqual(self.cdo("showtime", s.cf).split(), [d.split()[1] for d in SECONDS_DATES])

    def test_legacy_layout(self):
        for case, s in SAMPLES.items():
            with self.subTest(case=case):
                names = self.cdo("showname", s.legacy).split()
                self.assertEqual(len(names), 28)
                if case != "384rows-no-time-units":  # a year-0 axis with no calendar: CDO's own reading
                    self.assertEqual(self.cdo("showdate", s.legacy).split(),
                                     [d.split()[0] for d in input_dates(s.input)])
                grid = self.griddes(s.legacy)
                self.assertEqual(grid["yname"], "lat")
                self.assertEqual((grid["ysize"], grid["yfirst"], grid["yinc"]), ("360", "-89.75", "0.5"))
                with netCDF4.Dataset(s.legacy) as nc:
                    levels = len(nc.dimensions["lev"])
                shown = " ".join(self.cdo("sinfon", s.legacy).split())
                self.assertIn(f": levels={levels} lev : ", shown)
                self.assertIn("lat : -89.75 to 89.75 by 0.5 degrees_north", shown)


def programs(description):
    """The generator's and the program's paths from the command line, and the arguments left for unittest."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--program", required=True)
    opts, rest = parser.parse_known_args()
    return os.path.abspath(opts.generator), os.path.abspath(opts.program), [sys.argv[0]] + rest


def main():
    global GENERATOR, PROGRAM
    GENERATOR, PROGRAM, argv = programs(__doc__)
    unittest.main(argv=argv)


if __name__ == "__main__":
    main()
