#!/usr/bin/python3
"""The CF layout's regions, band widths, counts and transports, end to end, against computations of
this test's own from the input, the grid and the regions file:

- the regions file --write-regions writes, given back with --regions, reproduces the built-in
  results bit for bit in every band that no fill touches (the filled bands found here from the
  cells' latitudes), with any number of workers;
- regions of the user's (overlapping, not basins, in another order) on band widths of 0.25, 1 and 2
  degrees and on the legacy axis: the bands tile -90 to 90 exactly, the counts are exact, the means
  agree with sums in double of the cells' values times their areas;
- the integrals and implied transports agree with double sums of flux times area and their
  cumulative sum from the north, to 1e-6 of their largest magnitude, the fluxes read in their
  units (mm/day, or kg m-2 s-1 less QFLUX on 320 rows);
- what is refused, with one line: the options without --cf, a bad band width, a regions file of
  another grid, with values other than 0 and 1, or without regions; a flux in unknown units gives
  missing integrals and one line;
- the new layouts follow the CF rules the --cf layout follows (cf_conformance.py): units that
  udunits2 parses and converts to the canonical units of their standard names, bounds, regions,
  ancillary variables; xarray opens them and CDO reads them without a warning.

    regions_and_transports.py --generator MAKE_SAMPLE_HISTORY --program PROGRAM [unittest options]

Needs Debian's python3-netcdf4, python3-xarray, libudunits2 and cdo."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

import netCDF4
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cf_conformance as cfc  # noqa: E402  (its helpers: udunits2, bits, text_of)

GENERATOR = PROGRAM = None
MISSING = np.float32(1.0e30)
BUILTIN = ["global_ocean", "atlantic_ocean", "indian_ocean", "pacific_ocean"]

# name: generator arguments, grid file (None: in the input), band width of the user's regions' run.
KINDS = {
    "60lev": (["--kind", "60", "--nlon", "40", "--nlat", "70", "--records", "2", "--seed", "11"], None, 0.25),
    # Deflated netCDF-4 in chunks of 20 levels: the levels are summed by threads that share chunks.
    "deflated": (["--kind", "60", "--nlon", "40", "--nlat", "70", "--records", "2", "--seed", "15", "--format",
                  "netcdf4"], None, 0.5),
    "288rows": (["--kind", "288", "--nlon", "24", "--km", "5", "--records", "1", "--seed", "12"], "oqa1_grid.nc", 1.0),
    "320rows": (["--kind", "320", "--nlon", "24", "--km", "5", "--records", "2", "--seed", "13"], "oqa2_grid.nc", 2.0),
    "384rows": (["--kind", "384", "--nlon", "24", "--km", "5", "--records", "1", "--seed", "14"], "velk2_ocn.nc", 0.5),
}


def run(args, cwd=None, env=None):
    return subprocess.run(args, capture_output=True, text=True, cwd=cwd, env=env)


def program(args, cwd, workers=1):
    """The program's run, which must succeed."""
    r = run([PROGRAM, "-q", *args], cwd=cwd, env=dict(os.environ, ZONAL_MEAN_WORKERS=str(workers)))
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(args)}: exit {r.returncode}: {r.stderr}")
    return r


def same_kind(a):
    """An array as compared bit for bit: floats by their bytes, anything else as it is."""
    return cfc.bits(a) if a.dtype.kind == "f" else np.asarray(a)


def values(path):
    """Every variable of a file, raw (no masking), and its attributes."""
    with netCDF4.Dataset(path) as nc:
        nc.set_auto_maskandscale(False)
        return {n: v[:] for n, v in nc.variables.items()}, {n: dict(v.__dict__) for n, v in nc.variables.items()}


def legacy_labels():
    """The legacy axis's labels, computed as the program computes them, in 32-bit floats."""
    b = np.arange(360, dtype=np.float32)
    return b * np.float32(0.5) + np.float32(-89.75)


def bands_of(lat, count):
    """Each cell's band (from 1; 0 for none): on the legacy axis (count 0) by the 32-bit labels, on a
    tiling of `count` bands by the exact edges (180 i - 90 count) / count, comparing lat * count,
    exact in double, with whole numbers."""
    lat = lat.astype(np.float32)
    if count == 0:
        i = np.searchsorted(legacy_labels(), lat, side="right")
        return np.where((i >= 1) & (i <= 359), i + 1, 0)
    v = lat.astype(np.float64) * count + 90.0 * count  # in [0, 180 count] on the globe
    q = np.floor(v / 180.0)
    q = np.where(180.0 * (q + 1) <= v, q + 1, q)
    q = np.where(180.0 * q > v, q - 1, q)
    band = np.minimum(q + 1, count)  # 90 belongs to the northernmost band
    return np.where((v >= 0) & (v <= 180.0 * count), band, 0).astype(np.int64)


def cell_areas(hte, htn):
    """CELL_AREA as the program forms it in 32-bit floats: western and southern neighbours cyclic."""
    hte, htn = hte.astype(np.float32), htn.astype(np.float32)
    dy2 = np.roll(hte, 1, axis=1) + hte
    dx2 = np.roll(htn, 1, axis=0) + htn
    return dy2 * (dx2 * np.float32(0.25))


def clean(a):
    """A field as the sums take it: missing values (beyond 1e10) are 0."""
    a = np.asarray(a, dtype=np.float64)
    return np.where(np.abs(a) > 1.0e10, 0.0, a)


class Sample:
    """A generated input of one kind, its grid and the regions file the program writes for it."""

    def __init__(self, work, kind):
        args, self.grid_name, self.width = KINDS[kind]
        self.kind, self.dir = kind, os.path.join(work, kind)
        os.mkdir(self.dir)
        subprocess.run([GENERATOR, "-q", "-d", self.dir, "-o", "h.nc"] + args, check=True)
        if "netcdf4" in args:
            stored = os.path.join(self.dir, "stored.nc")
            os.rename(os.path.join(self.dir, "h.nc"), stored)
            subprocess.run(["nccopy", "-d1", "-c", "time/1,z_t/20", stored, os.path.join(self.dir, "h.nc")], check=True)
        self.input = os.path.join(self.dir, "h.nc")
        program(["--write-regions", "regions.nc", "h.nc"], self.dir)
        self.regions = os.path.join(self.dir, "regions.nc")
        with netCDF4.Dataset(os.path.join(self.dir, self.grid_name or "h.nc")) as g:
            grid = {n.upper(): v for n, v in g.variables.items()}  # kmt or KMT, ...
            self.kmt = grid["KMT"][:].astype(np.int64)
            self.area = cell_areas(grid["HTE"][:], grid["HTN"][:])
        with netCDF4.Dataset(self.regions) as r:
            self.tlat = r["TLAT"][:].astype(np.float32)
            self.masks = {n: r[n][:].astype(bool) for n in BUILTIN}
        names = {"TEMP": ("TEMP", "temp"), "SSH": ("SSH", "ah1"), "SHF": ("SHF", "shf"), "SFWF": ("SFWF", "ssf"),
                 "QFLUX": ("QFLUX",)}
        with netCDF4.Dataset(self.input) as h:
            h.set_auto_maskandscale(False)
            found = {f: next((n for n in spellings if n in h.variables), None) for f, spellings in names.items()}
            self.fields = {f: h[n][:] for f, n in found.items() if n}
            self.units = {f: h[n].units for f, n in found.items() if n}
        self.km = self.kmt.max()
        # The runs: the default CF layout; the written regions with counts and transports, on one
        # worker and on three; the edited regions on this kind's band width.
        program(["--cf", "-o", self.out("cf"), "h.nc"], self.dir)
        for workers in (1, 3):
            program(["--cf", "--regions", "regions.nc", "--counts", "--transports", "-o", self.out(f"written-{workers}"),
                     "h.nc"], self.dir, workers)
        path, self.edited = self.edited_regions()
        width = [] if self.width == 0.5 else ["--band-width", str(self.width)]
        for d, workers in (("edited", 2), ("edited-1", 1)):
            program(["--cf", "--regions", path, *width, "--counts", "--transports", "-o", self.out(d), "h.nc"],
                    self.dir, workers)

    def out(self, name):
        d = os.path.join(self.dir, name)
        os.makedirs(d, exist_ok=True)
        return d

    def edited_regions(self):
        """The written regions edited as a user would: the Indo-Pacific (overlapping the Indian and
        Pacific basins), a region that is no basin (the ocean south of 35 S), a scatter of cells,
        the Atlantic north of the equator; the global ocean dropped, the order changed."""
        path = os.path.join(self.dir, "edited.nc")
        shutil.copy(self.regions, path)
        rng = np.random.default_rng(5)
        with netCDF4.Dataset(path, "a") as r:
            ocean = r["global_ocean"][:] == 1
            new = {
                "indian_pacific_ocean": (r["indian_ocean"][:] == 1) | (r["pacific_ocean"][:] == 1),
                "south_of_35s": ocean & (self.tlat < -35.0),
                "scatter": ocean & (rng.random(ocean.shape) < 0.3),
                "north_atlantic": (r["atlantic_ocean"][:] == 1) & (self.tlat >= 0.0),
            }
            for name, mask in new.items():
                v = r.createVariable(name, "i1", r["global_ocean"].dimensions)
                v.long_name = name.replace("_", " ")
                v[:] = mask.astype(np.int8)
            r.renameVariable("global_ocean", "dropped")
            r["dropped"].units = "degrees_north"  # a coordinate now, not a region
        masks = {n: m.astype(bool) for n, m in new.items()}
        masks["atlantic_ocean"] = self.masks["atlantic_ocean"]
        masks["indian_ocean"] = self.masks["indian_ocean"]
        masks["pacific_ocean"] = self.masks["pacific_ocean"]
        order = ["atlantic_ocean", "indian_ocean", "pacific_ocean"] + list(new)
        return path, [(n, masks[n]) for n in order]

    def filled_bands(self):
        """The bands a fill of the built-in results touches: sparse bands (ten grid points or
        fewer, land included, north of 75.5 S) and the three bands from -16.75 to -15.75."""
        lat = legacy_labels()
        points = np.bincount(bands_of(self.tlat, 0).ravel(), minlength=361)[1:]
        return np.where(((points <= 10) & (lat > -75.5)) | ((lat > -17.0) & (lat < -15.5)))[0]


SAMPLES = {}
WORK = None


def setUpModule():
    global WORK
    cfc.UDUNITS = cfc.Udunits()
    WORK = tempfile.mkdtemp(prefix="zm-regions-")
    for kind in KINDS:
        SAMPLES[kind] = Sample(WORK, kind)


def tearDownModule():
    shutil.rmtree(WORK, True)


RESULTS = ["temp", "salt", "dens", "shf", "sfwf", "ssh"]


class WrittenRegions(unittest.TestCase):
    def test_read_back_they_give_the_built_in_results_where_no_fill_touches(self):
        for s in SAMPLES.values():
            with self.subTest(kind=s.kind):
                outs = [values(os.path.join(s.dir, f"written-{w}", "TSDsurf_h.nc"))[0] for w in (1, 3)]
                builtin = values(os.path.join(s.dir, "cf", "TSDsurf_h.nc"))[0]
                regions, again = outs
                for name in regions:  # any number of workers: the same bits
                    if name != "time":
                        np.testing.assert_array_equal(same_kind(regions[name]), same_kind(again[name]), name)
                self.assertEqual([cfc.text_of(r) for r in regions["sector"]], BUILTIN)
                filled = s.filled_bands()
                self.assertGreater(len(filled), 0)
                lat = legacy_labels()
                for x, region in enumerate(BUILTIN):
                    keep = np.setdiff1d(np.arange(360), filled)
                    if s.kind == "288rows" and region == "indian_ocean":
                        # The Indian fill of 288-row grids: an Indian band north of 2 N without
                        # surface ocean repeats the band to its south in the built-in results.
                        empty = (regions["temp"][:, x, 0, :] == MISSING).any(axis=0) & (lat > 2.0)
                        self.assertTrue(empty.any())
                        keep = np.setdiff1d(keep, np.nonzero(empty)[0])
                    for name in RESULTS:
                        got, want = regions[name][:, x, ..., keep], builtin[name][:, x, ..., keep]
                        np.testing.assert_array_equal(cfc.bits(got), cfc.bits(want), f"{name}, {region}")
                    # In the filled bands the regions' own means: missing where they have no ocean.
                    no_ocean = regions["band_area"][x, filled] == 0
                    self.assertTrue((regions["ssh"][:, x, filled[no_ocean]] == MISSING).all())
                np.testing.assert_array_equal(cfc.bits(regions["band_area"]), cfc.bits(builtin["band_area"]))
                # The level areas' first level is the surface's band area; the counts' first level
                # the surface count.
                np.testing.assert_array_equal(cfc.bits(regions["band_area_lev"][:, 0]), cfc.bits(regions["band_area"]))
                np.testing.assert_array_equal(regions["count"][:, 0], regions["count_surface"])


class UserRegions(unittest.TestCase):
    """Edited regions on each kind's band width, against sums of this test's own."""

    @classmethod
    def setUpClass(cls):
        cls.runs = {s.kind: (s, s.edited, os.path.join(s.dir, "edited", "TSDsurf_h.nc")) for s in SAMPLES.values()}

    def test_any_number_of_workers_gives_the_same_bits(self):
        for s, _, out in self.runs.values():
            with self.subTest(kind=s.kind):
                two, one = values(out)[0], values(os.path.join(s.dir, "edited-1", "TSDsurf_h.nc"))[0]
                for name in two:
                    np.testing.assert_array_equal(same_kind(two[name]), same_kind(one[name]), name)

    def test_bands_tile_the_globe_exactly(self):
        for s, _, out in self.runs.values():
            with self.subTest(kind=s.kind), netCDF4.Dataset(out) as nc:
                lat, bnds = nc["lat"][:], nc["lat_bnds"][:]
                if s.width == 0.5:
                    np.testing.assert_array_equal(bnds[:, 1], legacy_labels().astype(np.float64))
                    continue
                n = round(180 / s.width)
                self.assertEqual(len(lat), n)
                i = np.arange(n + 1, dtype=np.float64)
                edges = (180.0 * i - 90.0 * n) / n
                np.testing.assert_array_equal(bnds[:, 0], edges[:-1])
                np.testing.assert_array_equal(bnds[:, 1], edges[1:])
                np.testing.assert_array_equal(lat, (edges[:-1] + edges[1:]) / 2)

    def test_names_counts_and_means_agree_with_sums_of_the_cells(self):
        for s, regions, out in self.runs.values():
            got, attrs = values(out)
            count = 0 if s.width == 0.5 else round(180 / s.width)
            nb = count or 360
            band = bands_of(s.tlat, count)
            self.assertEqual([cfc.text_of(r) for r in got["sector"]], [n for n, _ in regions])
            self.assertEqual(attrs["sector"].get("standard_name"), None)  # not every name is a standard one
            ntime = got["time"].shape[0]
            for x, (name, mask) in enumerate(regions):
                with self.subTest(kind=s.kind, region=name):
                    for k in range(1, s.km + 1):
                        wet = mask & (s.kmt >= k) & (band > 0)
                        want = np.bincount(band[wet], minlength=nb + 1)[1:]
                        np.testing.assert_array_equal(got["count"][x, k - 1], want, f"count at level {k}")
                        area = np.bincount(band[wet], weights=s.area[wet], minlength=nb + 1)[1:]
                        np.testing.assert_allclose(got["band_area_lev"][x, k - 1], area, rtol=1e-5)
                        for t in range(ntime):
                            temp = clean(s.fields["TEMP"][t, k - 1])
                            total = np.bincount(band[wet], weights=(temp * s.area)[wet], minlength=nb + 1)[1:]
                            self.means_agree(got["temp"][t, x, k - 1], total, area, f"temp, level {k}")
                    wet = mask & (s.kmt >= 1) & (band > 0)
                    area = np.bincount(band[wet], weights=s.area[wet], minlength=nb + 1)[1:]
                    for t in range(ntime):
                        for field, result in (("SSH", "ssh"), ("SHF", "shf")):
                            v = clean(s.fields[field][t])
                            total = np.bincount(band[wet], weights=(v * s.area)[wet], minlength=nb + 1)[1:]
                            self.means_agree(got[result][t, x], total, area, result)

    def means_agree(self, got, total, area, what):
        ocean = area > 0
        self.assertTrue((got[~ocean] == MISSING).all(), f"{what}: a band without ocean is not missing")
        want = total[ocean] / area[ocean]
        np.testing.assert_allclose(got[ocean], want, rtol=1e-5, atol=1e-5 * np.abs(want).max(), err_msg=what)

    def test_integrals_and_transports_agree_with_double_sums(self):
        for s, regions, out in self.runs.values():
            got, attrs = values(out)
            count = 0 if s.width == 0.5 else round(180 / s.width)
            nb = count or 360
            band = bands_of(s.tlat, count)
            # The freshwater flux in kg m-2 s-1: as it is, less QFLUX over the latent heat of fusion on
            # 320 rows; from mm/day elsewhere (a millimetre of fresh water over a square metre is a
            # kilogram).
            si = s.units["SFWF"] in ("kg/m^2/s",)
            self.assertEqual(si, s.kind == "320rows")
            for t in range(got["time"].shape[0]):
                heat = clean(s.fields["SHF"][t])
                water = clean(s.fields["SFWF"][t]) * (1.0 if si else 1.0 / 86400.0)
                if s.kind == "320rows":
                    water = water - clean(s.fields["QFLUX"][t]) / 334000.0
                for x, (name, mask) in enumerate(regions):
                    wet = mask & (s.kmt >= 1) & (band > 0)
                    for flux, variable, transport, unit in ((heat, "shf_integral", "heat_transport", 1e15),
                                                           (water, "sfwf_integral", "freshwater_transport", 1e9)):
                        with self.subTest(kind=s.kind, region=name, flux=variable, record=t):
                            integral = np.bincount(band[wet], weights=(flux * s.area.astype(np.float64) * 1e-4)[wet],
                                                   minlength=nb + 1)[1:]
                            implied = -np.cumsum(integral[::-1])[::-1] / unit
                            largest = np.abs(integral).max()
                            self.assertGreater(largest, 0)
                            np.testing.assert_allclose(got[variable][t, x], integral, rtol=0, atol=1e-6 * largest)
                            np.testing.assert_allclose(got[transport][t, x], implied, rtol=0,
                                                       atol=1e-6 * np.abs(implied).max())
                            # Across the region's northern end nothing flows.
                            north = np.nonzero(np.bincount(band[wet], minlength=nb + 1)[1:])[0].max()
                            self.assertTrue((got[transport][t, x, north + 1:] == 0).all())
            self.assertEqual(attrs["heat_transport"]["units"], "PW")
            self.assertEqual(attrs["freshwater_transport"]["units"], "1e9 kg s-1")


class Refusals(unittest.TestCase):
    def refused(self, args, status, words, cwd):
        r = run([PROGRAM, "-q", *args], cwd=cwd)
        self.assertEqual(r.returncode, status, r.stderr)
        lines = [line for line in r.stderr.splitlines() if line.strip()]
        self.assertTrue(any(words in line for line in lines), r.stderr)
        return r

    def test_what_is_refused_with_one_line(self):
        s = SAMPLES["320rows"]
        other = SAMPLES["384rows"].regions
        d = s.out("refused")
        # The options of the CF layout without it; a band width that does not divide 180.
        for options in (["--regions", "regions.nc"], ["--band-width", "1"], ["--counts"], ["--transports"]):
            self.refused([*options, "-o", d, "h.nc"], 2, "add --cf", s.dir)
        for width in ("0.7", "0.05", "12", "-1", "x"):
            self.refused(["--cf", "--band-width", width, "-o", d, "h.nc"], 2, "divides 180", s.dir)
        self.refused(["--write-regions", "r.nc", "h.nc", "h.nc"], 2, "name one FILE", s.dir)
        # Regions files: another grid's; this grid's sizes with other cells' centres; values other
        # than 0 and 1; no region at all.
        moved = os.path.join(d, "moved.nc")
        shutil.copy(s.regions, moved)
        with netCDF4.Dataset(moved, "a") as r:
            r["TLAT"][3, 4] = r["TLAT"][3, 4] + 2.0
        two = os.path.join(d, "two.nc")
        shutil.copy(s.regions, two)
        with netCDF4.Dataset(two, "a") as r:
            r["pacific_ocean"][5, 6] = 2
        none = os.path.join(d, "none.nc")
        with netCDF4.Dataset(s.regions) as r, netCDF4.Dataset(none, "w") as n:
            for dim in r.dimensions:
                n.createDimension(dim, len(r.dimensions[dim]))
            v = n.createVariable("TLAT", "f4", ("nlat", "nlon"))
            v.units = "degrees_north"
            v[:] = r["TLAT"][:]
        for regions, words in ((other, "is for another grid"), (moved, "its TLAT is"),
                               (two, 'region "pacific_ocean" of the regions file'), (none, "holds no region")):
            r = self.refused(["--cf", "--regions", regions, "-o", d, "h.nc"], 1, words, s.dir)
            self.assertEqual([x for x in os.listdir(d) if x.startswith(("TSDsurf", ".TSDsurf"))], [], "an output")
            if regions == two:
                self.assertIn("holds 2 at row 6, column 7", r.stderr)

    def test_the_records_lines(self):
        # The two lines of band 200 are the built-in Atlantic's on the legacy axis: with the
        # user's regions or another band width a record writes its first line alone.
        s = SAMPLES["320rows"]
        d = s.out("lines")
        for options, asf in (([], True), (["--counts", "--transports"], True), (["--regions", "regions.nc"], False),
                             (["--band-width", "1"], False)):
            with self.subTest(options=options):
                r = run([PROGRAM, "--cf", *options, "-o", d, "h.nc"], cwd=s.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                lines = r.stdout.splitlines()
                self.assertEqual(lines.count(" test case"), 2)
                self.assertEqual(sum(line.startswith(" asf(200)=") for line in lines), 4 if asf else 0)

    def test_a_flux_in_unknown_units_has_missing_integrals_and_one_line(self):
        s = SAMPLES["384rows"]
        d = s.out("units")
        shutil.copy(s.input, os.path.join(d, "h.nc"))
        shutil.copy(os.path.join(s.dir, s.grid_name), d)
        with netCDF4.Dataset(os.path.join(d, "h.nc"), "a") as h:
            h["SHF"].units = "erg/cm2/s"
        r = program(["--cf", "--transports", "h.nc"], d)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        self.assertIn('surface heat flux (shf or SHF) in "erg/cm2/s", which is not known here as W m-2', r.stderr)
        got = values(os.path.join(d, "TSDsurf_h.nc"))[0]
        self.assertTrue((got["shf_integral"] == MISSING).all() and (got["heat_transport"] == MISSING).all())
        self.assertTrue((got["sfwf_integral"] != MISSING).all())


# The canonical units of the standard names the new variables add (CF standard name table).
CANONICAL = dict(cfc.CANONICAL_UNITS, northward_ocean_heat_transport="W",
                 northward_ocean_freshwater_transport="kg s-1", number_of_observations="1")


class CfRules(unittest.TestCase):
    """The layouts with regions, band widths, counts and transports follow the CF rules."""

    def outputs(self):
        for s in SAMPLES.values():
            for d in ("written-1", "edited"):
                yield s, os.path.join(s.dir, d, "TSDsurf_h.nc")

    def test_units_standard_names_coordinates_and_ancillary_variables(self):
        for s, path in self.outputs():
            with self.subTest(file=path), netCDF4.Dataset(path) as nc:
                names = [cfc.text_of(r) for r in nc["sector"][:]]
                standard = all(n in BUILTIN for n in names)
                self.assertEqual(getattr(nc["sector"], "standard_name", None), "region" if standard else None)
                for name, var in nc.variables.items():
                    attrs = var.ncattrs()
                    if "units" in attrs:
                        self.assertIsNotNone(cfc.UDUNITS.parse(var.units), f"{name}: {var.units!r}")
                    if "standard_name" in attrs:
                        self.assertIn(var.standard_name, CANONICAL, name)
                        canonical = CANONICAL[var.standard_name]
                        if canonical is not None:
                            self.assertTrue(cfc.UDUNITS.convertible(var.units, canonical), f"{name}: {var.units}")
                    for att in ("coordinates", "ancillary_variables", "cell_measures", "bounds"):
                        for ref in getattr(var, att, "").replace("area:", "").split():
                            self.assertIn(ref, nc.variables, f"{name}:{att} names {ref}")
                    if att in attrs and att == "ancillary_variables":
                        for ref in var.ancillary_variables.split():
                            self.assertEqual(nc[ref].dimensions, var.dimensions[1:], f"{name}: {ref}")
                for name in ("temp", "ssh"):
                    self.assertTrue(nc[name].ancillary_variables)

    def test_xarray_and_cdo_read_them_without_a_warning(self):
        import xarray as xr

        for s, path in list(self.outputs()) + [(s, s.regions) for s in SAMPLES.values()]:
            with self.subTest(file=path):
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    ds = xr.open_dataset(path)
                    ds.close()
                self.assertEqual([str(w.message) for w in caught], [])
                if os.path.basename(path) == "regions.nc":
                    continue
                r = run(["cdo", "-s", "sinfon", path])
                self.assertEqual((r.returncode, r.stderr), (0, ""), path)


def main():
    global GENERATOR, PROGRAM
    GENERATOR, PROGRAM, argv = cfc.programs(__doc__)
    unittest.main(argv=argv)


if __name__ == "__main__":
    main()
