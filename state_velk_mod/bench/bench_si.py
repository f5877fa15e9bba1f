#!/usr/bin/python3
"""Speed of state_velk_mod.si against TEOS-10's gsw and against a GIL-free numpy ufunc.

Usage: bench_si.py [--points N] [--repeats R] [--threads 1,2,4] [--chunk C]

Run from a build tree (make bench-eos), or with PYTHONPATH at the installed package. Two parts,
each measured side by side in one run, every kind interleaved with the others in each repeat,
the best of the repeats reported:

  one core   N points (default 10 million) of float64 SP, PT, p, the process pinned to one CPU:
             gsw.rho (Debian's python3-gsw; Absolute Salinity and Conservative Temperature taken
             as the same numbers), si.rho under each formulation, and alpha, beta, drho_dp under
             mwjf; nanoseconds per point and the ratio to gsw.rho.
  threads    the same points as dask arrays in chunks of C points (default 250 000), persisted
             with dask's threaded scheduler for each thread count: si.rho (mwjf, jmcd), gsw.rho,
             and numpy's np.exp (memory-bound) and np.arctan2 (compute-bound), ufuncs that
             release the interpreter lock; the speed-up of each over its own one-thread time.

Persisting keeps the chunks where they are computed, so the measurement includes no
concatenation. The machine's other load shows as spread between repeats: compare ratios within
one run, not across runs.
"""
import argparse
import os
import sys
import time

import numpy as np


def interleaved(cases, repeats):
    """The best time of each case, the cases run in turn within every repeat."""
    times = {name: [] for name in cases}
    for _ in range(repeats):
        for name, fn in cases.items():
            t = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - t)
    return {name: min(ts) for name, ts in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=10_000_000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--threads", default="1,2,4")
    parser.add_argument("--chunk", type=int, default=250_000)
    args = parser.parse_args()
    threads = [int(t) for t in args.threads.split(",")]

    try:
        import gsw
    except ImportError:
        sys.exit("bench_si: gsw is not installed; install Debian's python3-gsw")
    import dask
    import dask.array as da
    from state_velk_mod import si

    n = args.points
    rng = np.random.default_rng(2024)
    sp = rng.uniform(30.0, 38.0, n)
    pt = rng.uniform(-2.0, 30.0, n)
    p = rng.uniform(0.0, 6000.0, n)
    out = np.empty(n)

    # ---- One core ----------------------------------------------------------------------------
    cpus = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpus[-1]})
    cases = {
        "gsw.rho": lambda: gsw.rho(sp, pt, p),
        "si.rho mwjf": lambda: si.rho(sp, pt, p),
        "si.rho jmcd": lambda: si.rho(sp, pt, p, formulation="jmcd"),
        "si.rho line": lambda: si.rho(sp, pt, p, formulation="line"),
        "si.rho mwjf, out=": lambda: si.rho(sp, pt, p, out=out),
        "si.alpha mwjf": lambda: si.alpha(sp, pt, p),
        "si.beta mwjf": lambda: si.beta(sp, pt, p),
        "si.drho_dp mwjf": lambda: si.drho_dp(sp, pt, p),
        "si.rho mwjf, nan outside": lambda: si.rho(sp, pt, p, out_of_range="nan"),
    }
    for fn in cases.values():
        fn()  # warm up
    times = interleaved(cases, args.repeats)
    print(f"One core, {n:,} points, best of {args.repeats}; gsw {gsw.__version__}, "
          f"numpy {np.__version__}")
    print(f"  {'function':28s} {'ns/point':>9s} {'gsw.rho / this':>15s}")
    for name, t in times.items():
        print(f"  {name:28s} {t / n * 1e9:9.2f} {times['gsw.rho'] / t:15.2f}")
    os.sched_setaffinity(0, cpus)

    # ---- Threads -----------------------------------------------------------------------------
    chunks = (args.chunk,)
    dsp, dpt, dp = (da.from_array(a, chunks=chunks) for a in (sp, pt, p))
    graphs = {
        "si.rho mwjf": si.rho(dsp, dpt, dp),
        "si.rho jmcd": si.rho(dsp, dpt, dp, formulation="jmcd"),
        "gsw.rho": da.map_blocks(gsw.rho, dsp, dpt, dp, dtype=np.float64),
        "np.exp": da.exp(dsp),
        "np.arctan2": da.arctan2(dsp, dpt),
    }
    results = {}
    def persist(graph, k):
        return lambda: dask.persist(graph, scheduler="threads", num_workers=k)

    for k in threads:
        cases = {name: persist(g, k) for name, g in graphs.items()}
        for fn in cases.values():
            fn()
        results[k] = interleaved(cases, args.repeats)
    print(f"\nDask threads, {n:,} points in chunks of {args.chunk:,} "
          f"({-(-n // args.chunk)} chunks), best of {args.repeats}; dask {dask.__version__}")
    header = "".join(f"{f'{k} thr ms':>11s}" for k in threads)
    speedups = "".join(f"{f'x{k}':>7s}" for k in threads[1:])
    print(f"  {'function':16s}{header}{speedups}")
    for name in graphs:
        ms = "".join(f"{results[k][name] * 1e3:11.1f}" for k in threads)
        up = "".join(f"{results[threads[0]][name] / results[k][name]:7.2f}" for k in threads[1:])
        print(f"  {name:16s}{ms}{up}")


if __name__ == "__main__":
    main()
