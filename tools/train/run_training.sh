#!/usr/bin/env bash
# Trains both networks side by side (each data-parallel over two processes of
# one torch thread, with one data process each; four torch threads in all,
# niced), then exports them into model/. Not run in CI: its outputs are
# committed.
#   bash tools/train/run_training.sh [minutes]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${STRATAVIEW_TRAIN_DIR:-$root/build/train}"
minutes="${1:-78}"
mkdir -p "$out"
export OMP_WAIT_POLICY=PASSIVE OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
nice -n 5 /usr/bin/python3 "$here/train_model.py" --channels 3 --minutes "$minutes" --processes 2 --port 29531 \
    --out "$out/normal.pt" > "$out/normal.log" 2>&1 &
normal=$!
nice -n 5 /usr/bin/python3 "$here/train_model.py" --channels 1 --minutes "$minutes" --processes 2 --port 29532 \
    --out "$out/sparse.pt" > "$out/sparse.log" 2>&1 &
sparse=$!
wait "$normal" "$sparse"
/usr/bin/python3 "$here/export_model.py" "$out/normal.pt" "$out/sparse.pt"
