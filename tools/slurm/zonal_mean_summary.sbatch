#!/bin/bash
# The job that follows the arrays of submit_zonal_mean: writes the summary of the run (which
# files failed and why, as zonal_mean_batch --summary prints it) to summary.txt in the working
# directory (--chdir). Argument: the path of tools/zonal_mean_batch. The job ends COMPLETED when
# it wrote the summary, whether or not files failed, and FAILED only when it could not.
#SBATCH --job-name=zonal_mean_summary
#SBATCH --ntasks=1
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "zonal_mean_summary: run this script through submit_zonal_mean" >&2
  exit 2
fi
partial=.summary.txt.${SLURM_JOB_ID:-$$}
"$1" --summary -w "$PWD" >"$partial"
status=$?
# zonal_mean_batch --summary: 0 every file processed, 1 some failed; anything else is its own error.
if [ $status -le 1 ] && [ -s "$partial" ] && mv -f -- "$partial" summary.txt; then
  echo "zonal_mean_summary: wrote $PWD/summary.txt"
  exit 0
fi
rm -f -- "$partial"
echo "zonal_mean_summary: could not write $PWD/summary.txt (zonal_mean_batch --summary exited $status)" >&2
exit 1
