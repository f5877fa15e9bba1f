"""Opening results as xarray datasets, one file or many, in either layout the program writes.

The legacy layout (the default): a variable per basin and quantity (gtemp, atemp, ...), latitude
labels that are each band's northern edge, units as the model's diagnostics spell them. The CF
layout (--cf): a basin dimension with the CF region names in `sector`, band centres with bounds,
udunits units, a double time axis. Both are read with the time decoded; the legacy layout gets in
memory what it leaves implicit, the CF layout an index of region names on `basin`.
"""

import glob as _glob
import os
import re

import numpy as np
import xarray as xr

# Until the program copied the input's units and calendar, it labelled every time axis
# "days since 0000-01-01" with no calendar: the model counts days from year 0 in a 365-day year.
# A reference in year 0 exists in no calendar that CF takes by default, so an axis counted from
# year 0 without a calendar is read in the model's.
MODEL_CALENDAR = "noleap"
_YEAR_ZERO = re.compile(r"\s*[A-Za-z]+\s+since\s+[+]?0+-\d{1,2}-\d{1,2}(?:[ T]|$)")

# The units of the legacy file's catalogue, and their udunits spelling.
UDUNITS = {
    "degree C": "degC",
    "w/m^2": "W m-2",
    "mm/day": "mm day-1",
    "cm^2": "cm2",
    "g/kg": "g kg-1",
    "kg/m^3": "kg m-3",
}

DENSITY_NOTE = (
    "on 288-row grids the density computed from temperature and salinity (UNESCO 1983) minus "
    "1000 kg m-3; on other grids the mean of the history file's own density field, in that "
    "field's units, whatever the units attribute says"
)

# Keywords of open_mfdataset that say how the files are combined; all others go to open_dataset.
_COMBINE_KEYWORDS = ("combine", "concat_dim", "compat", "data_vars", "coords", "join", "combine_attrs")


def is_cf_layout(ds):
    """True for a file in the CF layout (a basin dimension and region names in `sector`)."""
    return "basin" in ds.dims and "sector" in ds.variables


def _display(path):
    """A path as text that can always be printed (bytes that are not UTF-8 as \\x escapes)."""
    text = os.fsdecode(path)
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def _open_xarray(path, **kwargs):
    """xarray.open_dataset of a path of any kind (str, bytes, os.PathLike). The netCDF library
    takes names as UTF-8 only: a file whose name is not is read through memory (results are
    small) and loaded, so that the dataset needs neither the name nor the file again."""
    if isinstance(path, (str, bytes, os.PathLike)):
        path = os.fsdecode(path)
        try:
            path.encode("utf-8")
        except UnicodeEncodeError:
            if kwargs.get("engine") in (None, "netcdf4"):
                import netCDF4

                with open(os.fsencode(path), "rb") as f:
                    data = f.read()
                kwargs.pop("chunks", None)
                kwargs.pop("engine", None)
                nc = netCDF4.Dataset(_display(path), memory=data)
                ds = xr.open_dataset(xr.backends.NetCDF4DataStore(nc), **kwargs)
                return ds.load()
    return xr.open_dataset(path, **kwargs)


def _read_model_calendar(ds):
    """Gives a time axis counted from year 0 without a calendar the model's calendar, and notes
    it in the dataset's attributes; returns whether it did."""
    if "time" not in ds.variables:
        return False
    attrs = ds["time"].attrs
    units = attrs.get("units")
    if "calendar" in attrs or not isinstance(units, str) or not _YEAR_ZERO.match(units):
        return False
    attrs["calendar"] = MODEL_CALENDAR
    ds.attrs["zonal_mean_time_note"] = (
        "the time axis, '%s', has no calendar and counts from year 0, which the standard "
        "calendar does not have: read in the model's calendar, %s" % (units.strip(), MODEL_CALENDAR)
    )
    return True


def _add_bounds(ds):
    """Band and depth bounds, axes and standard names of the legacy layout's axes."""
    lat = ds["lat"].values.astype(np.float64)
    lat_bnds = np.stack([lat - 0.5, lat], axis=1)  # [southern edge, northern edge)
    lev = ds["lev"].values.astype(np.float64)
    lev_top = np.concatenate([[0.0], lev[:-1]])
    ds = ds.assign(
        lat_bnds=(("lat", "bnds"), lat_bnds.astype(ds["lat"].dtype)),
        lev_bnds=(("lev", "bnds"), np.stack([lev_top, lev], axis=1).astype(ds["lev"].dtype)),
    )
    ds = ds.set_coords(["lat_bnds", "lev_bnds"])
    ds["lat"].attrs.update(
        axis="Y",
        standard_name="latitude",
        units="degrees_north",
        bounds="lat_bnds",
        comment="each band is labelled with its northern edge: band b holds the cells whose centre "
        "latitude lies in [lat(b) - 0.5, lat(b))",
    )
    ds["lev"].attrs.update(
        axis="Z",
        standard_name="depth",
        units="m",
        positive="down",
        bounds="lev_bnds",
        comment="each level is labelled with the depth of its bottom",
    )
    if "time" in ds.variables:
        ds["time"].attrs.update(axis="T", standard_name="time")
    return ds


def _add_units(ds):
    for name, var in ds.data_vars.items():
        units = var.attrs.get("units")
        if units is None:
            continue
        if units in UDUNITS:
            var.attrs["units_in_file"] = units
            var.attrs["units"] = UDUNITS[units]
        if name.endswith("dens"):
            var.attrs["comment"] = DENSITY_NOTE
    return ds


def _text(value):
    if isinstance(value, bytes):
        value = value.decode("utf-8", "replace")
    return str(value).rstrip("\0 ")


def _add_basin_index(ds):
    """The CF layout's region names as the index of `basin`, so that ds.sel(basin="atlantic_ocean")
    works; `sector` holds the same names as text. Bounds are coordinates, as in the legacy layout."""
    sector = ds["sector"]
    values = sector.values
    if values.ndim == 2:  # characters not joined (concat_characters=False)
        names = ["".join(_text(c) for c in row) for row in values]
    else:
        names = [_text(v) for v in values]
    names = np.array(names, dtype=str)
    sector_attrs = dict(sector.attrs)
    bounds = [v.attrs["bounds"] for v in ds.variables.values() if v.attrs.get("bounds") in ds.variables]
    ds = ds.set_coords(bounds)
    ds = ds.assign_coords(
        basin=("basin", names, {"long_name": "ocean basin (CF standardized region name)" if sector_attrs.get(
            "standard_name") == "region" else "region (the name of its variable in the regions file)"}),
        sector=("basin", names, sector_attrs),
    )
    return ds


def _exact_datetimes(raw, ds):
    """xarray turns floating-point times into numpy datetimes through a floating-point product
    that misses by up to a microsecond (1850 + 4733510401.0 s comes out as 00:00:00.999999488):
    such times are decoded again, exactly to the microsecond, by cftime."""
    import cftime

    for name, var in ds.variables.items():
        if var.dtype.kind != "M" or name not in raw.variables or raw[name].dtype.kind != "f":
            continue
        values = np.asarray(raw[name].values)
        units = var.encoding.get("units")
        if not units or not np.isfinite(values).all():
            continue
        dates = cftime.num2date(values.ravel(), units, var.encoding.get("calendar", "standard"),
                                only_use_cftime_datetimes=False, only_use_python_datetimes=True)
        exact = np.array(list(dates), dtype="datetime64[us]").astype("datetime64[ns]").reshape(values.shape)
        replaced = xr.Variable(var.dims, exact, var.attrs)
        replaced.encoding = var.encoding
        ds[name] = replaced
    return ds


def _finish(ds, decode_times=True, use_cftime=None):
    """What open_dataset does after xarray opened a file with its times left as numbers."""
    _read_model_calendar(ds)
    if decode_times:
        raw = ds
        ds = xr.decode_cf(ds, decode_times=True, mask_and_scale=False, concat_characters=False,
                          decode_coords=False, decode_timedelta=False, use_cftime=use_cftime)
        ds = _exact_datetimes(raw, ds)
    if is_cf_layout(ds):
        return _add_basin_index(ds)
    if "lat" in ds.variables and "lev" in ds.variables:
        ds = _add_bounds(ds)
    return _add_units(ds)


def open_dataset(path, **kwargs):
    """An xarray.Dataset of a TSDsurf_ file, in either layout, with the time decoded.

    path may be a str, bytes or os.PathLike, also a name that is not UTF-8. Every keyword goes to
    xarray.open_dataset and is honoured (decode_times=False leaves the times as numbers,
    decode_cf=False gives xarray's raw view and nothing else). A time axis counted from year 0
    without a calendar ("days since 0000-01-01 ...", as files written before the program copied
    the input's calendar) is read in the model's calendar, noleap, with a note in the attributes.

    Legacy layout: band bounds `lat_bnds` (each band's label is its northern edge), depth bounds
    `lev_bnds`, axes, standard names and udunits units are added in memory (the file's own units
    in `units_in_file`). CF layout: `basin` is indexed by the region names, so that
    ds.sel(basin="atlantic_ocean") works. The file is never changed. Missing bands (1.0e30 in the
    file) are NaN unless mask_and_scale=False."""
    if kwargs.get("decode_cf", True) is False:
        return _open_xarray(path, **kwargs)
    decode_times = kwargs.pop("decode_times", True)
    use_cftime = kwargs.pop("use_cftime", None)
    ds = _open_xarray(path, decode_times=False, **kwargs)
    try:
        return _finish(ds, decode_times, use_cftime)
    except Exception:
        ds.close()
        raise


def expand_paths(paths_or_glob):
    """The files of open_mfdataset's argument: a glob pattern (str or bytes; an existing file of
    that very name is that file), a single path, or an iterable of paths."""
    if isinstance(paths_or_glob, os.PathLike):
        return [paths_or_glob]
    if isinstance(paths_or_glob, (str, bytes)):
        if os.path.exists(paths_or_glob) or not _glob.has_magic(paths_or_glob):
            return [paths_or_glob]
        found = sorted(_glob.glob(paths_or_glob))
        if not found:
            raise FileNotFoundError("no file matches %s" % _display(paths_or_glob))
        return found
    paths = list(paths_or_glob)
    for p in paths:
        if not isinstance(p, (str, bytes, os.PathLike)):
            raise TypeError("a path must be str, bytes or os.PathLike, not %s" % type(p).__name__)
    return paths


def _sorted_by_time(ds):
    """The records in time order, records of the same time in the given order; as given when the
    times do not compare (files of different calendars)."""
    try:
        order = np.argsort(ds.indexes["time"].values, kind="stable")
    except TypeError:
        return ds
    return ds.isel(time=order)


def _close_all(datasets):
    for d in datasets:
        d.close()


def open_mfdataset(paths_or_glob, preprocess=None, **kwargs):
    """Many TSDsurf_ files of one layout as one xarray.Dataset, concatenated along time.

    paths_or_glob: a glob pattern ("zm/TSDsurf_hist.*.nc"), one path or a list of paths. Each file
    is opened with open_dataset (so either layout, with the same decoding and additions), and
    preprocess, when given, is applied to each. The files are concatenated along time and the
    records put in time order (records of the same time in the order of their files);
    variables without a time dimension are taken from the first file, and attributes whose
    values differ between the files (title, history, the input's name) are dropped.
    combine="nested" keeps the given order along concat_dim (default "time"), combine="by_coords"
    is xarray's combine_by_coords; compat, data_vars, coords, join and combine_attrs override the
    choices above as in xarray.open_mfdataset. Every other keyword goes to open_dataset. The
    data are read lazily, through dask (chunks={} unless given)."""
    combine = {k: kwargs.pop(k) for k in _COMBINE_KEYWORDS if k in kwargs}
    how = combine.pop("combine", None)
    concat_dim = combine.pop("concat_dim", "time")
    combine.setdefault("compat", "override")
    combine.setdefault("data_vars", "minimal")
    combine.setdefault("coords", "minimal")
    combine.setdefault("combine_attrs", "drop_conflicts")
    if kwargs.pop("parallel", False):
        raise ValueError("parallel=True is not supported; the files are opened one after the other")
    kwargs.setdefault("chunks", {})
    paths = expand_paths(paths_or_glob)
    if not paths:
        raise ValueError("open_mfdataset needs at least one file")
    datasets = []
    try:
        for p in paths:
            datasets.append(open_dataset(p, **kwargs))
        if preprocess is not None:
            datasets = [preprocess(d) for d in datasets]
        if how is None:
            combined = xr.combine_nested(datasets, concat_dim="time", **combine)
            if "time" in combined.indexes and not combined.indexes["time"].is_monotonic_increasing:
                combined = _sorted_by_time(combined)
        elif how == "nested":
            combined = xr.combine_nested(datasets, concat_dim=concat_dim, **combine)
        elif how == "by_coords":
            combined = xr.combine_by_coords(datasets, **combine)
        else:
            raise ValueError("combine must be None, 'nested' or 'by_coords', not %r" % (how,))
    except Exception:
        _close_all(datasets)
        raise
    combined.set_close(lambda: _close_all(datasets))
    return combined
