#!/bin/bash
# One Slurm job array over many captures: each task analyses one capture of
# captures.list (one path per line, on storage every node sees) with the
# installed tarnwick, and writes its workbook and JSON document to results/.
# Submit from the folder that holds captures.list, one task per line, at most
# 20 running at once:
#
#   find /srv/captures -type f \( -name '*.pcap*' -o -name '*.cap' \) > captures.list
#   mkdir -p logs results
#   sbatch --array=0-$(($(wc -l < captures.list) - 1))%20 slurm-array.sh
#
# Then merge the JSON documents as README.md, "Many machines", shows.
#SBATCH --job-name=tarnwick
#SBATCH --cpus-per-task=2
#SBATCH --mem=2G
#SBATCH --output=logs/%A_%a.log
set -euo pipefail

list=${CAPTURE_LIST:-captures.list}
capture=$(sed -n "$((SLURM_ARRAY_TASK_ID + 1))p" "$list")
[[ -n $capture ]] || { echo "no line $((SLURM_ARRAY_TASK_ID + 1)) in $list" >&2; exit 2; }
# The task number keeps captures of the same name in different folders apart.
name="$SLURM_ARRAY_TASK_ID-$(basename "$capture")"
mkdir -p results
exec tarnwick -i "$capture" -o "results/$name.xlsx" --json "results/$name.json"
