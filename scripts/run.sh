#!/usr/bin/env bash
# Installs dependencies, builds StrataView and opens it in the qorvex host.
# Any further arguments go to the host (files to put into its workspace, --theme light).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${STRATAVIEW_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)"
exec "$build/bin/qorvex" "$@"
