#!/usr/bin/env bash
# Installs the Debian packages StrataView builds and tests against.
# Idempotent: when every package is already present it does nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  libvtk9-dev
  python3-dev python3-numpy pybind11-dev
  libopencv-dnn-dev
  libtiff-dev libdcmtk-dev libmatio-dev libhdf5-dev libdeflate-dev zlib1g-dev
  libcurl4-openssl-dev libboost-math-dev nlohmann-json3-dev
  libminizip-dev
  libtbb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri
  python3-scipy python3-h5py python3-tifffile python3-pydicom
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
