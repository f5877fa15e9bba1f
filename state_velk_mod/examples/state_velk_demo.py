#!/usr/bin/python3
"""Seawater densities from the state_velk_mod library through ctypes and numpy.

Usage: state_velk_demo.py [path/to/libstate_velk_mod.so]

Level fields are numpy arrays of shape (nx, ny) in Fortran order (first index fastest), as the
library expects: temperature and salinity as float32, outputs as float64, the mask as int32.
Units: temperature degC, salinity in the model unit (practical salinity / 1000), level depths cm,
pressure bar, density g/cm^3. Failures inside the library end the process with exit status 1.
"""
import ctypes
import ctypes.util
import sys

import numpy as np

STATE_TYPE_JMCD, STATE_TYPE_MWJF, STATE_TYPE_LINEAR = 1, 2, 4


class StateVelk:
    """Thin wrapper over the C interface; optional outputs are None (absent) or arrays."""

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.state_velk_init.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]
        lib.state_velk_init.restype = None
        lib.state_velk_pressure.argtypes = [ctypes.c_double]
        lib.state_velk_pressure.restype = ctypes.c_double
        lib.state_velk_eval.argtypes = [ctypes.c_int] * 4 + [ctypes.c_void_p] * 8
        lib.state_velk_eval.restype = None
        lib.state_velk_itype.argtypes = []
        lib.state_velk_itype.restype = ctypes.c_int
        self._lib = lib

    def init_state(self, state_choice, zt_cm):
        zt = np.ascontiguousarray(zt_cm, dtype=np.float32)
        self._lib.state_velk_init(state_choice.encode(), zt.ctypes.data, zt.size)

    def pressure(self, depth_m):
        return self._lib.state_velk_pressure(depth_m)

    def itype(self):
        return self._lib.state_velk_itype()

    def state_velk(self, k, kk, tempk, saltk, rhoout=None, mask=None, fillvalue=None,
                   rhofull=None, drhodt=None, drhods=None):
        t = np.asfortranarray(tempk, dtype=np.float32)
        if t.ndim != 2:
            raise ValueError("tempk must be a two-dimensional (nx, ny) array")
        s = np.asfortranarray(saltk, dtype=np.float32)
        if s.shape != t.shape:
            raise ValueError(f"saltk has shape {s.shape}, tempk {t.shape}")
        m = None if mask is None else np.asfortranarray(mask, dtype=np.int32)
        if m is not None and m.shape != t.shape:
            raise ValueError(f"mask has shape {m.shape}, tempk {t.shape}")

        def out(name, a):
            if a is None:
                return None
            if a.dtype != np.float64 or a.shape != t.shape or not a.flags.f_contiguous:
                raise ValueError(f"{name} must be a Fortran-ordered float64 array of shape {t.shape}")
            return a.ctypes.data

        fill = None if fillvalue is None else ctypes.byref(ctypes.c_float(fillvalue))
        self._lib.state_velk_eval(
            k, kk, t.shape[0], t.shape[1], t.ctypes.data, s.ctypes.data, out("rhoout", rhoout),
            None if m is None else m.ctypes.data, fill, out("rhofull", rhofull),
            out("drhodt", drhodt), out("drhods", drhods))


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else ctypes.util.find_library("state_velk_mod")
    if not path:
        print("state_velk_demo: libstate_velk_mod not found; pass its path", file=sys.stderr)
        return 1
    eos = StateVelk(path)
    failures = []

    def check(what, ok):
        if not ok:
            failures.append(what)

    check("not set up before init_state", eos.itype() == 0)
    check("pressure(1000 m)", abs(eos.pressure(1000.0) - 100.934597) < 5e-7)

    # A 3 x 2 level: a temperature and salinity section with one land column.
    temp = np.array([[0.0, 25.0], [10.0, 4.0], [1.0e30, 1.0e30]], dtype=np.float32)
    salt = np.array([[0.035, 0.035], [0.030, 0.0349], [1.0e30, 1.0e30]], dtype=np.float32)
    ocean = np.array([[True, True], [True, True], [False, False]])
    zt = np.array([0.0, 100000.0], dtype=np.float32)  # level depths: 0 and 1000 m

    for choice, rho_0c in (("mwjf", 1.02810532), ("jmcd", 1.02810633)):
        eos.init_state(choice, zt)
        rho = np.zeros(temp.shape, order="F")
        drhodt = np.zeros(temp.shape, order="F")
        drhods = np.zeros(temp.shape, order="F")
        eos.state_velk(1, 1, temp, salt, rhoout=rho, mask=ocean, fillvalue=-1.0,
                       drhodt=drhodt, drhods=drhods)
        print(f"{choice}: density at the surface [g/cm^3]\n{rho}")
        check(f"{choice} density at 0 degC, 35, 0 bar", abs(rho[0, 0] - rho_0c) < 5e-9)
        check(f"{choice} fill value on land", np.all(rho[2, :] == -1.0) and np.all(drhods[2, :] == -1.0))
        check(f"{choice} warm water is lighter", drhodt[0, 1] < 0.0 and rho[0, 1] < rho[0, 0])
        check(f"{choice} salt water is denser", np.all(drhods[:2, :] > 0.7))

        # At 1000 m the same water is denser; without a mask land points are evaluated too.
        deep = np.zeros(temp.shape, order="F")
        eos.state_velk(1, 2, temp, salt, rhoout=deep)
        check(f"{choice} compression", np.all(deep[:2, :] > rho[:2, :]))
        check(f"{choice} no mask: every point evaluated", np.all(np.isfinite(deep)))

    # "linear" is read by its first four characters; line ignores mask and pressure.
    eos.init_state("linear", zt)
    check("linear selects line", eos.itype() == STATE_TYPE_LINEAR)
    full = np.zeros((1, 1), order="F")
    eos.state_velk(1, 2, [[25.0]], [[0.035]], mask=[[False]], rhofull=full)
    check("line rhofull at 25 degC, 35", abs(full[0, 0] - 1.023492) < 1e-9)

    if failures:
        for what in failures:
            print("FAILED:", what, file=sys.stderr)
        return 1
    print("state_velk_demo.py: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
