#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the viewer need.
# Idempotent: apt-get runs only when something is missing.
set -euo pipefail

PACKAGES=(
  cmake g++ pkg-config make
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev libpugixml-dev libhdf5-dev
  libgl-dev libglu1-mesa-dev libgl1-mesa-dri
  xvfb xauth xdotool imagemagick zip
  libxml2-utils neuron python3-neuron
  # What the outside readers in ../shared/peers need: MorphIO and NeuroM, and GENESIS's readcell.
  libhdf5-103-1 libcurl4 python3-numpy python3-scipy python3-pandas python3-matplotlib
  python3-yaml python3-click python3-tqdm python3-cached-property libfl2 libtinfo6
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
