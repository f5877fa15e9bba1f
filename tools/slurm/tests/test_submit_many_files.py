"""submit_zonal_mean with more files than the cluster's MaxArraySize allows in one job array (the
test cluster's is set low, so that this stays quick): several arrays, several files per task, and
the results of each file those of the local batch run."""

import os
import shutil
import re

import slurm_fixture
from slurm_fixture import SlurmTest, cluster_config, jobs

FILES = 9


def setUpModule():
    slurm_fixture.start_cluster("--max-array-size", "4")


class ManyFiles(SlurmTest):
    def setUp(self):
        super().setUp()
        # Copies of one small history file under as many names, and the local batch run of them.
        self.sample(self.path("in"), "--nlon", "12", "--nlat", "10", "--records", "1", "--name", "h1.nc")
        self.names = [f"h{i}.nc" for i in range(1, FILES + 1)]
        for name in self.names[1:]:
            shutil.copy(self.path("in", "h1.nc"), self.path("in", name))
        local = self.local_batch("local", "in/*.nc")
        self.assertEqual(local.returncode, 0, local.stdout + local.stderr)
        self.max_tasks = int(cluster_config("MaxArraySize"))
        self.assertLess(self.max_tasks, FILES)

    def check_results(self, result, workdir):
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(f"{FILES} file(s): {FILES} processed, 0 failed", result.stdout)
        for name in self.names:
            self.assertSameBytes(self.path(workdir, "TSDsurf_" + name), self.path("local", "TSDsurf_" + name))

    def files_of_tasks(self, workdir, arrays):
        """The files each task ran, from the tasks' own Slurm output, by array and index."""
        ran = {}
        for array in arrays:
            for job in jobs(array):
                self.assertEqual(job["JobState"], "COMPLETED")
                index = int(job["ArrayTaskId"])
                self.assertLess(index, self.max_tasks)
                with open(self.path(workdir, "logs", f"slurm-{array}_{index}.out")) as f:
                    ran[(int(array), index)] = re.findall(r"^zonal_mean_array: task \d+ on \S+: .*/(h\d+\.nc)$",
                                                     f.read(), re.M)
        return ran

    def test_more_files_than_one_array_holds_go_into_several_arrays(self):
        result = self.submit("--workdir", "work", "--wait", "in/*.nc")
        self.check_results(result, "work")
        arrays, _ = self.job_ids(result.stdout)
        self.assertEqual(len(arrays), -(-FILES // self.max_tasks))
        ran = self.files_of_tasks("work", arrays)
        self.assertEqual(sorted(f for files in ran.values() for f in files), sorted(self.names))
        self.assertEqual({len(files) for files in ran.values()}, {1})

    def test_several_files_per_task(self):
        for per_task in (2, 3):
            with self.subTest(files_per_task=per_task):
                workdir = f"work{per_task}"
                result = self.submit("--workdir", workdir, "--files-per-task", str(per_task), "--wait", "in/*.nc")
                self.check_results(result, workdir)
                arrays, _ = self.job_ids(result.stdout)
                tasks = -(-FILES // per_task)
                self.assertEqual(len(arrays), -(-tasks // self.max_tasks))
                ran = self.files_of_tasks(workdir, arrays)
                self.assertEqual(len(ran), tasks)
                # In the order of the list: task t runs files t*N+1 .. t*N+N.
                in_order = [f for key in sorted(ran) for f in ran[key]]
                self.assertEqual(in_order, self.names)
                self.assertEqual(max(len(files) for files in ran.values()), per_task)

    def test_a_submission_refused_in_part_is_reported_as_such(self):
        # An sbatch that passes the first call on to Slurm and refuses the second, as Slurm does
        # when a limit of the account is reached: the first array runs, the files of the others
        # are reported as not submitted (never as unfinished), and a retry submits those.
        fake = self.path("fake_bin")
        os.makedirs(fake)
        with open(os.path.join(fake, "sbatch"), "w") as f:
            f.write(f"""#!/bin/sh
n=$(cat {self.path('sbatch_calls')} 2>/dev/null || echo 0)
echo $((n + 1)) >{self.path('sbatch_calls')}
if [ "$n" = 1 ]; then
  echo "sbatch: error: Batch job submission failed: Job violates accounting/QOS policy (job submit limit, user's size and/or time limits)" >&2
  exit 1
fi
exec {shutil.which('sbatch')} "$@"
""")
        os.chmod(os.path.join(fake, "sbatch"), 0o755)
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"])
        result = self.submit("--workdir", "work", "--wait", "in/*.nc", env=env)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        accepted = self.max_tasks
        self.assertIn(f"submitted job array", result.stdout)
        self.assertRegex(result.stderr.strip(), rf"^submit_zonal_mean: Slurm refused part of the submission: it accepted "
                                                rf"1 job array\(s\) with {accepted} file\(s\) and refused the next "
                                                r"\(Batch job submission failed: Job violates accounting/QOS policy .*\); "
                                                rf"the other {FILES - accepted} file\(s\) were not submitted")
        self.assertIn(f"{FILES} file(s): {accepted} processed, 0 failed, {FILES - accepted} not submitted", result.stdout)
        self.assertEqual(len(re.findall(r"^  NOT SUBMITTED h\d+\.nc ", result.stdout, re.M)), FILES - accepted)
        self.assertNotIn("UNFINISHED", result.stdout)

        retry = self.submit("--workdir", "work", "--wait", "--retry-failed")
        self.assertIn(f"retrying {FILES - accepted} file(s)", retry.stdout)
        self.check_results(retry, "work")


if __name__ == "__main__":
    slurm_fixture.main()
