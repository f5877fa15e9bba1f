#!/usr/bin/python3
"""Digests of the program's output: for every grid kind, a sample history file from the sample
generator's fixed seeds is run through the program, and each output variable's float32 bytes, in
file order, are hashed (SHA-256, first 32 hex digits). The digests in data/output_digests.txt pin
every bit of every output, so code can be moved and sped up under their guard.

    output_digests.py --generator G --program P --check FILE    (the test)
    output_digests.py --generator G --program P --write FILE    (after an intended change)

`make digests` runs the second form with the build's generator and program. With --workers
N[,M...] the program runs every case with each of these numbers of worker processes
(ZONAL_MEAN_WORKERS), and every run must give the pinned bits. Beside the pinned cases, the 60-level
file copied by `nccopy -d1` (deflated, in the library's default chunking, whose chunks hold many
levels) must give the bits of the 60-level case."""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile

import netCDF4
import numpy as np

# name: generator arguments. Each case is at least two records; the 60-level case is also
# written as netCDF-4, whose reading takes other paths through the library.
CASES = {
    "60lev": ["--kind", "60", "--nlon", "72", "--nlat", "90", "--records", "2", "--seed", "1"],
    "60lev-netcdf4": ["--kind", "60", "--nlon", "72", "--nlat", "90", "--records", "2", "--seed", "1",
                      "--format", "netcdf4"],
    "288rows": ["--kind", "288", "--nlon", "64", "--records", "2", "--seed", "2"],
    "320rows": ["--kind", "320", "--nlon", "64", "--records", "2", "--seed", "3"],
    "384rows": ["--kind", "384", "--nlon", "64", "--records", "3", "--seed", "4"],
}

# name: (pinned case whose bits it must give, command that makes its input from that case's input).
DERIVED = {
    "60lev-nccopy-d1": ("60lev", ["nccopy", "-d1"]),
}

HEADER = ("# Per-variable digests of the program's output for every grid kind (see output_digests.py).\n"
          "# Regenerate after an intended change of the results: make digests\n")


def digests_of(path):
    rows = []
    with netCDF4.Dataset(path) as ds:
        ds.set_auto_maskandscale(False)
        for name, var in ds.variables.items():
            data = np.ascontiguousarray(var[:], dtype="<f4").tobytes()
            rows.append((name, hashlib.sha256(data).hexdigest()[:32]))
    return rows


def run_program(program, case, directory, name, workers):
    env = dict(os.environ)
    if workers is not None:
        env["ZONAL_MEAN_WORKERS"] = str(workers)
    run = subprocess.run([program], input=name + "\n", cwd=directory, capture_output=True, text=True, env=env)
    if run.returncode != 0:
        sys.exit(f"output_digests: the program failed on case {case} ({workers} workers):\n{run.stdout}{run.stderr}")
    return [(case, var, digest) for var, digest in digests_of(os.path.join(directory, "TSDsurf_" + name))]


def run_case(generator, program, case, args, work, workers):
    """The digests of the case's output; the same with every number of workers, or a failure."""
    directory = os.path.join(work, case)
    os.mkdir(directory)
    name = "hist.nc"
    subprocess.run([generator, "-q", "-d", directory, "-o", name] + args, check=True)
    rows = None
    for n in workers:
        got = run_program(program, case, directory, name, n)
        if rows is not None and got != rows:
            sys.exit(f"output_digests: case {case} gives other bits with {n} workers than with {workers[0]}")
        rows = got
    for derived, (source, command) in DERIVED.items():
        if source != case:
            continue
        derived_name = derived + ".nc"
        subprocess.run(command + [name, derived_name], cwd=directory, check=True)
        for n in workers:
            got = run_program(program, derived, directory, derived_name, n)
            if [r[1:] for r in got] != [r[1:] for r in rows]:
                sys.exit(f"output_digests: case {derived} ({n} workers) does not give the bits of case {source}")
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--program", required=True)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", metavar="FILE")
    mode.add_argument("--write", metavar="FILE")
    parser.add_argument("--workers", default=None,
                        help="comma-separated numbers of worker processes to run each case with")
    opts = parser.parse_args()
    workers = [int(n) for n in opts.workers.split(",")] if opts.workers else [None]
    opts.generator = os.path.abspath(opts.generator)
    opts.program = os.path.abspath(opts.program)

    with tempfile.TemporaryDirectory() as work:
        rows = []
        for case, args in CASES.items():
            rows += run_case(opts.generator, opts.program, case, args, work, workers)
    text = HEADER + "".join(f"{case} {var} {digest}\n" for case, var, digest in rows)

    if opts.write:
        with open(opts.write, "w") as f:
            f.write(text)
        print(f"wrote {len(rows)} digests to {opts.write}")
        return
    with open(opts.check) as f:
        expected = [line.split() for line in f if line.strip() and not line.startswith("#")]
    got = [list(r) for r in rows]
    if got == expected:
        print(f"{len(rows)} digests match")
        return
    want = {(c, v): d for c, v, d in expected}
    have = {(c, v): d for c, v, d in got}
    for key in sorted(set(want) | set(have)):
        if want.get(key) != have.get(key):
            print(f"DIFFERS {key[0]} {key[1]}: expected {want.get(key, 'nothing')}, got {have.get(key, 'nothing')}")
    sys.exit("output_digests: the output differs from the pinned digests")


if __name__ == "__main__":
    main()
