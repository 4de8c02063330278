#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the viewer.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh

BUILD_DIR=build/release
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)"

if [ -x "$BUILD_DIR/bin/quillmere" ]; then
  exec "$BUILD_DIR/bin/quillmere" "$@"
fi
echo "The viewer was not built; the engine library is in $BUILD_DIR." >&2
