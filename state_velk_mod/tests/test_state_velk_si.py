#!/usr/bin/python3
"""Tests of state_velk_mod.si, the SI functions over numpy, xarray and dask arrays: check values
converted to SI units, derivatives against centred differences of rho, NaN, the out-of-range
policies, the salinity-unit warning, broadcasting and out=, masked arrays, refusals, DataArray
dims, coords and attributes, lazy dask input, and threads.

Run with PYTHONPATH at the package and, in a build tree, STATE_VELK_MOD_LIBRARY at the library."""
import concurrent.futures
import unittest
import warnings

import dask
import dask.array as da
import numpy as np
import xarray as xr

import state_velk_mod as svm
from state_velk_mod import si

QUANTITIES = {"rho": si.rho, "alpha": si.alpha, "beta": si.beta, "drho_dp": si.drho_dp}

# The library's check values (g/cm^3 and bar) and published ones it reproduces, in SI units:
# formulation, SP, PT [degC], p [dbar], rho [kg m-3] and its tolerance, alpha [K-1] and beta
# (None: no reference).
CHECKS = [
    ("mwjf", 35.0, 25.0, 2000.0, 1031.65423, 5e-6, 0.000329283785 / 1.03165423,
     0.74459151 / 1031.65423),
    ("jmcd", 35.0, 25.0, 2000.0, 1031.65213, 5e-6, 0.000329787708 / 1.03165213,
     0.74442086 / 1031.65213),
    ("mwjf", 35.0, 0.0, 0.0, 1028.10532, 5e-6, None, None),
    ("jmcd", 35.0, 0.0, 0.0, 1028.10633, 5e-6, None, None),
    ("mwjf", 20.0, 20.0, 1000.0, 1017.726743, 1.5e-6, None, None),   # MWJF 2003
    ("mwjf", 40.0, 12.0, 8000.0, 1062.928258, 1.5e-6, None, None),   # MWJF 2003
    ("jmcd", 35.5, 3.0, 3000.0, 1041.83267, 1e-5, None, None),       # JMcD 1995
    ("jmcd", 0.0, 5.0, 0.0, 999.96675, 5e-6, None, None),            # UNESCO 1983
    ("jmcd", 35.0, 25.0, 0.0, 1023.34306, 5e-6, None, None),         # UNESCO 1983
    ("line", 35.0, 25.0, 2000.0, 1023.492, 1e-9, 0.255 / 1023.492, 0.764 / 1023.492),
]


class Values(unittest.TestCase):
    def test_check_values_per_formulation(self):
        for f in si.FORMULATIONS:
            cases = [c for c in CHECKS if c[0] == f]
            sp, pt, p = (np.array([c[i] for c in cases]) for i in (1, 2, 3))
            with self.subTest(f):
                rho = si.rho(sp, pt, p, formulation=f)
                alpha = si.alpha(sp, pt, p, formulation=f)
                beta = si.beta(sp, pt, p, formulation=f)
                for i, (_, s, t, pp, r, tol, a, b) in enumerate(cases):
                    self.assertAlmostEqual(rho[i], r, delta=tol, msg=(s, t, pp))
                    self.assertEqual(si.rho(s, t, pp, formulation=f), rho[i])  # scalar = array
                    if a is not None:
                        # the references' digits: 5e-13 in drhodt, 5e-9 in drhods and rho
                        self.assertAlmostEqual(alpha[i], a, delta=2e-12)
                        self.assertAlmostEqual(beta[i], b, delta=1e-11)

    def test_the_model_interface_at_its_own_inputs_gives_the_same_density(self):
        # Temperatures and salinities that 32-bit floats hold exactly: the State rounds nothing
        # away, and mwjf gives the same bits times 1000.
        t = np.array([-1.75, 4.5, 17.25, 29.0], np.float32)
        s = np.array([0.0, 0.03125, 0.0349853515625, 0.041015625], np.float32)
        eos = svm.State("mwjf", [0.0, 50000.0, 250000.0])
        for kk in (1, 2, 3):
            rho, _, _ = eos.density(t[:, None], s[None, :], kk)
            np.testing.assert_array_equal(
                si.rho(1000.0 * s[None, :].astype(float), t[:, None], 10.0 * eos.pressz(kk)),
                1000.0 * rho)

    def test_inputs_are_not_rounded_to_32_bits(self):
        # 35 + 1e-7 and 35 are the same 32-bit model salinity; here they differ by beta rho 1e-7.
        a, b = si.rho(np.array([35.0, 35.0 + 1e-7]), 10.0, 1000.0)
        self.assertAlmostEqual((b - a) / 1e-7, si.beta(35.0, 10.0, 1000.0) * a, delta=1e-5)

    def test_pressure_in_dbar(self):
        np.testing.assert_array_equal(si.pressure([0.0, 5.0, 1000.0, 5000.0]),
                                      10.0 * svm.pressure(np.array([0.0, 5.0, 1000.0, 5000.0])))
        self.assertAlmostEqual(si.pressure(1000.0), 1009.34597, delta=5e-6)
        self.assertEqual(si.limits("jmcd"),
                         {"pt_min": -2.0, "pt_max": 40.0, "sp_min": 0.0, "sp_max": 42.0})
        self.assertEqual(si.limits()["pt_max"], 999.0)  # mwjf
        self.assertEqual(si.limits("line")["sp_min"], -np.inf)


class Derivatives(unittest.TestCase):
    def test_alpha_beta_drho_dp_match_centred_differences_of_rho(self):
        sp, pt, p = np.meshgrid([5.0, 20.0, 35.0, 40.0], [-1.5, 2.0, 10.0, 18.5, 25.0, 32.0],
                                [0.0, 500.0, 2000.0, 6000.0], indexing="ij")
        h_pt = h_sp = 1.0 / 64
        h_p = 1.0

        def centred(f, h):
            return (8.0 * (f(h) - f(-h)) - (f(2 * h) - f(-2 * h))) / (12.0 * h)

        for f in si.FORMULATIONS:
            with self.subTest(f):
                def rho(ds=0.0, dt=0.0, dp=0.0):
                    return si.rho(sp + ds, pt + dt, p + dp, formulation=f)
                r = rho()
                # alpha and beta are near 1e-4, drho_dp near 4e-3: the tolerances are 1e-9 of
                # them, and more than three times the differences' own error.
                np.testing.assert_allclose(si.alpha(sp, pt, p, formulation=f),
                                           -centred(lambda h: rho(dt=h), h_pt) / r, rtol=0,
                                           atol=1e-13)
                np.testing.assert_allclose(si.beta(sp, pt, p, formulation=f),
                                           centred(lambda h: rho(ds=h), h_sp) / r, rtol=0,
                                           atol=1e-13)
                np.testing.assert_allclose(si.drho_dp(sp, pt, p, formulation=f),
                                           centred(lambda h: rho(dp=h), h_p), rtol=0, atol=2e-12)


class Limits(unittest.TestCase):
    def test_nan_in_any_input_gives_nan(self):
        inputs = np.array([[np.nan, 10.0, 100.0], [35.0, np.nan, 100.0], [35.0, 10.0, np.nan],
                           [35.0, 10.0, 100.0]])
        for f in si.FORMULATIONS:
            for name, fn in QUANTITIES.items():
                for policy in ("clip", "nan", "raise"):
                    with self.subTest(f=f, quantity=name, policy=policy):
                        r = fn(*inputs.T, formulation=f, out_of_range=policy)
                        np.testing.assert_array_equal(np.isnan(r), [True, True, True, False])

    def test_clip_nan_and_raise(self):
        cases = [  # formulation, SP, PT, where clipping takes them (None: inside the limits)
            ("jmcd", 45.0, 10.0, (42.0, 10.0)),
            ("jmcd", -1.0, 10.0, (0.0, 10.0)),
            ("jmcd", 35.0, 45.0, (35.0, 40.0)),
            ("jmcd", 35.0, -3.0, (35.0, -2.0)),
            ("mwjf", -1.0, 10.0, (0.0, 10.0)),
            ("mwjf", 35.0, -3.0, (35.0, -2.0)),
            ("mwjf", 45.0, 45.0, None),     # mwjf clips from below only
            ("line", -1.0, -10.0, None),    # line not at all
            ("line", 1e3, 1e3, None),
        ]
        for f, s, t, clipped in cases:
            with self.subTest(f=f, SP=s, PT=t):
                sp, pt = np.array([35.0, s]), np.array([10.0, t])
                inside = clipped is None
                cs, ct = (s, t) if inside else clipped
                for name, fn in QUANTITIES.items():
                    expected = fn(cs, ct, 1000.0, formulation=f)
                    self.assertEqual(fn(sp, pt, 1000.0, formulation=f)[1], expected, name)
                    self.assertEqual(fn(s, t, 1000.0, formulation=f, out_of_range="clip"),
                                     expected, name)
                    got = fn(sp, pt, 1000.0, formulation=f, out_of_range="nan")
                    self.assertFalse(np.isnan(got[0]))
                    if inside:
                        self.assertEqual(got[1], expected)
                    else:
                        self.assertTrue(np.isnan(got[1]), name)
                out = np.full(2, -7.0)
                if inside:
                    si.rho(sp, pt, 1000.0, formulation=f, out_of_range="raise", out=out)
                    self.assertEqual(out[1], si.rho(s, t, 1000.0, formulation=f))
                    continue
                with self.assertRaises(svm.StateVelkError) as caught:
                    si.rho(sp, pt, 1000.0, formulation=f, out_of_range="raise", out=out)
                self.assertEqual(caught.exception.status, 7)
                message = str(caught.exception)
                self.assertIn(f"SP = {s:g}, PT = {t:g} degC at index (1,)", message)
                self.assertIn(f, message)
                np.testing.assert_array_equal(out, [-7.0, -7.0])  # nothing stored
                # Also where the library is called piece by piece (out not contiguous, the
                # inputs broadcast): nothing stored, not even the pieces before the bad point.
                wide = np.full((3, 2 * si._BUFFER, 2), -7.0)[:, :, 0]
                with self.assertRaises(svm.StateVelkError):
                    si.rho([[35.0], [35.0], [s]], [[10.0], [10.0], [t]],
                           np.full(2 * si._BUFFER, 1000.0), formulation=f, out_of_range="raise",
                           out=wide)
                np.testing.assert_array_equal(wide, -7.0)


class UnitWarning(unittest.TestCase):
    def count(self, call):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            call()
        return [w for w in caught if issubclass(w.category, si.SalinityUnitWarning)]

    def test_model_salinity_warns_once_per_call(self):
        cases = [  # SP, warnings expected
            (0.035, 1),
            (np.array([0.034, 0.036, 0.041]), 1),
            (np.full((50, 50), 0.035), 1),
            (np.array([35.0, 0.035]), 0),
            (35.0, 0),
            (np.zeros(4), 0),                       # fresh water, not a unit slip
            (np.full(3, np.nan), 0),
            (np.ma.masked_array([35.0, 0.01], mask=[False, True]), 0),  # masked value not seen
            (np.array([], float), 0),
        ]
        for sp, expected in cases:
            with self.subTest(SP=sp):
                got = self.count(lambda: si.rho(sp, 10.0, 0.0))
                self.assertEqual(len(got), expected)
                if got:
                    self.assertEqual(got[0].filename, __file__)  # points at the caller
                    self.assertIn("multiply by 1000", str(got[0].message))

    def test_a_dask_computation_warns_once_for_all_its_chunks(self):
        sp = da.from_array(np.full((40, 40), 0.035), chunks=(10, 10))
        lazy = self.count(lambda: si.alpha(sp, 10.0, 0.0))
        self.assertEqual(len(lazy), 0)  # nothing is looked at before the computation
        r = si.alpha(sp, 10.0, 0.0)
        self.assertEqual(len(self.count(lambda: r.compute(scheduler="threads"))), 1)


class Arrays(unittest.TestCase):
    def setUp(self):
        rng = np.random.default_rng(11)
        self.sp = rng.uniform(0.0, 40.0, (3, 4, 5))
        self.pt = rng.uniform(-2.0, 30.0, (3, 4, 5))
        self.p = rng.uniform(0.0, 6000.0, (3, 4, 5))

    def pointwise(self, fn, sp, pt, p, **kw):
        sp, pt, p = np.broadcast_arrays(sp, pt, p)
        return np.array([fn(float(a), float(b), float(c), **kw)
                         for a, b, c in zip(sp.ravel(), pt.ravel(), p.ravel())]).reshape(sp.shape)

    def test_broadcasting_layouts_and_scalars(self):
        cases = {
            "mixed shapes": (self.sp[:, :1, :], self.pt[0, :, :1], 2000.0),
            "Fortran order": (np.asfortranarray(self.sp), np.asfortranarray(self.pt), self.p),
            "strided views": (self.sp[:, ::2, ::-1], self.pt[:, 1::2, :], self.p[0, 0, ::-1]),
            "lists and ints": ([[35, 36], [20, 0]], [10, 2], 0),
            "float32": (self.sp.astype(np.float32), self.pt.astype(np.float32), self.p),
        }
        for what, (sp, pt, p) in cases.items():
            for name, fn in QUANTITIES.items():
                with self.subTest(what, quantity=name):
                    r = fn(sp, pt, p, formulation="jmcd")
                    self.assertEqual(r.dtype, np.float64)
                    expected = self.pointwise(fn, np.asarray(sp, float), np.asarray(pt, float),
                                              p, formulation="jmcd")
                    np.testing.assert_array_equal(r, expected)
        scalar = si.rho(35.0, 10.0, 0.0)
        self.assertIsInstance(scalar, np.float64)
        self.assertEqual(si.rho(np.zeros((0, 3)), 10.0, 0.0).shape, (0, 3))
        with self.assertRaises(ValueError) as caught:
            si.rho(np.zeros(3), np.zeros(4), 0.0)
        self.assertIn("do not broadcast", str(caught.exception))

    def test_out(self):
        expected = si.beta(self.sp, self.pt, self.p)
        out = np.empty((3, 4, 5))
        self.assertIs(si.beta(self.sp, self.pt, self.p, out=out), out)
        np.testing.assert_array_equal(out, expected)

        big = np.zeros((3, 4, 10))
        view = big[:, :, ::2]  # not contiguous
        self.assertIs(si.beta(self.sp, self.pt, self.p, out=view), view)
        np.testing.assert_array_equal(view, expected)
        np.testing.assert_array_equal(big[:, :, 1::2], 0.0)

        single = np.empty((3, 4, 5), np.float32)
        si.beta(self.sp, self.pt, self.p, out=single)
        np.testing.assert_array_equal(single, expected.astype(np.float32))

        sp = self.sp.copy()  # the result over one of its inputs
        si.beta(sp, self.pt, self.p, out=sp)
        np.testing.assert_array_equal(sp, expected)

        wide = np.empty((2, 3))  # the inputs broadcast to out
        si.rho(35.0, [1.0, 2.0, 3.0], 0.0, out=wide)
        np.testing.assert_array_equal(wide, np.broadcast_to(si.rho(35.0, [1.0, 2.0, 3.0], 0.0),
                                                            (2, 3)))

        frozen = np.empty((3, 4, 5))
        frozen.flags.writeable = False
        refusals = [
            ("shape", np.empty((3, 4)), ValueError, "shape"),
            ("read-only", frozen, ValueError, "read-only"),
            ("integers", np.empty((3, 4, 5), int), TypeError, "floating-point"),
            ("a list", [0.0] * 60, TypeError, "numpy array"),
        ]
        for what, o, error, text in refusals:
            with self.subTest(what):
                with self.assertRaises(error) as caught:
                    si.rho(self.sp, self.pt, self.p, out=o)
                self.assertIn(text, str(caught.exception))

    def test_masked_arrays_keep_their_mask(self):
        sp = np.ma.masked_array(self.sp, mask=self.sp > 30.0)
        sp.data[sp.mask] = 1e40  # what lies under the mask is never evaluated
        pt = np.ma.masked_array(self.pt[0], mask=self.pt[0] < 0.0)
        for name, fn in QUANTITIES.items():
            with self.subTest(name):
                r = fn(sp, pt, self.p, formulation="jmcd", out_of_range="raise")
                self.assertIsInstance(r, np.ma.MaskedArray)
                np.testing.assert_array_equal(r.mask, sp.mask | pt.mask)
                plain = fn(self.sp, self.pt[0], self.p, formulation="jmcd")
                np.testing.assert_array_equal(r.compressed(), plain[~r.mask])
        depth = np.ma.masked_array([0.0, 1000.0], mask=[False, True])
        np.testing.assert_array_equal(si.pressure(depth).mask, [False, True])

    def test_refusals(self):
        cases = [
            ("None", lambda: si.rho(None, 10.0, 0.0), TypeError, "SP is None"),
            ("None in a list", lambda: si.rho(35.0, [10.0, None], 0.0), TypeError,
             "PT holds None"),
            ("complex scalar", lambda: si.alpha(35.0, 10.0, 1 + 2j), TypeError, "complex"),
            ("complex array", lambda: si.beta(np.array([35 + 0j]), 10.0, 0.0), TypeError,
             "complex"),
            ("complex in a list", lambda: si.beta([35.0, 1j], 10.0, 0.0), TypeError, "complex"),
            ("booleans", lambda: si.rho(np.array([True]), 10.0, 0.0), TypeError, "bool"),
            ("text", lambda: si.rho("35", 10.0, 0.0), TypeError, "real numbers"),
            ("depth None", lambda: si.pressure(None), TypeError, "depth is None"),
            ("complex dask", lambda: si.rho(da.ones(3, dtype=complex), 10.0, 0.0), TypeError,
             "complex"),
            ("formulation", lambda: si.rho(35.0, 10.0, 0.0, formulation="teos10"), ValueError,
             "'mwjf', 'jmcd', 'line'"),
            ("policy", lambda: si.rho(35.0, 10.0, 0.0, out_of_range="ignore"), ValueError,
             "'clip', 'nan' or 'raise'"),
            ("out with xarray", lambda: si.rho(xr.DataArray([35.0]), 10.0, 0.0,
                                               out=np.empty(1)), TypeError, "out="),
            ("out with dask", lambda: si.rho(da.ones(1), 10.0, 0.0, out=np.empty(1)),
             TypeError, "out="),
        ]
        for what, call, error, text in cases:
            with self.subTest(what):
                with self.assertRaises(error) as caught:
                    call()
                self.assertIn(text, str(caught.exception))


class Xarray(unittest.TestCase):
    def setUp(self):
        y, x = np.arange(4) * 2.5, np.arange(6) * 10.0
        self.sp = xr.DataArray(np.linspace(30.0, 38.0, 24).reshape(4, 6), dims=("y", "x"),
                               coords={"y": y, "x": x, "label": ("x", list("abcdef"))},
                               attrs={"units": "1"}, name="so")
        self.pt = xr.DataArray(np.linspace(-1.0, 28.0, 6), dims=("x",), coords={"x": x},
                               attrs={"units": "degC"}, name="thetao")

    def test_dataarray_keeps_dims_coords_and_gets_attributes(self):
        units = {"rho": "kg m-3", "alpha": "K-1", "beta": "1", "drho_dp": "kg m-3 dbar-1"}
        for name, fn in QUANTITIES.items():
            with self.subTest(name):
                r = fn(self.sp, self.pt, 1500.0, formulation="jmcd")
                self.assertIsInstance(r, xr.DataArray)
                self.assertEqual(r.dims, ("y", "x"))
                self.assertEqual(r.name, name)
                for c in ("y", "x", "label"):
                    xr.testing.assert_identical(r[c], self.sp[c])
                self.assertEqual(r.attrs["units"], units[name])
                self.assertTrue(r.attrs["long_name"])
                self.assertEqual(r.attrs["formulation"], "jmcd")
                np.testing.assert_array_equal(
                    r.values, fn(self.sp.values, self.pt.values, 1500.0, formulation="jmcd"))
        self.assertEqual(si.rho(self.sp, self.pt, 0.0).attrs["standard_name"],
                         "sea_water_density")
        p = si.pressure(xr.DataArray([0.0, 1000.0], dims="depth", coords={"depth": [0, 1000]}))
        self.assertEqual((p.dims, p.attrs["units"], p.attrs["standard_name"]),
                         (("depth",), "dbar", "sea_water_pressure_due_to_sea_water"))
        # A pressure that is itself a DataArray broadcasts by dimension name.
        pz = xr.DataArray([0.0, 2000.0], dims="z")
        self.assertEqual(si.rho(self.sp, self.pt, pz).dims, ("y", "x", "z"))

    def test_misaligned_coordinates_are_refused(self):
        shifted = self.pt.assign_coords(x=self.pt.x + 1.0)
        with self.assertRaises(ValueError):
            si.rho(self.sp, shifted, 0.0)


class Dask(unittest.TestCase):
    def setUp(self):
        self.calls = []
        rng = np.random.default_rng(5)
        self.values = rng.uniform(0.0, 40.0, (40, 30))

        def source(block):
            self.calls.append(block.shape)
            return block
        self.sp = da.from_array(self.values, chunks=(10, 15)).map_blocks(
            source, dtype=np.float64, meta=np.empty((0, 0)))
        self.pt = np.linspace(-2.0, 30.0, 30)

    def test_stays_lazy_with_the_same_chunks_and_numbers(self):
        for name, fn in QUANTITIES.items():
            with self.subTest(name):
                self.calls.clear()
                r = fn(self.sp, self.pt, 1000.0)
                self.assertIsInstance(r, da.Array)
                self.assertEqual(r.chunks, self.sp.chunks)
                self.assertEqual(self.calls, [])  # nothing computed yet
                np.testing.assert_array_equal(r.compute(scheduler="synchronous"),
                                              fn(self.values, self.pt, 1000.0))
                self.assertEqual(len(self.calls), 8)

    def test_in_a_dataarray(self):
        sp = xr.DataArray(self.sp, dims=("y", "x"), coords={"x": np.arange(30)})
        r = si.drho_dp(sp, xr.DataArray(self.pt, dims="x", coords={"x": np.arange(30)}), 500.0)
        self.assertIsInstance(r.data, da.Array)
        self.assertEqual(r.chunks, self.sp.chunks)
        self.assertEqual(self.calls, [])
        self.assertEqual(r.attrs["units"], "kg m-3 dbar-1")
        np.testing.assert_array_equal(r.values, si.drho_dp(self.values, self.pt, 500.0))

    def test_raise_when_computed(self):
        r = si.rho(self.sp + 50.0, self.pt, 0.0, formulation="jmcd", out_of_range="raise")
        with self.assertRaises(svm.StateVelkError):
            r.compute(scheduler="synchronous")


class Threads(unittest.TestCase):
    def test_threads_give_the_serial_numbers(self):
        rng = np.random.default_rng(9)
        sp = da.from_array(rng.uniform(-1.0, 45.0, (200, 300)), chunks=(50, 50))
        pt = da.from_array(rng.uniform(-4.0, 42.0, (200, 300)), chunks=(50, 50))
        p = rng.uniform(0.0, 6000.0, 300)
        for f in si.FORMULATIONS:
            for name, fn in QUANTITIES.items():
                with self.subTest(f=f, quantity=name):
                    r = fn(sp, pt, p, formulation=f, out_of_range="nan")
                    serial = r.compute(scheduler="synchronous")
                    with dask.config.set(scheduler="threads", num_workers=6):
                        np.testing.assert_array_equal(r.compute(), serial)

        # Plain threads sharing the inputs.
        a, b = sp.compute(), pt.compute()
        jobs = [(f, name) for f in si.FORMULATIONS for name in QUANTITIES] * 4
        run = lambda job: QUANTITIES[job[1]](a, b, p, formulation=job[0])  # noqa: E731
        serial = [run(j) for j in jobs]
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            for x, y in zip(serial, pool.map(run, jobs)):
                np.testing.assert_array_equal(x, y)


if __name__ == "__main__":
    unittest.main()
