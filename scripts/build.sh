#!/usr/bin/env bash
# Configures and builds into build/ (binaries in build/bin), warnings as errors.
#   scripts/build.sh                 everything: programs, tests and benchmarks
#   scripts/build.sh TARGET...       only those targets (the demo: exportsvc importsvc zunctl)
#   scripts/build.sh --sanitize ...  the same with AddressSanitizer and UBSan, into build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
sanitize=
build_type=${BUILD_TYPE:-RelWithDebInfo}
if [ "${1:-}" = --sanitize ]; then
  shift
  build=build-asan
  sanitize=address,undefined
  # Debug keeps the assertions; the sanitizer settings raise its -O0 to -O1.
  build_type=${BUILD_TYPE:-Debug}
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$build_type" -DZUN_WERROR=ON \
  -DZUN_SANITIZE="$sanitize" >/dev/null
if (($#)); then
  cmake --build "$build" -j"$(nproc)" --target "$@"
else
  cmake --build "$build" -j"$(nproc)"
fi
