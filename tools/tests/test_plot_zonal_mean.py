"""plot_zonal_mean on the output of a real run: the figures are real, non-blank PNG images."""

import os
import struct
import subprocess

import matplotlib.image
import numpy as np

from tool_fixture import TOOLS, ToolTest

PLOT = os.path.join(TOOLS, "plot_zonal_mean")
FIGURES = ["temperature", "salinity", "density", "heat_flux", "freshwater_flux", "ssh", "area"]
SECTION_FIGURES = FIGURES[:3]
BASIN_RGB = [(31, 119, 180), (255, 127, 14), (44, 160, 44)]  # Atlantic, Indian, Pacific


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


class PlotZonalMean(ToolTest):
    def setUp(self):
        super().setUp()
        self.sample(self.dir, "--nlon", "48", "--nlat", "64", "--records", "2", "--name", "h.nc")
        run = self.run_program(self.dir, "h.nc")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.output = self.path("TSDsurf_h.nc")

    def plot(self, *args):
        return subprocess.run([PLOT, *args], capture_output=True, text=True)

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

    def test_refuses_a_record_out_of_range_and_a_file_that_is_no_zonal_mean(self):
        for args, message in [
            (["--record", "3", self.output], "record 3 out of range"),
            (["--record", "0", self.output], "record 0 out of range"),
            ([self.path("h.nc")], "not a zonal-mean file"),
            ([self.path("absent.nc")], "cannot read"),
        ]:
            with self.subTest(args=args):
                result = self.plot("--output-dir", self.path("none"), *args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
        self.assertFalse(os.path.exists(self.path("none")) and os.listdir(self.path("none")))
