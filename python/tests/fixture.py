"""Shared set-up of the Python package's tests: the built programs (from the environment CTest
sets), small history files with a chosen time axis, and a stand-in for the program that logs its
runs."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import netCDF4
import numpy as np

GENERATOR = os.environ["ZM_GENERATOR"]
PROGRAM = os.environ["ZONAL_MEAN_PROGRAM"]


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, check=True, **kw)


def make_history(path, units, calendar, values, *extra, bounds=None):
    """A small 60-level history file with the given time axis (and its bounds, one pair a record)."""
    directory, name = os.path.split(path)
    run([GENERATOR, "--nlon", "16", "--nlat", "12", "--records", str(len(values)), "-q",
         "-d", directory or ".", "-o", name, *extra])
    with netCDF4.Dataset(path, "a") as nc:
        t = nc["time"]
        t.units = units
        if calendar is None:
            if "calendar" in t.ncattrs():
                t.delncattr("calendar")
        else:
            t.calendar = calendar
        t[:] = np.asarray(values)
        if bounds is not None:
            nc.createDimension("d2", 2)
            nc.createVariable("time_bnds", "f8", ("time", "d2"))[:] = np.asarray(bounds)
            t.bounds = "time_bnds"


def as_kind(kind, path):
    """path (bytes) as str, bytes or pathlib.Path."""
    return pathlib.Path(os.fsdecode(path)) if kind is pathlib.Path else kind(path)


def xr_dates(ds):
    return list(ds["time"].dt.strftime("%Y-%m-%d %H:%M:%S").values)


def write_program_wrapper(path, log, body=""):
    """A stand-in for the program: a shell script that logs each run (its parent process and its
    arguments, one per line) to `log`, runs `body`, then the real program. Runs at the same time
    take turns at the log (flock), so that their lines do not interleave."""
    with open(path, "w") as f:
        f.write("#!/bin/bash\n"
                "{ flock 9; echo \"run $PPID\"; printf '%%s\\n' \"$@\"; } 9>> '%s' >&9\n" % log
                + body + "\n"
                "exec " + PROGRAM + " \"$@\"\n")
    os.chmod(path, 0o755)


def logged_runs(log):
    """The runs a wrapper logged: [(parent pid, [arguments])]."""
    runs = []
    with open(log) as f:
        for line in f.read().splitlines():
            if line.startswith("run "):
                runs.append((int(line[4:]), []))
            else:
                runs[-1][1].append(line)
    return runs


class TemporaryDirectory(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zm-py-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def use_wrapper(self, body=""):
        """Points ZONAL_MEAN_PROGRAM at a wrapper of the program for this test; returns its log."""
        wrapper, log = self.path("program-wrapper"), self.path("runs.log")
        write_program_wrapper(wrapper, log, body)
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ["ZONAL_MEAN_PROGRAM"] = wrapper
        return log
