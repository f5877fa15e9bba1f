#!/usr/bin/python3
"""The run plan's memory against the run's: for 1, 2 and 4 workers, on a classic input (its level
fields mapped, the workers threads) and on its netCDF-4 copy deflated in the library's default
chunks (the workers processes), what --estimate -j N says must be at least the peak of the
proportional set size summed over the program and its workers, and at most 1.5 times it. The peak
is that of the run alone (process_memory.tree_memory_alone): the libraries' pages that other
programs beside it share count in full.

The plan is calibrated on the build with the platform's features (huge pages, the allocator's
thresholds set); the portable build touches less of its mappings and gives
freed memory back, so there (--portable) only the lower bound holds: the plan is never below.

usage: plan_memory.py PROGRAM GENERATOR [--portable]"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_memory import peak_pss  # noqa: E402

MIB = 1024 * 1024


def main(program, generator, *options):
    portable = "--portable" in options
    problems = []
    with tempfile.TemporaryDirectory() as work:
        classic = os.path.join(work, "classic.nc")
        deflated = os.path.join(work, "deflated.nc")
        # 450 x 600 points, 60 levels (the grid inside), three records: long enough a run that the
        # sampled peak is its peak.
        subprocess.run([generator, "-q", "--kind", "60", "--nlon", "450", "--nlat", "600", "--records", "3",
                        "-d", work, "-o", "classic.nc"], check=True)
        subprocess.run(["nccopy", "-d1", classic, deflated], check=True)
        for path in (classic, deflated):
            for workers in (1, 2, 4):
                estimate = subprocess.run([program, "--estimate", "-j", str(workers), path], capture_output=True,
                                          text=True, check=True).stdout.split()
                planned = int(estimate[0])
                status, peak, err = peak_pss([program, "-q", "-j", str(workers), "-o", work, path], alone=True)
                what = f"{os.path.basename(path)} with {workers} worker(s)"
                print(f"{what}: planned {planned / MIB:.1f} MiB, peak {peak / MIB:.1f} MiB, ratio {planned / peak:.2f}")
                if status != 0:
                    problems.append(f"{what}: the run failed: {err.strip()}")
                elif planned < peak:
                    problems.append(f"{what}: the plan ({planned / MIB:.1f} MiB) is below the peak ({peak / MIB:.1f} MiB)")
                elif planned > 1.5 * peak and not portable:
                    problems.append(f"{what}: the plan ({planned / MIB:.1f} MiB) is more than 1.5 x the peak "
                                    f"({peak / MIB:.1f} MiB)")
    for p in problems:
        print("plan memory:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
