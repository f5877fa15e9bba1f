#!/bin/bash
# One task of a Slurm job array: the zonal-mean program on line SLURM_ARRAY_TASK_ID of the input
# list. Submitted by submit_zonal_mean, which sets the array range, the working directory
# (--chdir) and the environment:
#   ZM_BATCH    path of tools/zonal_mean_batch (its --job mode runs one file)
#   ZM_PROGRAM  path of zonal_mean_TSD_htfw_velk4_svar
#   ZM_INPUTS   the input list, one absolute path a line (WORKDIR/inputs.txt)
# Adjust the resources below to the size of the history files.
#SBATCH --job-name=zonal_mean
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=4G
#SBATCH --time=01:00:00
set -uo pipefail

: "${SLURM_ARRAY_TASK_ID:?run this script as a Slurm array job (see submit_zonal_mean)}"
input=$(sed -n "${SLURM_ARRAY_TASK_ID}p" "${ZM_INPUTS:?}")
if [ -z "$input" ]; then
  echo "zonal_mean_array: no line $SLURM_ARRAY_TASK_ID in $ZM_INPUTS" >&2
  exit 2
fi
echo "zonal_mean_array: task $SLURM_ARRAY_TASK_ID on $(hostname): $input"
exec "${ZM_BATCH:?}" --job "$PWD" "${ZM_PROGRAM:?}" "$input"
