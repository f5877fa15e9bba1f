#!/bin/bash
# One task of a Slurm job array: the zonal-mean program on its pack of files. Submitted by
# submit_zonal_mean, which sets the array range, the working directory (--chdir), memory and
# time limit (from the program's estimate, or --mem/--time), and gives the arguments
#   BATCH PROGRAM LIST PACKS OFFSET LAYOUT [OPTION...]
# BATCH is tools/zonal_mean_batch, PROGRAM the zonal-mean program, LIST the files of this
# submission pack after pack, one absolute path a line, and PACKS one line a task: the byte offset
# of the task's first file in LIST and its number of files. Task SLURM_ARRAY_TASK_ID of this array
# runs the pack of line OFFSET + SLURM_ARRAY_TASK_ID (from 0) of PACKS, through the program's FILE
# mode with as many workers as the task has cores, writing the results in LAYOUT: legacy, or cf
# for the program's --cf, with the CF layout's OPTIONs (--regions FILE, --band-width DEG, --counts,
# --transports) after it. A file that kills the program fails alone. The task fails (exit 1) when
# any of its files failed; which and why is in the summary.
#SBATCH --job-name=zonal_mean
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
set -uo pipefail

if [ $# -lt 6 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "zonal_mean_array: run this script through submit_zonal_mean, which submits it as a job array" >&2
  exit 2
fi
batch=$1 program=$2 list=$3 packs=$4 offset=$5 layout=$6
shift 6
case $layout in
  legacy | cf) ;;
  *) echo "zonal_mean_array: the layout must be legacy or cf (the sixth argument)" >&2; exit 2 ;;
esac
exec "$batch" --slurm-task "$PWD" "$program" "$list" "$packs" "$((offset + SLURM_ARRAY_TASK_ID))" "$layout" "$@"
