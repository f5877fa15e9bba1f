"""Zonal means of ocean history files, as xarray datasets.

    import zonal_mean
    ds = zonal_mean.open_dataset("zm/TSDsurf_hist.0100-01.nc")          # a result, read
    ds = zonal_mean.open_mfdataset("zm/TSDsurf_hist.0100-*.nc")         # many, along time
    ds = zonal_mean.compute(sorted(glob.glob("hist/*.nc")),             # results, made and read
                            grid_dir="grids", output_dir="zm")
    zonal_mean.write_regions("hist/hist.0100-01.nc", "regions.nc")     # regions to edit, then
    ds = zonal_mean.compute(sorted(glob.glob("hist/*.nc")), cf=True,    # their means, transports
                            regions="regions.nc", transports=True)

open_dataset reads either layout the program writes with the time decoded: the legacy one gets,
in memory only, what the file leaves implicit (band bounds: each band is labelled with its
northern edge; depth bounds: each level with the depth of its bottom; axes, standard names,
udunits units), the CF one (--cf) an index of region names on `basin`, so that
ds.sel(basin="atlantic_ocean") works (or the name of a region of the user's regions file). compute runs the zonal-mean program on many files in
parallel, on this machine or on a Dask cluster (client=), and returns the combined results.
"""

import os as _os
import re as _re

from ._open import MODEL_CALENDAR, UDUNITS, is_cf_layout, open_dataset, open_mfdataset
from ._run import PROGRAM, ZonalMeanError, compute, find_program, write_regions

__all__ = ["open_dataset", "open_mfdataset", "compute", "write_regions", "find_program", "is_cf_layout",
           "ZonalMeanError", "PROGRAM", "MODEL_CALENDAR", "UDUNITS", "__version__"]


def _source_tree_version():
    """The project's version as its CMakeLists.txt states it, for the package run from its
    source tree (an installed package has _version.py, written by CMake)."""
    top = _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), _os.pardir, _os.pardir, "CMakeLists.txt")
    try:
        with open(top) as f:
            found = _re.search(r"^\s*project\s*\(\s*\w+\s+VERSION\s+([0-9][0-9.]*)", f.read(), _re.M | _re.I)
    except OSError:
        found = None
    return found.group(1) if found else "0+unknown"


try:
    from ._version import version as __version__
except ImportError:
    __version__ = _source_tree_version()
