"""The memory a run of the program takes: the proportional set size of the program and of every
process it starts (shared pages counted once over them all), sampled while they run. Used by the
tests of the run plan and by the benchmark.

The proportional set size counts a page that other programs map too (the pages of the libraries
that another run beside it has loaded) only in part; alone=True counts what the run takes when it
runs alone: each mapped file's pages once over the run's processes, whoever else maps them."""

import os
import subprocess
import threading


def tree_pss(pid):
    """Proportional set size (bytes) of a process and all its descendants, now."""
    total = 0
    pending = [pid]
    while pending:
        p = pending.pop()
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1]) * 1024
                        break
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    pending += [int(c) for c in f.read().split()]
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            pass
    return total


def tree_pids(pid):
    """A process and all its descendants."""
    pids, pending = [], [pid]
    while pending:
        p = pending.pop()
        pids.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    pending += [int(c) for c in f.read().split()]
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            pass
    return pids


def tree_memory_alone(pid):
    """The memory (bytes) of a process and its descendants as if they ran alone: the proportional
    set size of their anonymous pages (which only they can share), and each mapped file's resident
    pages once, the most any of them holds. /proc/PID/smaps is read in pieces, so a mapping that
    grows meanwhile can be listed twice: each is counted once, by where it starts."""
    anonymous = {}
    files = {}
    for p in tree_pids(pid):
        try:
            with open(f"/proc/{p}/smaps") as f:
                start = path = None
                for line in f:
                    fields = line.split()
                    if not fields:
                        continue
                    if not fields[0].endswith(":") or "-" in fields[0]:
                        # A mapping: address range, permissions, offset, device, inode, path.
                        start = fields[0].split("-")[0]
                        path = (fields[5], fields[2]) if len(fields) >= 6 and fields[5].startswith("/") else None
                    elif fields[0] == "Rss:" and path is not None:
                        files[path] = max(files.get(path, 0), int(fields[1]) * 1024)
                    elif fields[0] == "Pss:" and path is None and start is not None:
                        anonymous[p, start] = int(fields[1]) * 1024
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            pass
    return sum(anonymous.values()) + sum(files.values())


def peak_pss(argv, cwd=None, env=None, interval=0.001, alone=False):
    """Runs argv and gives (exit status, peak summed proportional set size in bytes, standard error)."""
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], tree_memory_alone(proc.pid) if alone else tree_pss(proc.pid))
            done.wait(interval)

    sampler = threading.Thread(target=sample)
    sampler.start()
    _, err = proc.communicate()
    done.set()
    sampler.join()
    return proc.returncode, peak[0], err.decode(errors="replace")
