"""plot_zonal_mean on the output of a real run: the figures are real, non-blank PNG images, bands
without ocean are drawn as missing, titles carry the record's date and every panel its quantity
and units, and the CF layout of a run (--cf) gives the same pictures as its legacy layout."""

import importlib.machinery
import os
import shutil
import struct
import subprocess
import tempfile
import types
import unittest

import matplotlib.image
import netCDF4
import numpy as np

from tool_fixture import GENERATOR, PROGRAM, TOOLS, ToolTest

PLOT = os.path.join(TOOLS, "plot_zonal_mean")
FIGURES = ["temperature", "salinity", "density", "heat_flux", "freshwater_flux", "ssh", "area"]
SECTION_FIGURES = FIGURES[:3]
BASIN_RGB = [(31, 119, 180), (255, 127, 14), (44, 160, 44)]  # Atlantic, Indian, Pacific
# What each figure's panels must say: the quantity and its units.
LABELS = {
    "temperature": "temperature (°C)",
    "salinity": "salinity (g/kg)",
    "density": "density (kg/m³)",
    "heat_flux": "surface heat flux (W/m²)",
    "freshwater_flux": "surface freshwater flux (mm/day)",
    "ssh": "sea-surface height (cm)",
    "area": "ocean area of the band (cm²)",
}
BASIN_NAMES = ["Global", "Atlantic", "Indian", "Pacific"]


def load_plot_module():
    loader = importlib.machinery.SourceFileLoader("plot_zonal_mean", PLOT)
    module = types.ModuleType("plot_zonal_mean")  # a script without .py: loaded by hand
    module.__file__ = loader.path
    loader.exec_module(module)
    return module


plot_zonal_mean = load_plot_module()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


class PlotZonalMean(ToolTest):
    @classmethod
    def setUpClass(cls):
        # A grid fine enough (rows about 0.47 degrees apart) that most bands hold ocean, and
        # coarse enough that some hold none.
        cls.work = tempfile.mkdtemp(prefix="zm_plot_")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        subprocess.run([GENERATOR, "--quiet", "--output-dir", cls.work, "--nlon", "90", "--nlat", "380",
                        "--records", "2", "--name", "h.nc"], check=True)
        subprocess.run([PROGRAM, "-q", "-o", cls.work, os.path.join(cls.work, "h.nc")], check=True)
        cls.output = os.path.join(cls.work, "TSDsurf_h.nc")

    def plot(self, *args):
        return subprocess.run([PLOT, *args], capture_output=True, text=True)

    def figures(self, path, record=1):
        """{figure name: matplotlib figure} as the tool draws them."""
        with netCDF4.Dataset(path) as ds:
            return dict(plot_zonal_mean.figures(ds, record))

    def test_every_figure_is_a_real_picture(self):
        result = self.plot("--record", "2", "--output-dir", self.path("pics"), self.output)
        self.assertEqual(result.returncode, 0, result.stderr)
        expected = [self.path("pics", f"TSDsurf_h_rec2_{name}.png") for name in FIGURES]
        self.assertEqual(result.stdout.split(), expected)
        for name, png in zip(FIGURES, expected):
            with self.subTest(figure=name):
                size = png_size(png)
                self.assertIsNotNone(size, "not a PNG file")
                width, height = size
                self.assertTrue(600 <= width <= 3000 and 300 <= height <= 2000, size)
                pixels = (matplotlib.image.imread(png)[..., :3] * 255).round().astype(int)
                self.assertEqual(pixels.shape[:2], (height, width))
                if name in SECTION_FIGURES:
                    # The colour-mapped data fill much of the picture.
                    saturation = pixels.max(axis=-1) - pixels.min(axis=-1)
                    self.assertGreater(np.mean(saturation > 40), 0.25)
                else:
                    # A curve in each basin's colour.
                    for colour in BASIN_RGB:
                        drawn = np.all(np.abs(pixels - colour) < 12, axis=-1).sum()
                        self.assertGreater(drawn, 150, f"no curve of colour {colour}")

    def test_sections_show_data_and_blank_missing_values(self):
        self.plot("--output-dir", self.path("pics"), self.output)
        pixels = matplotlib.image.imread(self.path("pics", "TSDsurf_h_rec1_temperature.png"))[..., :3]
        # Warm colours of the tropical surface (red) and the grey of land and missing values.
        red = (pixels[..., 0] > 0.6) & (pixels[..., 1] < 0.3) & (pixels[..., 2] < 0.3)
        grey = np.all(np.abs(pixels - 0.85) < 0.02, axis=-1)
        self.assertGreater(red.mean(), 0.005)
        self.assertGreater(grey.mean(), 0.01)

    def test_bands_without_ocean_are_drawn_as_missing(self):
        # The program repeats the band to the south in a band without ocean: those values must
        # not be drawn as if that band held them.
        figures = self.figures(self.output)
        with netCDF4.Dataset(self.output) as nc:
            nc.set_auto_mask(False)
            for letter, basin in zip("gaip", BASIN_NAMES):
                empty = nc["area" + letter][0] <= 0
                for figure, variable in (("heat_flux", "sht"), ("ssh", "ssh")):
                    raw = nc[letter + variable][0]
                    self.assertTrue((empty & (np.abs(raw) < 1e10)).any(), "no repeated band to check")
                    line = next(l for l in figures[figure].axes[0].lines if l.get_label() == basin)
                    drawn = np.ma.masked_invalid(np.ma.asarray(line.get_ydata()))
                    np.testing.assert_array_equal(np.ma.getmaskarray(drawn), empty, f"{basin} {figure}")
                    np.testing.assert_array_equal(drawn.compressed(), raw[~empty].astype(float))
                panel = figures["temperature"].axes["gaip".index(letter)]
                mesh = panel.collections[0].get_array().reshape(len(nc["lev"]), -1)
                for level in (0, 5):
                    self.assertTrue(np.ma.getmaskarray(mesh)[level][empty].all(), f"{basin} level {level}")
                    self.assertTrue((~np.ma.getmaskarray(mesh)[level][~empty]).any())
        for figure in figures.values():
            matplotlib.pyplot.close(figure)

    def test_dates_in_titles_and_quantity_and_units_on_every_panel(self):
        cases = [  # units, calendar, value, record, date in the title
            (None, None, None, 1, "0001-01-16 12:00, record 1 of 2"),
            (None, None, None, 2, "0001-02-15, record 2 of 2"),
            ("days since 0000-01-01", None, 410.0, 2, "0001-02-15, record 2 of 2"),  # the old label
            ("days since 1850-01-01", None, 59.0, 2, "1850-03-01, record 2 of 2"),  # standard calendar
            ("hours since 2000-01-01 00:00:00", "360_day", 24.0 * 59 + 6, 2, "2000-02-30 06:00, record 2 of 2"),
        ]
        for units, calendar, value, record, when in cases:
            with self.subTest(when=when, units=units):
                path = self.output
                if units:
                    path = self.path("retimed.nc")
                    shutil.copy(self.output, path)
                    with netCDF4.Dataset(path, "a") as nc:
                        nc["time"].units = units
                        if "calendar" in nc["time"].ncattrs():
                            nc["time"].delncattr("calendar")
                        if calendar:
                            nc["time"].calendar = calendar
                        nc["time"][record - 1] = value
                figures = self.figures(path, record)
                self.assertEqual(sorted(figures), sorted(FIGURES))
                for name, fig in figures.items():
                    title = fig._suptitle.get_text() if fig._suptitle else fig.axes[0].get_title()
                    self.assertIn("\n" + when, title, name)
                    if name in SECTION_FIGURES:
                        panels = fig.axes[:4]
                        self.assertEqual([p.get_title() for p in panels],
                                         [f"{b}: {LABELS[name]}" for b in BASIN_NAMES])
                        self.assertEqual(fig.axes[4].get_ylabel(), LABELS[name])  # the colour bar
                    else:
                        self.assertEqual(fig.axes[0].get_ylabel(), LABELS[name])
                    matplotlib.pyplot.close(fig)

    def test_a_cf_layout_file_gives_the_same_pictures(self):
        os.mkdir(self.path("cf-result"))
        subprocess.run([PROGRAM, "-q", "--cf", "-o", self.path("cf-result"), os.path.join(self.work, "h.nc")],
                       check=True)
        cf = self.path("cf-result", "TSDsurf_h.nc")
        os.mkdir(self.path("legacy"))
        os.mkdir(self.path("cf"))
        for source, out in ((self.output, "legacy"), (cf, "cf")):
            result = self.plot("--record", "2", "--output-dir", self.path(out), source)
            self.assertEqual(result.returncode, 0, result.stderr)
        for name in FIGURES:
            with self.subTest(figure=name):
                png = f"TSDsurf_h_rec2_{name}.png"
                a = matplotlib.image.imread(self.path("legacy", png))
                b = matplotlib.image.imread(self.path("cf", png))
                self.assertEqual(a.shape, b.shape)
                self.assertEqual(np.abs(a - b).max(), 0.0, "the two layouts are drawn differently")

    def test_transports_of_every_region_where_it_has_ocean(self):
        # A regions file with a region of its own beside two basins, run with --transports.
        h = os.path.join(self.work, "h.nc")
        regions = self.path("regions.nc")
        subprocess.run([PROGRAM, "-q", "--write-regions", regions, h], check=True)
        with netCDF4.Dataset(regions, "a") as r:
            r.renameVariable("indian_ocean", "tropics")
            r["tropics"][:] = (r["global_ocean"][:] == 1) & (np.abs(r["TLAT"][:]) < 20)
        os.mkdir(self.path("tr"))
        subprocess.run([PROGRAM, "-q", "--cf", "--regions", regions, "--transports", "-o", self.path("tr"), h],
                       check=True)
        result = self.plot("--output-dir", self.path("tr"), self.path("tr", "TSDsurf_h.nc"))
        self.assertEqual(result.returncode, 0, result.stderr)
        names = [os.path.basename(p)[len("TSDsurf_h_rec1_"):-4] for p in result.stdout.split()]
        self.assertEqual(names, FIGURES + ["heat_transport", "freshwater_transport"])
        self.assertGreater(min(png_size(p)[0] for p in result.stdout.split()), 600)
        figures = self.figures(self.path("tr", "TSDsurf_h.nc"))
        with netCDF4.Dataset(self.path("tr", "TSDsurf_h.nc")) as nc:
            ax = figures["heat_transport"].axes[0]
            self.assertEqual([l.get_label() for l in ax.lines if not l.get_label().startswith("_")],
                             ["global_ocean", "atlantic_ocean", "tropics", "pacific_ocean"])
            self.assertEqual(ax.get_ylabel(), "heat transport (PW)")
            tropics = ax.lines[2]
            south, north = nc["lat_bnds"][:, 0], nc["lat_bnds"][:, 1]
            ocean = np.nonzero(nc["band_area"][2] > 0)[0]
            # From the southern edge of its southernmost band to the northern edge of its
            # northernmost, where nothing flows; each value at its band's southern edge.
            np.testing.assert_array_equal(tropics.get_xdata(), np.r_[south[ocean[0]:ocean[-1] + 1], north[ocean[-1]]])
            np.testing.assert_array_equal(tropics.get_ydata()[:-1], nc["heat_transport"][0, 2, ocean[0]:ocean[-1] + 1])
            self.assertEqual(tropics.get_ydata()[-1], 0.0)
            self.assertTrue(-21 < tropics.get_xdata()[0] < tropics.get_xdata()[-1] < 21)
        self.assertEqual(figures["freshwater_transport"].axes[0].get_ylabel(), "freshwater transport (Sv)")
        for figure in figures.values():
            matplotlib.pyplot.close(figure)
        # Without --transports: no such figures.
        self.assertNotIn("heat_transport", self.figures(self.output))

    def test_refuses_a_record_out_of_range_and_a_file_that_is_no_zonal_mean(self):
        for args, message in [
            (["--record", "3", self.output], "record 3 out of range"),
            (["--record", "0", self.output], "record 0 out of range"),
            ([os.path.join(self.work, "h.nc")], "not a zonal-mean file"),
            ([self.path("absent.nc")], "cannot read"),
        ]:
            with self.subTest(args=args):
                result = self.plot("--output-dir", self.path("none"), *args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
        self.assertFalse(os.path.exists(self.path("none")) and os.listdir(self.path("none")))


if __name__ == "__main__":
    unittest.main()
