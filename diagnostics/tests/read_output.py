#!/usr/bin/python3
"""Reads a zonal-mean output file with the netCDF4 module, as a user's script would, and writes
every variable as raw little-endian float32 values (masked values as 1e30) and its mask as bytes:
DIR/NAME.f32 and DIR/NAME.mask."""
import sys

import netCDF4
import numpy as np


def main():
    path, out_dir = sys.argv[1], sys.argv[2]
    with netCDF4.Dataset(path) as ds:
        for name, var in ds.variables.items():
            values = var[:]
            np.ma.getmaskarray(values).astype(np.uint8).tofile(f"{out_dir}/{name}.mask")
            np.ma.filled(values, np.float32(1e30)).astype("<f4").tofile(f"{out_dir}/{name}.f32")


if __name__ == "__main__":
    main()
