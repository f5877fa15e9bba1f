#!/bin/bash
# One task of a Slurm job array: the zonal-mean program on its share of the input list. Submitted
# by submit_zonal_mean, which sets the array range, the working directory (--chdir), memory and
# time limit (from the program's estimate, or --mem/--time), and gives the arguments
#   BATCH PROGRAM LIST FILES_PER_TASK OFFSET
# BATCH is tools/zonal_mean_batch (its --job mode runs one file), PROGRAM the zonal-mean program,
# LIST the files of this submission, one absolute path a line. Task SLURM_ARRAY_TASK_ID of this
# array runs the FILES_PER_TASK files from line (OFFSET + SLURM_ARRAY_TASK_ID) * FILES_PER_TASK + 1
# on, one after the other. The task fails (exit 1) when any of its files failed; which and why is
# in the summary.
#SBATCH --job-name=zonal_mean
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
set -uo pipefail

if [ $# -ne 5 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "zonal_mean_array: run this script through submit_zonal_mean, which submits it as a job array" >&2
  exit 2
fi
batch=$1 program=$2 list=$3 per_task=$4 offset=$5
# The program runs as many workers as the task has cores.
export ZONAL_MEAN_WORKERS=${SLURM_CPUS_PER_TASK:-1}

first=$(((offset + SLURM_ARRAY_TASK_ID) * per_task + 1))
mapfile -t inputs < <(sed -n "${first},$((first + per_task - 1))p" "$list")
if [ ${#inputs[@]} -eq 0 ]; then
  echo "zonal_mean_array: no line $first in $list (was it changed after the submission?)" >&2
  exit 2
fi
status=0
for input in "${inputs[@]}"; do
  echo "zonal_mean_array: task $SLURM_ARRAY_TASK_ID on $(hostname): $input"
  "$batch" --job "$PWD" "$program" "$input" || status=1
done
exit $status
