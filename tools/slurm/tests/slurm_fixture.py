"""Shared set-up of the Slurm tool tests: a single-node cluster started by test-cluster for the
test module (stopped at its end, and by test-cluster's watchdog if this process is killed), and
helpers that submit, wait and read job states.

A module calls start_cluster() in setUpModule and main() as its entry point. When no cluster can
be started here (not root, or the Slurm and munge packages missing) every test is skipped with
the reason, and main() exits 77, which CTest reports as a skipped test, never as a pass."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests"))

from tool_fixture import GENERATOR, PROGRAM, TOOLS, ToolTest  # noqa: E402

SLURM_TOOLS = os.path.join(TOOLS, "slurm")
SUBMIT = os.path.join(SLURM_TOOLS, "submit_zonal_mean")
BATCH = os.path.join(TOOLS, "zonal_mean_batch")
TEST_CLUSTER = os.path.join(HERE, "test-cluster")

# The longest a whole submission of the tests may take before the test gives up on it.
WAIT_SECONDS = 240

_cluster = {}


def start_cluster(*options):
    """Starts the module's cluster; raises SkipTest with the reason when none can be started."""
    directory = tempfile.mkdtemp(prefix="zm_slurm_")
    started = subprocess.run([TEST_CLUSTER, "start", directory, "--owner", str(os.getpid()), *options],
                             capture_output=True, text=True)
    if started.returncode == 77:
        shutil.rmtree(directory, ignore_errors=True)
        raise unittest.SkipTest(started.stderr.strip())
    if started.returncode != 0:
        subprocess.run([TEST_CLUSTER, "stop", directory], capture_output=True)
        raise RuntimeError(f"test-cluster start failed:\n{started.stdout}{started.stderr}")
    _cluster["dir"] = directory
    os.environ["SLURM_CONF"] = os.path.join(directory, "slurm.conf")
    unittest.addModuleCleanup(stop_cluster)


def stop_cluster():
    directory = _cluster.pop("dir", None)
    if directory:
        subprocess.run([TEST_CLUSTER, "stop", directory], capture_output=True)
        shutil.rmtree(directory, ignore_errors=True)


def cluster_config(key):
    """A value of `scontrol show config`."""
    config = subprocess.run(["scontrol", "show", "config"], capture_output=True, text=True, check=True).stdout
    match = re.search(rf"^{re.escape(key)}\s*=\s*(\S+)", config, re.M)
    if not match:
        raise AssertionError(f"scontrol show config has no {key}")
    return match.group(1)


def node_memory_mb():
    """The RealMemory of the cluster's one node, in MB."""
    shown = subprocess.run(["scontrol", "-o", "show", "node"], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"RealMemory=(\d+)", shown).group(1))


def jobs(job_id):
    """Every job (every array task) of job_id, as dicts of scontrol's fields."""
    for attempt in range(5):  # a busy controller may not answer at once
        shown = subprocess.run(["scontrol", "-o", "show", "job", str(job_id)], capture_output=True, text=True)
        if shown.returncode == 0:
            break
        time.sleep(0.5)
    if shown.returncode != 0:
        raise AssertionError(f"scontrol show job {job_id}: {shown.stderr.strip()}")
    shown = shown.stdout
    return [dict(re.findall(r"(\w+)=(\S*)", line)) for line in shown.splitlines() if line.strip()]


def task_indices(records):
    """The array task indices that job records cover (a pending array shows as one record whose
    ArrayTaskId is a range such as 0-4%50)."""
    indices = []
    for record in records:
        for part in record["ArrayTaskId"].split("%")[0].split(","):
            first, _, last = part.partition("-")
            indices.extend(range(int(first), int(last or first) + 1))
    return sorted(indices)


def queued():
    """IDs of the jobs still queued or running on the cluster."""
    return subprocess.run(["squeue", "-h", "-o", "%F"], capture_output=True, text=True,
                          check=True).stdout.split()


class SlurmTest(ToolTest):
    def setUp(self):
        super().setUp()
        self.addCleanup(self.cancel_leftovers)

    def cancel_leftovers(self):
        """Cancels what a test left queued and waits until it is gone, so that the next test
        starts with an empty queue."""
        left = sorted(set(queued()))
        if left:
            subprocess.run(["scancel", *left], capture_output=True)
        deadline = time.monotonic() + 60
        while queued() and time.monotonic() < deadline:
            time.sleep(0.2)

    def submit(self, *args, env=None, submit=SUBMIT):
        return subprocess.run([submit, *args], capture_output=True, text=True, cwd=self.dir,
                              env=env, timeout=WAIT_SECONDS, stdin=subprocess.DEVNULL)

    def local_batch(self, workdir, *args):
        """The same files through zonal_mean_batch on this machine, for comparison."""
        run = subprocess.run([BATCH, "--program", PROGRAM, "--workdir", workdir, *args], capture_output=True,
                             text=True, cwd=self.dir)
        return run

    @staticmethod
    def job_ids(output):
        """The array job IDs and the summary job ID that submit_zonal_mean printed."""
        arrays = re.search(r"submitted (?:job array (\d+)|\d+ job arrays \(([\d ]+);)", output)
        summary = re.search(r"summary job (\d+)", output)
        if not (arrays and summary):
            raise AssertionError(f"no job IDs in the output:\n{output}")
        return (arrays.group(1) or arrays.group(2)).split(), summary.group(1)

    def assertSameBytes(self, first, second):
        with open(first, "rb") as f, open(second, "rb") as g:
            self.assertTrue(f.read() == g.read(), f"{first} and {second} differ")


def main():
    result = unittest.main(exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped and len(result.skipped) >= result.testsRun:
        print("skipped: " + "; ".join(sorted({reason for _, reason in result.skipped})), file=sys.stderr)
        sys.exit(77)
    sys.exit(0)
