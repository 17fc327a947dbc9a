#!/usr/bin/env bash
# Installs dependencies, builds StrataView and opens it in the qorvex host with
# a synthetic sample (OCT, OCTA and its boundaries) loaded through the File tab
# and also put into the host's workspace.
# Further arguments go to the host (more files, --theme light).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${STRATAVIEW_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)"

samples="$build/samples"
if [ ! -f "$samples/phantom.mat" ] || [ ! -f "$samples/phantom_octa.tif" ]; then
  "$build/bin/strataview-phantom" "$samples" --octa >/dev/null
fi
echo "Sample files in $samples"
# The AI model ships as chunks, staged by the build in "$build/model/chunks";
# the weight store rebuilds the model from them into its cache. No download
# URL unless one is given, so nothing reaches the network.
export QORVEX_EXT_MODEL_URL="${QORVEX_EXT_MODEL_URL-}"
[ -f "$build/model/chunks/stratamodel.meta.json" ] || echo "Warning: the model chunks were not staged in $build/model" >&2
exec "$build/bin/qorvex" --open "$samples/phantom.tif" --octa "$samples/phantom_octa.tif" --seg "$samples/phantom_seg.qvd" \
  "$samples/phantom.mat" "$samples/phantom_seg.qvd" "$@"
