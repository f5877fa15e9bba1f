"""Zonal means of ocean history files, as xarray datasets.

    import zonal_mean
    ds = zonal_mean.open_dataset("TSDsurf_hist.0100-01.nc")      # a result, read
    ds = zonal_mean.compute("/data/run42/hist.0100-01.nc",        # a result, made and read
                            grid_dir="/data/grids", output_dir="zm")

open_dataset decodes the time axis and adds, in memory only, what the file leaves implicit:
latitude band bounds (each band is labelled with its northern edge), depth bounds (each level is
labelled with the depth of its bottom), axis and standard_name attributes and unit strings that
udunits understands. compute runs the zonal-mean program on one history file.
"""

import os
import shutil
import subprocess

import numpy as np
import xarray as xr

__all__ = ["open_dataset", "compute", "find_program", "ZonalMeanError", "PROGRAM"]

PROGRAM = "zonal_mean_TSD_htfw_velk4_svar"

# The time label the program wrote whatever the input said, until it copied the input's units and
# calendar: the model counts days from year 0 in a 365-day year.
OLD_TIME_UNITS = "days since 0000-01-01"
MODEL_CALENDAR = "noleap"

# The units of the file's catalogue, and their udunits spelling.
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


class ZonalMeanError(RuntimeError):
    """The program refused a file; the message is the program's own line."""


def _decode_time(ds):
    time = ds["time"]
    note = None
    if "calendar" not in time.attrs and time.attrs.get("units", "").strip() == OLD_TIME_UNITS:
        time.attrs["calendar"] = MODEL_CALENDAR
        note = (
            "the time axis has no calendar and the label 'days since 0000-01-01' of files written "
            "before the input's units and calendar were copied: taken as the model's calendar, "
            "noleap"
        )
    ds = xr.decode_cf(ds, decode_times=True, mask_and_scale=False)
    if note:
        ds.attrs["zonal_mean_time_note"] = note
    return ds


def _add_bounds(ds):
    lat = ds["lat"].values.astype(np.float64)
    lat_bnds = np.stack([lat - 0.5, lat], axis=1)  # [southern edge, northern edge)
    lev = ds["lev"].values.astype(np.float64)
    lev_top = np.concatenate([[0.0], lev[:-1]])
    ds = ds.assign(
        lat_bnds=(("lat", "nv"), lat_bnds.astype(ds["lat"].dtype)),
        lev_bnds=(("lev", "nv"), np.stack([lev_top, lev], axis=1).astype(ds["lev"].dtype)),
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


def open_dataset(path, **kwargs):
    """An xarray.Dataset of a TSDsurf_ file with the time decoded and bounds, axes and udunits
    units added in memory; the file is not changed. Missing bands (1.0e30 in the file) are NaN.
    Keyword arguments go to xarray.open_dataset (not decode_times)."""
    kwargs.pop("decode_times", None)
    ds = xr.open_dataset(path, decode_times=False, **kwargs)
    ds = _decode_time(ds)
    ds = _add_bounds(ds)
    return _add_units(ds)


def find_program():
    """The zonal-mean program: $ZONAL_MEAN_PROGRAM, else the one installed with this package
    (PREFIX/bin beside PREFIX/lib/python3/...), else the one on PATH."""
    explicit = os.environ.get("ZONAL_MEAN_PROGRAM")
    if explicit:
        return explicit
    here = os.path.dirname(os.path.abspath(__file__))
    for up in range(2, 6):
        prefix = os.path.normpath(os.path.join(here, *([os.pardir] * up)))
        candidate = os.path.join(prefix, "bin", PROGRAM)
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which(PROGRAM)
    if found:
        return found
    raise ZonalMeanError(
        PROGRAM + " was found neither beside this package nor on PATH; install it or set "
        "ZONAL_MEAN_PROGRAM to its path"
    )


def compute(history_path, grid_dir=None, output_dir=None, workers=None):
    """Runs the zonal-mean program on one history file and returns open_dataset of its result,
    TSDsurf_<file name> in output_dir (default: the working directory). The grid file is looked
    for in grid_dir, beside the input, then in the working directory. A refusal raises
    ZonalMeanError with the program's line."""
    args = [find_program()]
    if output_dir is not None:
        args += ["-o", os.fspath(output_dir)]
    if grid_dir is not None:
        args += ["-g", os.fspath(grid_dir)]
    if workers is not None:
        args += ["-j", str(int(workers))]
    history_path = os.fspath(history_path)
    args += ["--", history_path]
    run = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if run.returncode != 0:
        failed = [line for line in run.stderr.splitlines() if line.startswith(" FAILED ")]
        prefix = " FAILED " + history_path + ": "
        if failed and failed[-1].startswith(prefix):
            message = failed[-1][len(prefix):]
        else:
            lines = (run.stderr or run.stdout).strip().splitlines()
            message = lines[-1].strip() if lines else "exit status %d" % run.returncode
        raise ZonalMeanError("%s: %s" % (history_path, message))
    output = os.path.join(output_dir if output_dir is not None else os.curdir,
                          "TSDsurf_" + os.path.basename(history_path))
    return open_dataset(output)
