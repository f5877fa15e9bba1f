"""Shared set-up of the tool tests: paths of the built programs (from the environment that CTest
sets) and helpers that write samples and run the zonal-mean program on them."""

import os
import shutil
import subprocess
import tempfile
import unittest

GENERATOR = os.environ.get("ZM_GENERATOR", "")
PROGRAM = os.environ.get("ZM_PROGRAM", "")
TOOLS = os.environ.get("ZM_TOOLS", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class ToolTest(unittest.TestCase):
    def setUp(self):
        for exe in (GENERATOR, PROGRAM):
            if not (exe and os.access(exe, os.X_OK)):
                self.fail(f"built program not found: {exe!r} (set ZM_GENERATOR and ZM_PROGRAM)")
        self.dir = tempfile.mkdtemp(prefix="zm_tools_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def sample(self, directory, *options):
        os.makedirs(directory, exist_ok=True)
        subprocess.run([GENERATOR, "--quiet", "--output-dir", directory, *options], check=True)

    def two_samples(self, nlon_60, nlat_60, nlon_384, km_384):
        """in/a.nc, 60 levels and 2 records, and in/b.nc, 384 rows and 1 record, whose grid file
        goes to grids/."""
        inputs, grids = self.path("in"), self.path("grids")
        self.sample(inputs, "--nlon", str(nlon_60), "--nlat", str(nlat_60), "--records", "2", "--name", "a.nc")
        self.sample(inputs, "--kind", "384", "--nlon", str(nlon_384), "--km", str(km_384), "--records", "1",
                    "--name", "b.nc")
        os.makedirs(grids)
        shutil.move(os.path.join(inputs, "velk2_ocn.nc"), grids)

    def run_program(self, workdir, name):
        """Runs the program in workdir with name typed at its prompt."""
        return subprocess.run([PROGRAM], input=name + "\n", cwd=workdir, capture_output=True, text=True)

    def assertCfHoldsTheLegacyValues(self, cf_path, legacy_path):
        """cf_path is in the CF-1.11 layout (its Conventions, `temp` and no legacy name) and holds,
        bit for bit, every result and time of legacy_path, the same input in the legacy layout."""
        import netCDF4
        import numpy
        with netCDF4.Dataset(cf_path) as cf, netCDF4.Dataset(legacy_path) as legacy:
            for ds in (cf, legacy):
                ds.set_auto_maskandscale(False)
            self.assertEqual(cf.__dict__.get("Conventions"), "CF-1.11", f"{cf_path} is not in the CF-1.11 layout")
            self.assertIn("temp", cf.variables, cf_path)
            self.assertNotIn("gtemp", cf.variables, cf_path)
            self.assertNotIn("Conventions", legacy.ncattrs(), legacy_path)
            self.assertIn("gtemp", legacy.variables, legacy_path)
            sector = cf["sector"]
            sector.set_auto_chartostring(False)
            regions = [b"".join(row).rstrip(b"\0 ").decode() for row in sector[:]]
            self.assertEqual(sorted(regions), sorted(LEGACY_BASIN))
            self.assertTrue(numpy.array_equal(cf["time"][:], legacy["time"][:].astype(numpy.float64)))
            for b, region in enumerate(regions):
                letter = LEGACY_BASIN[region]
                for cf_name, legacy_name in LEGACY_RESULT.items():
                    with self.subTest(result=cf_name, region=region):
                        ours, theirs = cf[cf_name][:, b], legacy[legacy_name.format(letter)][:]
                        self.assertEqual((ours.dtype, ours.shape), (theirs.dtype, theirs.shape))
                        self.assertEqual(ours.tobytes(), theirs.tobytes())
                # The legacy layout repeats the band areas in every record.
                areas = legacy["area" + letter][:]
                self.assertEqual(areas.dtype, cf["band_area"].dtype)
                for record in areas:
                    self.assertEqual(record.tobytes(), cf["band_area"][b].tobytes(), region)


# The legacy name of each result of the CF layout ({} the basin's letter), and the letter of each region.
LEGACY_RESULT = {"temp": "{}temp", "salt": "{}salt", "dens": "{}dens", "shf": "{}sht", "sfwf": "{}sfwf",
                 "ssh": "{}ssh"}
LEGACY_BASIN = {"global_ocean": "g", "atlantic_ocean": "a", "indian_ocean": "i", "pacific_ocean": "p"}
