#!/bin/bash
# A Dask cluster as one Slurm job, for zonal_mean.compute(..., client=...): the scheduler runs in
# the batch script, and one Dask worker per Slurm task (srun), with a thread per core of its task;
# each thread runs one pack of files at a time through the zonal-mean program. Where to reach the
# scheduler goes into SCHEDULER_FILE, which must be on a file system the login node shares:
#
#   sbatch --ntasks=2 --cpus-per-task=16 dask_cluster.sbatch /scratch/$USER/dask/scheduler.json
#
#   import distributed, zonal_mean
#   client = distributed.Client(scheduler_file="/scratch/$USER/dask/scheduler.json", timeout="300s")
#   ds = zonal_mean.compute(files, client=client, grid_dir=..., output_dir=...)
#   client.shutdown()      # ends the scheduler, the workers and so the job
#
# The job inherits the environment of sbatch (PATH with the program, PYTHONPATH with the
# zonal_mean package, ZONAL_MEAN_PROGRAM). ZM_DASK_HOST, when set, is the address the scheduler and
# the workers listen on (default: Dask's choice, the node's address).
#SBATCH --job-name=zonal_mean-dask
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=2
#SBATCH --time=60
set -uo pipefail

file=${1:?usage: sbatch [options] dask_cluster.sbatch SCHEDULER_FILE}
host=()
[ -n "${ZM_DASK_HOST:-}" ] && host=(--host "$ZM_DASK_HOST")
rm -f "$file"

dask scheduler --scheduler-file "$file" "${host[@]}" --no-dashboard &
scheduler=$!
# The workers are started once the scheduler has written where to reach it.
while [ ! -s "$file" ]; do
  kill -0 "$scheduler" 2>/dev/null || { echo "dask_cluster: the scheduler did not start" >&2; exit 1; }
  sleep 0.2
done
srun --cpu-bind=none dask worker --scheduler-file "$file" "${host[@]}" --no-dashboard \
  --nworkers 1 --nthreads "${SLURM_CPUS_PER_TASK:-1}" --local-directory "${TMPDIR:-/tmp}" &
workers=$!
# The job ends when the scheduler does (client.shutdown() or scancel).
wait "$scheduler"
kill "$workers" 2>/dev/null
wait "$workers" 2>/dev/null
exit 0
