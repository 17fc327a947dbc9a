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
exec "$build/bin/qorvex" --open "$samples/phantom.tif" --octa "$samples/phantom_octa.tif" --seg "$samples/phantom_seg.qvd" \
  "$samples/phantom.mat" "$samples/phantom_seg.qvd" "$@"
