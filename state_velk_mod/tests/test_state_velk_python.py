#!/usr/bin/python3
"""Tests of the Python module state_velk_mod: published check values, arrays of any shape,
masks, NaN, every refusal as an exception (the interpreter goes on), the readers of the state,
and threads sharing one State.

Run with PYTHONPATH at the module and, in a build tree, STATE_VELK_MOD_LIBRARY at the library."""
import concurrent.futures
import ctypes
import unittest

import numpy as np

import state_velk_mod as svm

# A level depth [cm] whose reference pressure lies within 1e-5 bar of 200 bar (a 32-bit depth
# cannot give 200 bar exactly).
DEPTH_200_BAR = 197653.46875


class CheckValues(unittest.TestCase):
    def test_published_values(self):
        zt = [0.0, DEPTH_200_BAR]
        cases = [
            # choice, T, S (model unit), level, rho, drhodt, drhods (None: no reference)
            ("mwjf", 25.0, 0.035, 2, 1.03165423, -0.000329283785, 0.74459151),
            ("jmcd", 25.0, 0.035, 2, 1.03165213, -0.000329787708, 0.74442086),
            ("jmcd", 0.0, 0.035, 1, 1.02810633, None, None),
            ("mwjf", 0.0, 0.035, 1, 1.02810532, None, None),
            ("jmcd", 5.0, 0.0, 1, 0.99996675, None, None),  # UNESCO 1983, one atmosphere
            ("jmcd", 25.0, 0.035, 1, 1.02334306, None, None),
            ("line", 25.0, 0.035, 2, 1.023492, -0.000255, 0.764),
        ]
        for choice, t, s, kk, rho, dt, ds in cases:
            with self.subTest(choice=choice, t=t, s=s, kk=kk):
                rho_, dt_, ds_ = svm.State(choice, zt).density(t, s, kk)
                self.assertAlmostEqual(float(rho_), rho, delta=5e-9)
                if dt is not None:
                    # 2e-12: the level lies 6e-6 bar short of 200 bar
                    self.assertAlmostEqual(float(dt_), dt, delta=2e-12)
                    self.assertAlmostEqual(float(ds_), ds, delta=5e-9)

    def test_pressure(self):
        self.assertEqual(svm.pressure(0.0), 0.0)
        np.testing.assert_allclose(svm.pressure(np.array([[5.0], [1000.0], [5000.0]])),
                                   [[0.49680808], [100.934597], [509.480317]], atol=5e-7)


class Arrays(unittest.TestCase):
    def setUp(self):
        rng = np.random.default_rng(7)
        self.t = rng.uniform(-2.0, 30.0, (3, 4, 5)).astype(np.float32)
        self.s = rng.uniform(0.0, 0.04, (3, 4, 5)).astype(np.float32)
        self.eos = svm.State("jmcd", [0.0, 100000.0])

    def flat(self, t, s, **kw):
        return self.eos.evaluate(np.ravel(t), np.ravel(s), 2, **kw)

    def test_any_shape_gives_the_flat_results_in_that_shape(self):
        flat = self.flat(self.t, self.s)
        layouts = {
            "C order": (self.t, self.s),
            "Fortran order": (np.asfortranarray(self.t), np.asfortranarray(self.s)),
            "float64 input": (self.t.astype(np.float64), self.s.astype(np.float64)),
        }
        for what, (t, s) in layouts.items():
            with self.subTest(what):
                r = self.eos.evaluate(t, s, 2)
                for name, a in r.items():
                    self.assertEqual(a.dtype, np.float64)
                    self.assertEqual(a.shape, (3, 4, 5))
                    np.testing.assert_array_equal(a.ravel(), flat[name])
        # A strided view and a scalar salinity broadcast against it.
        view = self.t[:, ::2, 1]
        rho, _, _ = self.eos.density(view, 0.035, 2)
        self.assertEqual(rho.shape, view.shape)
        np.testing.assert_array_equal(
            rho.ravel(), self.flat(view, np.full(view.shape, 0.035, np.float32))["rhofull"])
        rho0, _, _ = self.eos.density(10.0, 0.035, 1)
        self.assertEqual(rho0.shape, ())
        empty = self.eos.density(np.zeros((0, 3)), np.zeros((0, 3)), 1)
        self.assertEqual(empty[0].shape, (0, 3))

    def test_mask_fill_and_nan(self):
        t = self.t.copy()
        t[0, 0, 0] = np.nan
        t[1, 1, 1] = np.nan
        mask = np.ones(t.shape, bool)
        mask[1, 1, 1] = False
        mask[2, 3, 4] = False
        for choice in ("jmcd", "mwjf"):
            with self.subTest(choice):
                eos = svm.State(choice, [0.0, 100000.0])
                unmasked = eos.evaluate(self.t, self.s, 2)
                r = eos.evaluate(t, self.s, 2, mask=mask, fillvalue=-9.0)
                for name, a in r.items():
                    self.assertTrue(np.isnan(a[0, 0, 0]), name)
                    self.assertEqual(a[1, 1, 1], -9.0)
                    self.assertEqual(a[2, 3, 4], -9.0)
                    self.assertEqual(a[0, 1, 0], unmasked[name][0, 1, 0])
                zero = eos.density(t, self.s, 2, mask=mask)[0]
                self.assertEqual(zero[2, 3, 4], 0.0)


class Refusals(unittest.TestCase):
    def test_every_refusal_raises_and_the_interpreter_goes_on(self):
        eos = svm.State("mwjf", [0.0, 500.0, 1000.0])
        t = np.full((2, 2), 10.0)
        cases = [
            ("unknown choice", lambda: svm.State("JMCD", [0.0]), svm.StateVelkError, "jmcd"),
            ("choice not text", lambda: svm.State(4, [0.0]), TypeError, "str"),
            ("depths not a list", lambda: svm.State("jmcd", [[0.0, 1.0]]), ValueError,
             "one-dimensional"),
            ("kk 0", lambda: eos.density(t, t, 0), svm.StateVelkError, "kk = 0"),
            ("kk past the table", lambda: eos.density(t, t, 4), svm.StateVelkError,
             "levels 1 to 3"),
            ("kk past the table, no points", lambda: eos.density([], [], 9),
             svm.StateVelkError, "kk = 9"),
            ("kk huge", lambda: eos.density(t, t, 2**40), svm.StateVelkError, "kk"),
            ("kk not an integer", lambda: eos.density(t, t, 1.5), TypeError, "integer"),
            ("kk a bool", lambda: eos.density(t, t, True), TypeError, "integer"),
            ("shapes", lambda: eos.density(t, np.zeros(3), 1), ValueError, "shapes"),
            ("mask shape", lambda: eos.density(t, t, 1, mask=np.ones(3, bool)), ValueError,
             "shapes"),
            ("pressz outside", lambda: eos.pressz(4), svm.StateVelkError, "kk = 4"),
            ("coefficients outside", lambda: eos.mwjf_coefficients(0), svm.StateVelkError,
             "kk = 0"),
        ]
        for what, call, error, text in cases:
            with self.subTest(what):
                with self.assertRaises(error) as caught:
                    call()
                self.assertIn(text, str(caught.exception))
        with self.assertRaises(svm.StateVelkError) as caught:
            eos.density(t, t, 4)
        self.assertEqual(caught.exception.status, 2)
        self.assertIn("pass a level", str(caught.exception))
        self.assertTrue(np.all(eos.density(t, t, 3)[0] > 1.0))  # still usable


class Inputs(unittest.TestCase):
    """What is not a real number is refused, a masked array keeps its mask, and a fill value
    that a 32-bit float cannot hold is refused rather than turned into inf or 0."""

    def setUp(self):
        self.eos = svm.State("mwjf", [0.0, 100000.0])

    def test_none_and_complex_are_refused(self):
        t = np.full(3, 10.0)
        cases = [
            ("temp None", lambda: self.eos.density(None, 0.035, 1), "temp is None"),
            ("None in salt", lambda: self.eos.density(t, [0.035, None, 0.035], 1),
             "salt holds None"),
            ("complex temp", lambda: self.eos.density(10.0 + 1.0j, 0.035, 1), "complex"),
            ("complex array", lambda: self.eos.evaluate(t.astype(complex), 0.035, 2), "complex"),
            ("pressure of None", lambda: svm.pressure(None), "depth is None"),
            ("complex depth", lambda: svm.pressure([10.0, 5.0j]), "complex"),
            ("None among depths", lambda: svm.State("jmcd", [0.0, None]), "zt_cm holds None"),
        ]
        for what, call, text in cases:
            with self.subTest(what):
                with self.assertRaises(TypeError) as caught:
                    call()
                self.assertIn(text, str(caught.exception))

    def test_masked_arrays_keep_their_mask(self):
        t = np.ma.masked_array([10.0, 1e40, 20.0, 5.0], mask=[False, True, False, False])
        s = np.ma.masked_array([0.035, 0.035, 0.0, 0.036], mask=[False, False, True, False])
        for choice in ("jmcd", "mwjf", "line"):
            with self.subTest(choice):
                eos = svm.State(choice, [0.0, 100000.0])
                plain = eos.evaluate(t.filled(0.0), s.filled(0.0), 2)
                r = eos.evaluate(t, s, 2, fillvalue=-9.0)
                for name, a in r.items():
                    self.assertIsInstance(a, np.ma.MaskedArray, name)
                    np.testing.assert_array_equal(a.mask, [False, True, True, False])
                    np.testing.assert_array_equal(a.compressed(), plain[name][[0, 3]])
                rho = eos.density(t, 0.035, 2)[0]
                np.testing.assert_array_equal(rho.mask, [False, True, False, False])
        self.assertTrue(svm.pressure(np.ma.masked_array([5.0, 1.0], mask=[0, 1])).mask[1])

    def test_fill_value_must_fit_in_32_bits(self):
        t = np.array([10.0, 11.0])
        land = np.array([True, False])
        for fill, error in ((1e40, ValueError), (-1e39, ValueError), (1e-50, ValueError),
                            ("x", TypeError), (1j, TypeError)):
            with self.subTest(fill=fill):
                with self.assertRaises(error) as caught:
                    self.eos.density(t, 0.035, 1, mask=land, fillvalue=fill)
                self.assertIn("fillvalue", str(caught.exception))
        for fill in (-9.0, 1e30, np.inf, np.nan, 0.0):
            with self.subTest(fill=fill):
                rho = self.eos.density(t, 0.035, 1, mask=land, fillvalue=fill)[0]
                np.testing.assert_array_equal(rho[1:], [np.float32(fill)])


class Readers(unittest.TestCase):
    def test_state_of_an_object_and_of_the_module(self):
        zt = np.array([0.0, 500.0, 250000.0], np.float32)
        eos = svm.State("mwjf-2003", zt)
        self.assertEqual((eos.itype, eos.formulation, eos.levels), (svm.STATE_TYPE_MWJF, "mwjf", 3))
        self.assertEqual(eos.limits, {"tmin": -2.0, "tmax": 999.0, "smin": 0.0, "smax": 0.999})
        np.testing.assert_array_equal(eos.pressures, svm.pressure(zt.astype(np.float64) * 0.01))

        # The module interface, set up and evaluated through the library itself.
        lib = svm._lib
        lib.state_velk_init.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]
        lib.state_velk_eval.argtypes = [ctypes.c_int] * 4 + [ctypes.c_void_p] * 8
        lib.state_velk_init(b"mwjf", zt.ctypes.data, 3)
        one = np.array([10.0], np.float32)
        rho = np.zeros(1)
        lib.state_velk_eval(1, 3, 1, 1, one.ctypes.data, (one * 0.0035).ctypes.data,
                            rho.ctypes.data, None, None, None, None, None)
        state = svm.module_state()
        self.assertEqual((state["itype"], state["formulation"]), (svm.STATE_TYPE_MWJF, "mwjf"))
        np.testing.assert_array_equal(state["pressz"], eos.pressures)
        self.assertEqual(state["tmax"], 999.0)
        self.assertEqual(state["mwjf"], eos.mwjf_coefficients(3))
        self.assertEqual(list(state["mwjf"]), list(svm.MWJF_COEFFICIENT_NAMES))


class Threads(unittest.TestCase):
    def test_threads_sharing_states_get_the_serial_bits(self):
        rng = np.random.default_rng(3)
        t = rng.uniform(-2.0, 30.0, (64, 64)).astype(np.float32)
        s = rng.uniform(0.0, 0.04, (64, 64)).astype(np.float32)
        zt = [0.0, 100000.0, 400000.0]
        states = [svm.State(c, zt) for c in ("jmcd", "mwjf", "line")]
        jobs = [(i, kk) for i in range(3) for kk in (1, 2, 3)] * 20
        run = lambda job: states[job[0]].density(t, s, job[1])  # noqa: E731
        serial = [run(j) for j in jobs]
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            parallel = list(pool.map(run, jobs))
        for a, b in zip(serial, parallel):
            for x, y in zip(a, b):
                np.testing.assert_array_equal(x, y)


if __name__ == "__main__":
    unittest.main()
