"""Running the program on files: packs of files, each through one run of the program's FILE mode,
in parallel on this machine or as the tasks of a Dask distributed cluster."""

import os
import shutil
import signal
import subprocess
import tempfile
import uuid
from concurrent.futures import ThreadPoolExecutor

from ._open import _display, open_dataset, open_mfdataset

PROGRAM = "zonal_mean_TSD_htfw_velk4_svar"

# What a file costs beside its bytes, in bytes of reading (the program's start, the grid, the
# output), so that packs of small files are not packs of one.
_FILE_COST = 4 << 20


class ZonalMeanError(RuntimeError):
    """The program refused a file, or could not be run.

    When files failed, the message has one line per failed file with the program's own line,
    `failed` maps each failed path (as given) to that line, and `dataset` holds the combined
    results of the files that succeeded (None when none did, or for a single path)."""

    def __init__(self, message, failed=None, dataset=None):
        super().__init__(message)
        self.failed = dict(failed or {})
        self.dataset = dataset


def find_program():
    """The zonal-mean program: $ZONAL_MEAN_PROGRAM, else the one installed with this package
    (PREFIX/bin beside PREFIX/lib/python3/...), else the one on PATH."""
    explicit = os.environ.get("ZONAL_MEAN_PROGRAM")
    if explicit:
        if not (os.path.isfile(explicit) and os.access(explicit, os.X_OK)):
            raise ZonalMeanError("ZONAL_MEAN_PROGRAM is %s, which is not an executable file; set it to "
                                 "the program's path or unset it" % explicit)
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


def _path_bytes(path, what):
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError("%s must be str, bytes or os.PathLike, not %s" % (what, type(path).__name__))
    return os.fsencode(path)


def _last_line(data):
    lines = [line.strip() for line in data.splitlines() if line.strip()]
    return lines[-1].decode("utf-8", "backslashreplace") if lines else ""


# Signals that ask a run to stop, after which the files left are not run again; after any other
# (a crash, the kernel's out-of-memory killer) they are.
_STOP_SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT}


def _signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


def run_pack(program, files, options, cwd=None):
    """Runs the program once on a pack of files (bytes paths) in FILE mode, quiet, with a log and
    an exit status per file in a private directory, and returns for each file (0, None) or
    (1, the program's line). A file that kills the program takes no other file with it: the
    files after it run again in a new run (not after SIGINT, SIGTERM, SIGHUP or SIGQUIT, which ask
    the run to stop: those files are reported as not run). A command line the program refuses (exit status 2)
    raises ZonalMeanError with the program's line. Runs where it is called: on this machine, or
    on a Dask worker."""
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        import socket

        raise ZonalMeanError("%s cannot be run on %s: install the program at the same path on every "
                             "worker of the cluster" % (program, socket.gethostname()))
    if cwd is not None and not os.path.isdir(cwd):
        cwd = None
    results = [None] * len(files)
    todo = list(range(len(files)))
    while todo:
        logs = tempfile.mkdtemp(prefix="zonal_mean-")
        try:
            args = [program, "-q", "--log-dir", logs, *options, "--", *(files[i] for i in todo)]
            run = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, cwd=cwd)
            if run.returncode == 2:
                raise ZonalMeanError("%s refused the command line: %s"
                                     % (program, _last_line(run.stderr) or "exit status 2"))
            reasons = {}
            for line in run.stderr.splitlines():
                if line.startswith(b" FAILED "):
                    reasons.setdefault(line[len(b" FAILED "):], line)
            rest, culprit_found = [], False
            for i in todo:
                base = os.path.join(os.fsencode(logs), os.path.basename(files[i]))
                try:
                    with open(base + b".status", "rb") as f:
                        status = f.read().strip()
                except FileNotFoundError:
                    status = None
                if status == b"0":
                    results[i] = (0, None)
                elif status is not None:
                    prefix = files[i] + b": "
                    why = next((v[len(b" FAILED ") + len(prefix):] for k, v in reasons.items()
                                if k.startswith(prefix)), None)
                    if why is None:
                        try:
                            with open(base + b".log", "rb") as f:
                                why = f.read()
                        except FileNotFoundError:
                            why = b"exit status " + status
                    results[i] = (1, _last_line(why))
                elif run.returncode < 0 and not culprit_found:
                    # The files run in order: the first without an exit status is the one the
                    # program was on when the signal ended it.
                    culprit_found = True
                    results[i] = (1, "the program was ended by %s while on this file"
                                  % _signal_name(-run.returncode))
                elif run.returncode < 0 and -run.returncode in _STOP_SIGNALS:
                    # Someone asked the run to stop (Ctrl-C, scancel): the rest is not run again.
                    results[i] = (1, "not run: the run was stopped by %s" % _signal_name(-run.returncode))
                elif run.returncode < 0:
                    rest.append(i)
                else:
                    results[i] = (1, "the program ended with exit status %d before this file ended"
                                  % run.returncode)
            todo = rest
        finally:
            shutil.rmtree(logs, ignore_errors=True)
    return results


def plan_packs(sizes, jobs):
    """Packs of file indices for `jobs` runs at a time: the largest files first, each pack about
    1/(2 jobs) of the work still left when it is made, so that packs shrink towards the end and
    the runs end together. One pack when jobs is 1."""
    order = sorted(range(len(sizes)), key=lambda i: -sizes[i])
    if jobs <= 1:
        return [order] if order else []
    cost = [s + _FILE_COST for s in sizes]
    left = sum(cost)
    packs, i = [], 0
    while i < len(order):
        target = left / (2.0 * jobs)
        pack, done = [], 0
        while i < len(order) and (not pack or done + cost[order[i]] <= target):
            pack.append(order[i])
            done += cost[order[i]]
            i += 1
        packs.append(pack)
        left -= done
    return packs


def _usable_cpus():
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


def write_regions(history, path, grid_dir=None):
    """Writes the masks of the program's four built-in regions on the grid of the history file as
    the regions file `path` (the program's --write-regions), to edit and give to compute(...,
    regions=path). The grid file is looked for in grid_dir, beside the input, then in the
    working directory. ZonalMeanError with the program's line when it cannot."""
    program = find_program()
    args = [program, "-q", "--write-regions", _path_bytes(path, "the regions file's path")]
    if grid_dir is not None:
        args += [b"-g", _path_bytes(grid_dir, "grid_dir")]
    args += [b"--", _path_bytes(history, "a history file path")]
    run = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if run.returncode != 0:
        raise ZonalMeanError("%s: %s" % (_display(history), _last_line(run.stderr + run.stdout)
                                         or "exit status %d" % run.returncode))


def compute(paths, grid_dir=None, output_dir=None, workers=None, jobs=None, cf=False, client=None, regions=None,
            band_width=None, counts=False, transports=False):
    """Runs the zonal-mean program on history files and returns their results.

    paths: one path or a list of them (str, bytes or os.PathLike, any bytes in the name). Each
    result is TSDsurf_<file name> in output_dir (made when missing; default: the working
    directory), an existing one replaced; two inputs of the same name are refused. The grid file
    is looked for in grid_dir, beside the input, then in the working directory. cf=True asks for
    the CF layout (the program's --cf), and with it: regions, a regions file whose regions the
    means are taken over instead of the four built-in ones (--regions; see write_regions);
    band_width, bands of that many degrees, a divisor of 180 from 0.1 to 10 (--band-width);
    counts=True, the ocean cells and areas behind each mean (--counts); transports=True, the
    zonal integrals of the surface fluxes and the northward transports they imply
    (--transports).

    The files are run in packs, each pack by one run of the program: `jobs` runs at a time (default:
    one per processor this process may use, at most one per file), each with `workers` workers
    (the program's -j; default: the processors shared among the runs, and the program's own
    choice when there is one run). With a dask.distributed `client` the packs are tasks of its
    cluster (jobs defaults to its worker threads, workers to 1); inputs, outputs and the program
    (as find_program() finds it here) must then be reachable at the same paths from its workers.

    Returns open_dataset of the result for a single path, open_mfdataset of the results for a
    list (combined along time). When files fail, the others still run to their end; then
    ZonalMeanError is raised, naming every failed file with the program's line, with `.failed`
    (path -> line) and `.dataset` (the results of the other files, combined, or None)."""
    beyond = [name for name, given in (("regions", regions is not None), ("band_width", band_width is not None),
                                       ("counts", counts), ("transports", transports)) if given]
    if beyond and not cf:
        raise ValueError("%s write results of the CF layout: give cf=True" % ", ".join(beyond))
    single = isinstance(paths, (str, bytes, os.PathLike))
    given = [paths] if single else list(paths)
    files = [_path_bytes(p, "a history file path") for p in given]
    if not files:
        raise ValueError("compute needs at least one history file")
    out_dir = _path_bytes(output_dir, "output_dir") if output_dir is not None else None
    seen = {}
    for p in files:
        base = os.path.basename(p)
        if base in seen and seen[base] == p:
            raise ValueError("%s is given twice" % _display(p))
        if base in seen:
            raise ValueError("%s and %s would both write TSDsurf_%s: run them into different "
                             "output directories" % (_display(seen[base]), _display(p), _display(base)))
        seen[base] = p
    if client is not None:
        # The cluster's workers run elsewhere, in other working directories.
        cwd = os.getcwd()
        files = [os.path.abspath(p) for p in files]
        out_dir = os.path.abspath(out_dir if out_dir is not None else os.fsencode(cwd))
        grid = os.path.abspath(_path_bytes(grid_dir, "grid_dir")) if grid_dir is not None else None
        region_file = os.path.abspath(_path_bytes(regions, "regions")) if regions is not None else None
        slots = sum(client.nthreads().values()) or 1
    else:
        cwd = None
        grid = _path_bytes(grid_dir, "grid_dir") if grid_dir is not None else None
        region_file = _path_bytes(regions, "regions") if regions is not None else None
        slots = _usable_cpus()
    jobs = max(1, min(int(jobs) if jobs is not None else slots, len(files)))
    if workers is None:
        if client is not None:
            workers = 1
        elif jobs > 1:
            workers = max(1, slots // jobs)
    options = []
    if out_dir is not None:
        os.makedirs(out_dir, exist_ok=True)
        options += [b"-o", out_dir]
    if grid is not None:
        options += [b"-g", grid]
    if workers is not None:
        options += [b"-j", str(int(workers)).encode()]
    if cf:
        options.append(b"--cf")
    if region_file is not None:
        options += [b"--regions", region_file]
    if band_width is not None:
        options += [b"--band-width", ("%r" % float(band_width)).encode()]
    if counts:
        options.append(b"--counts")
    if transports:
        options.append(b"--transports")
    program = find_program()

    sizes = []
    for p in files:
        try:
            sizes.append(os.stat(p).st_size)
        except OSError:
            sizes.append(0)
    packs = plan_packs(sizes, jobs)
    pack_files = [[files[i] for i in pack] for pack in packs]
    if client is not None:
        token = uuid.uuid4().hex[:12]
        futures = client.map(run_pack, [program] * len(packs), pack_files, [options] * len(packs),
                             [cwd] * len(packs), pure=False,
                             key=["zonal_mean-pack-%s-%d" % (token, n) for n in range(len(packs))])
        pack_results = client.gather(futures)
    elif len(packs) == 1:
        pack_results = [run_pack(program, pack_files[0], options)]
    else:
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            pack_results = list(pool.map(lambda fs: run_pack(program, fs, options), pack_files))

    results = [None] * len(files)
    for pack, outcome in zip(packs, pack_results):
        for i, result in zip(pack, outcome):
            results[i] = result
    base_dir = out_dir if out_dir is not None else os.fsencode(os.curdir)
    outputs = [os.path.join(base_dir, b"TSDsurf_" + os.path.basename(p)) for p in files]
    failed = {given[i]: r[1] for i, r in enumerate(results) if r[0] != 0}
    done = [os.fsdecode(outputs[i]) for i, r in enumerate(results) if r[0] == 0]
    if single:
        if failed:
            raise ZonalMeanError("%s: %s" % (_display(given[0]), failed[given[0]]), failed)
        return open_dataset(done[0])
    dataset = open_mfdataset(done) if done else None
    if failed:
        lines = ["  %s: %s" % (_display(p), why) for p, why in failed.items()]
        raise ZonalMeanError("%d of %d files failed (the results of the others are in .dataset):\n%s"
                             % (len(failed), len(files), "\n".join(lines)), failed, dataset)
    return dataset

