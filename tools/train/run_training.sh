#!/usr/bin/env bash
# Trains both networks side by side on phantoms and the real traced B-scans
# of subjects 01-05 (subjects 06 and 07 are kept for judging), each
# data-parallel over three processes of one torch thread with one data
# process each (six torch threads in all), then exports them into model/.
# Both start from the networks shipped at commit 115b9c3 (trained on whole
# B-scans), or from those of STRATAVIEW_TRAIN_START (a folder holding
# stratamodel_sparse.enc and chunks/, as export_model.py writes them), and are
# fine-tuned on the depth crops the window gives them. Not run in CI: its
# outputs are committed.
#   bash tools/train/run_training.sh REAL_DIR [minutes]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
real="${1:?usage: run_training.sh REAL_DIR [minutes]}"
minutes="${2:-72}"
from=115b9c3
out="${STRATAVIEW_TRAIN_DIR:-$root/build/train}"
start="$out/start"
if [ -n "${STRATAVIEW_TRAIN_START:-}" ]; then
  start="$STRATAVIEW_TRAIN_START"
else
  mkdir -p "$start/chunks"
  git -C "$root" show "$from:model/stratamodel_sparse.enc" > "$start/stratamodel_sparse.enc"
  for f in $(git -C "$root" ls-tree --name-only "$from" model/chunks/); do
    git -C "$root" show "$from:$f" > "$start/chunks/$(basename "$f")"
  done
fi
export OMP_WAIT_POLICY=PASSIVE OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
/usr/bin/python3 "$here/train_model.py" --channels 3 --minutes "$minutes" --processes 3 --port 29531 \
    --real "$real" --start "$start/chunks/stratamodel.meta.json" --out "$out/normal.pt" > "$out/normal.log" 2>&1 &
normal=$!
/usr/bin/python3 "$here/train_model.py" --channels 1 --minutes "$minutes" --processes 3 --port 29532 \
    --real "$real" --start "$start/stratamodel_sparse.enc" --out "$out/sparse.pt" > "$out/sparse.log" 2>&1 &
sparse=$!
wait "$normal" "$sparse"
/usr/bin/python3 "$here/export_model.py" "$out/normal.pt" "$out/sparse.pt"
