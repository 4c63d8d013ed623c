#!/usr/bin/env bash
# Configures and builds into build/ (binaries in build/bin).
#   scripts/build.sh                 everything: programs, tests and benchmarks
#   scripts/build.sh TARGET...       only those targets (the demo: exportsvc importsvc zunctl)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
if (($#)); then
  cmake --build build -j"$(nproc)" --target "$@"
else
  cmake --build build -j"$(nproc)"
fi
