"""The model's equations of state in SI units, over numpy, xarray and dask arrays.

    from state_velk_mod import si

    rho = si.rho(SP, PT, p)                          # in-situ density, kg m-3 (mwjf)
    a = si.alpha(SP, PT, p, formulation="jmcd")      # -(1/rho) d(rho)/d(PT), K-1
    b = si.beta(SP, PT, p)                           # (1/rho) d(rho)/d(SP), per unit of SP
    k = si.drho_dp(SP, PT, p)                        # d(rho)/dp, kg m-3 dbar-1
    p = si.pressure(depth)                           # reference pressure, dbar, of depth in m

SP is practical salinity (35, not the model's 0.035), PT potential temperature in degC, p sea
pressure in dbar (0 at the surface). These are the model's own formulations ("mwjf", the
default; "jmcd"; "line"), in potential temperature and practical salinity: they are not
TEOS-10, whose gsw functions take Absolute Salinity and Conservative Temperature. Inputs and
arithmetic are 64-bit (the model-unit State rounds its inputs to 32-bit floats; these do not).

Arrays: scalars, lists and numpy arrays broadcast together as numpy ufuncs do, and out= takes a
numpy array of the broadcast shape. NaN in any input gives NaN there. A numpy masked array
gives a masked result, masked wherever an input is. An xarray DataArray gives a DataArray with
the dims and coords of the inputs and units, long_name (and where CF has one, standard_name)
attributes. A dask array (also inside a DataArray) stays lazy with the same chunks; its chunks
run in parallel under dask's threads, as the library computes without the interpreter lock.

Validity limits (limits()): jmcd PT in [-2, 40] degC and SP in [0, 42]; mwjf PT >= -2 degC and
SP >= 0 (its upper limits, 999, never bind in practice); line none. out_of_range="clip" (the
default) clips PT and SP to them as the model does (the derivatives are those of the clipped
point), "nan" gives NaN there, "raise" raises StateVelkError (a ValueError) naming the first
such point (for dask input, when it is computed).

A salinity that looks like the model's unit (every value below 0.1) gives one
SalinityUnitWarning per call (for dask input, per computation, judged chunk by chunk).

Refused with TypeError: None, complex, boolean and non-numeric input.
"""
import ctypes
import sys
import threading
import warnings

import numpy as np

from . import (STATE_TYPE_JMCD, STATE_TYPE_LINEAR, STATE_TYPE_MWJF, StateVelkError, _check,
               _ERANGE, _lib, _real)

__all__ = ["rho", "alpha", "beta", "drho_dp", "pressure", "limits", "FORMULATIONS",
           "SalinityUnitWarning", "StateVelkError"]

FORMULATIONS = ("mwjf", "jmcd", "line")
_ITYPE = {"mwjf": STATE_TYPE_MWJF, "jmcd": STATE_TYPE_JMCD, "line": STATE_TYPE_LINEAR}
_POLICY = {"clip": 0, "nan": 1, "raise": 2}
_ITEM = np.dtype(np.float64).itemsize
_BUFFER = 1 << 15  # points per library call where the arrays must be iterated in pieces

# What each function computes: its library function, and its attributes for xarray.
_QUANTITIES = {
    "rho": (_lib.state_velk_si_rho, {
        "units": "kg m-3", "long_name": "in-situ density", "standard_name": "sea_water_density"}),
    "alpha": (_lib.state_velk_si_alpha, {
        "units": "K-1",
        "long_name": "thermal expansion coefficient -(1/rho) d(rho)/d(potential temperature)"}),
    "beta": (_lib.state_velk_si_beta, {
        "units": "1",
        "long_name": "haline contraction coefficient (1/rho) d(rho)/d(practical salinity)"}),
    "drho_dp": (_lib.state_velk_si_drho_dp, {
        "units": "kg m-3 dbar-1",
        "long_name": "derivative of in-situ density with respect to sea pressure"}),
}
_PRESSURE_ATTRS = {"units": "dbar", "long_name": "sea pressure (reference pressure of the depth)",
                   "standard_name": "sea_water_pressure_due_to_sea_water"}


class SalinityUnitWarning(UserWarning):
    """Every salinity is below 0.1: probably the model's unit (practical salinity / 1000)."""


def limits(formulation="mwjf"):
    """The validity limits of a formulation in SI units: a dict with pt_min, pt_max (degC),
    sp_min and sp_max (practical salinity); infinite where there are none (line)."""
    lim = [ctypes.c_double() for _ in range(4)]
    _check(_lib.state_velk_si_limits(_formulation(formulation), *[ctypes.byref(x) for x in lim]))
    return dict(zip(("pt_min", "pt_max", "sp_min", "sp_max"), (x.value for x in lim)))


def rho(SP, PT, p, *, formulation="mwjf", out_of_range="clip", out=None):
    """In-situ density [kg m-3] from practical salinity SP, potential temperature PT [degC] and
    sea pressure p [dbar]."""
    return _evaluate("rho", (SP, PT, p), formulation, out_of_range, out)


def alpha(SP, PT, p, *, formulation="mwjf", out_of_range="clip", out=None):
    """Thermal expansion coefficient -(1/rho) d(rho)/d(PT) [K-1] at constant SP and p."""
    return _evaluate("alpha", (SP, PT, p), formulation, out_of_range, out)


def beta(SP, PT, p, *, formulation="mwjf", out_of_range="clip", out=None):
    """Haline contraction coefficient (1/rho) d(rho)/d(SP) [per unit of practical salinity] at
    constant PT and p."""
    return _evaluate("beta", (SP, PT, p), formulation, out_of_range, out)


def drho_dp(SP, PT, p, *, formulation="mwjf", out_of_range="clip", out=None):
    """d(rho)/dp [kg m-3 dbar-1] at constant SP and PT (0 under line)."""
    return _evaluate("drho_dp", (SP, PT, p), formulation, out_of_range, out)


def pressure(depth, *, out=None):
    """The library's reference pressure [dbar] at depth [m] (positive downward): 10 times the
    model's state_velk_mod.pressure, which is in bar."""
    return _dispatch(_PressureQuantity(), (depth,), out)


# ---- The three array kinds -----------------------------------------------------------------

def _formulation(name):
    if not isinstance(name, str) or name not in _ITYPE:
        raise ValueError(f"state_velk_mod.si: unknown formulation {name!r}; pass one of "
                         f"{', '.join(repr(f) for f in FORMULATIONS)}")
    return _ITYPE[name]


class _Quantity:
    """One of rho, alpha, beta, drho_dp under a formulation and an out-of-range policy: what
    the array code calls, checks and labels."""
    names = ("SP", "PT", "p")

    def __init__(self, quantity, formulation, out_of_range):
        self.name = quantity
        self.itype = _formulation(formulation)
        self.formulation = formulation
        if not isinstance(out_of_range, str) or out_of_range not in _POLICY:
            raise ValueError(f"state_velk_mod.si: unknown out_of_range {out_of_range!r}; pass "
                             "'clip', 'nan' or 'raise'")
        self.policy = _POLICY[out_of_range]
        self.function, self.attrs = _QUANTITIES[quantity]

    def call(self, n, views):
        return self.function(self.itype, self.policy, n, *_pointers(views))

    def check_units(self, arrays, once, stacklevel):
        once.check(arrays[0], stacklevel + 1)

    def outside(self, arrays, shape):
        """Where SP or PT lies outside the limits (NaN does not), broadcast to shape."""
        lim = limits(self.formulation)
        sp, pt = (np.broadcast_to(a, shape) for a in arrays[:2])
        with np.errstate(invalid="ignore"):
            return ((sp < lim["sp_min"]) | (sp > lim["sp_max"]) | (pt < lim["pt_min"]) |
                    (pt > lim["pt_max"]))

    def refuses(self, arrays, shape):
        """Whether policy "raise" refuses these inputs (checked before anything is stored where
        the library is called piece by piece)."""
        return self.policy == _POLICY["raise"] and bool(self.outside(arrays, shape).any())

    def refusal(self, status, arrays, shape):
        if status != _ERANGE:
            return None
        lim = limits(self.formulation)
        sp, pt = (np.broadcast_to(a, shape) for a in arrays[:2])
        bad = self.outside(arrays, shape)
        where = np.unravel_index(int(np.argmax(bad)), shape) if shape else ()
        at = f" at index {tuple(int(i) for i in where)}" if shape else ""
        return StateVelkError(_ERANGE, (
            f"SP = {sp[where]:g}, PT = {pt[where]:g} degC{at}; {self.formulation} takes SP "
            f"{lim['sp_min']:g} to {lim['sp_max']:g} and PT "
            f"{lim['pt_min']:g} to {lim['pt_max']:g} degC; pass out_of_range='clip' or 'nan' "
            "to evaluate such points"))


class _PressureQuantity:
    names = ("depth",)
    name = "pressure"
    attrs = _PRESSURE_ATTRS

    @staticmethod
    def call(n, views):
        return _lib.state_velk_si_pressure(n, *_pointers(views))

    @staticmethod
    def check_units(arrays, once, stacklevel):
        pass

    @staticmethod
    def refuses(arrays, shape):
        return False

    @staticmethod
    def refusal(status, arrays, shape):
        return None


def _evaluate(quantity, args, formulation, out_of_range, out):
    return _dispatch(_Quantity(quantity, formulation, out_of_range), args, out)


def _module(name):
    """A module the caller has already imported (xarray, dask.array), else None: nothing is
    imported here."""
    return sys.modules.get(name)


def _is_xarray(x):
    xr = _module("xarray")
    return xr is not None and isinstance(x, (xr.DataArray, xr.Dataset, xr.Variable))


def _is_dask(x):
    da = _module("dask.array")
    return da is not None and isinstance(x, da.Array)


def _dispatch(quantity, args, out):
    once = _Once()
    if any(_is_xarray(a) for a in args):
        _no_out(out, "an xarray")
        return _on_xarray(quantity, args, once)
    if any(_is_dask(a) for a in args):
        _no_out(out, "a dask")
        return _on_dask(quantity, args, once)
    return _on_numpy(quantity, args, out, once, stacklevel=4)


def _no_out(out, kind):
    if out is not None:
        raise TypeError(f"state_velk_mod.si: out= takes a numpy array; with {kind} input the "
                        "result is a new array, so leave out= away")


def _on_xarray(quantity, args, once):
    xr = _module("xarray")

    def compute(*arrays):
        if any(_is_dask(a) for a in arrays):
            return _on_dask(quantity, arrays, once)
        return _on_numpy(quantity, arrays, None, once, stacklevel=2)

    result = xr.apply_ufunc(compute, *args, dask="allowed", keep_attrs=False)
    attrs = dict(quantity.attrs)
    if isinstance(quantity, _Quantity):
        attrs["formulation"] = quantity.formulation
    if isinstance(result, xr.Dataset):
        for v in result.data_vars.values():
            v.attrs = dict(attrs)
        return result
    result.attrs = attrs
    if isinstance(result, xr.DataArray):
        result.name = quantity.name
    return result


def _on_dask(quantity, args, once):
    import dask.array as da
    from dask.base import tokenize

    prepared = []
    for a, name in zip(args, quantity.names):
        if _is_dask(a):
            if a.dtype.kind not in "iuf":
                raise TypeError(f"state_velk_mod.si: {name} is a dask array of {a.dtype}, not "
                                "of real numbers; pass integer or floating-point values")
            prepared.append(a)
        else:
            data, mask = _real(a, name)
            prepared.append(data if mask is None else np.ma.MaskedArray(data, mask=mask))

    def block(*arrays):
        return _on_numpy(quantity, arrays, None, once, stacklevel=2)

    token = tokenize(quantity.name, getattr(quantity, "itype", 0), getattr(quantity, "policy", 0),
                     *prepared)
    return da.core.elemwise(block, *prepared, dtype=np.float64, name=f"{quantity.name}-{token}")


def _on_numpy(quantity, args, out, once, stacklevel):
    arrays, masks = [], []
    for a, name in zip(args, quantity.names):
        data, mask = _real(a, name)
        data = data.astype(np.float64, copy=False)
        if mask is not None:
            data = np.where(mask, np.nan, data)
            masks.append(mask)
        arrays.append(data)

    target = None
    if out is not None:
        if not isinstance(out, np.ndarray):
            raise TypeError(f"state_velk_mod.si: out must be a numpy array, not "
                            f"{type(out).__name__}")
        target = np.ma.getdata(out)
        if not target.flags.writeable:
            raise ValueError("state_velk_mod.si: out is read-only; pass a writable array")
    shapes = [a.shape for a in arrays] + ([target.shape] if target is not None else [])
    try:
        shape = np.broadcast_shapes(*shapes)
    except ValueError:
        names = list(quantity.names) + (["out"] if target is not None else [])
        listed = ", ".join(f"{n} {s}" for n, s in zip(names, shapes))
        raise ValueError(f"state_velk_mod.si: the shapes do not broadcast together ({listed}); "
                         "pass arrays that broadcast as numpy's do") from None
    if target is not None and shape != target.shape:
        raise ValueError(f"state_velk_mod.si: out has the shape {target.shape}, the inputs "
                         f"broadcast to {shape}; pass an out of that shape")

    quantity.check_units(arrays, once, stacklevel + 1)

    result = np.empty(shape) if target is None else target
    if target is not None:
        arrays = [a.copy() if np.may_share_memory(a, result) else a for a in arrays]
    status = _run(quantity, arrays, result)
    refused = quantity.refusal(status, arrays, shape)
    if refused is not None:
        raise refused
    _check(status)

    if masks:
        mask = np.zeros(shape, bool)
        for m in masks:
            mask |= m
        if isinstance(out, np.ma.MaskedArray):
            out.mask = mask
            return out
        return np.ma.MaskedArray(result, mask=mask)
    if out is not None:
        return out
    return result[()] if result.ndim == 0 else result


def _flat(a, n):
    """a as a one-dimensional view of n aligned float64 values, or None if it has none."""
    v = a.view()
    try:
        v.shape = (n,)
    except AttributeError:
        return None
    if v.dtype != np.float64 or not v.flags.aligned or v.strides[0] % _ITEM:
        return None
    return v


def _pointers(views):
    args = []
    for v in views:
        args += [v.ctypes.data, v.strides[0] // _ITEM]
    return args


def _run(quantity, arrays, result):
    """One library call over the arrays broadcast to result's shape where each is a flat view;
    else calls over pieces of numpy's iteration. Returns the first status that is not OK."""
    n = result.size
    if n == 0:
        return 0
    views = [_flat(a if a.shape == result.shape else np.broadcast_to(a, result.shape), n)
             for a in arrays] + [_flat(result, n)]
    if all(v is not None for v in views):
        return quantity.call(n, views)
    if quantity.refuses(arrays, result.shape):
        return _ERANGE  # before the first piece is stored
    try:
        iterator = np.nditer(
            arrays + [result],
            flags=["external_loop", "buffered", "grow_inner", "zerosize_ok"],
            op_flags=[["readonly", "aligned"]] * len(arrays) + [["writeonly", "aligned"]],
            op_dtypes=[np.float64] * (len(arrays) + 1), casting="same_kind",
            buffersize=_BUFFER)
    except TypeError as e:
        raise TypeError(f"state_velk_mod.si: out cannot hold float64 results ({e}); pass a "
                        "floating-point out") from None
    with iterator:
        for piece in iterator:
            status = quantity.call(piece[0].size, piece)
            if status != 0:
                return status
    return 0


class _Once:
    """The salinity check of one call: warns at most once, from whichever thread sees it."""

    def __init__(self):
        self._lock = threading.Lock()
        self._warned = False

    def check(self, sp, stacklevel):
        if self._warned or sp.size == 0:
            return
        largest = np.fmax.reduce(sp, axis=None)
        if not 0.0 < largest < 0.1:
            return
        with self._lock:
            if self._warned:
                return
            self._warned = True
        warnings.warn(
            f"state_velk_mod.si: every salinity is below 0.1 (largest {largest:g}): SP is "
            "practical salinity (about 35 in the ocean), not the model's unit (practical "
            "salinity / 1000); multiply by 1000 if that is what it is",
            SalinityUnitWarning, stacklevel=stacklevel + 1)
