#!/usr/bin/env bash
# Builds the Debian package zun-exchange_<version>_amd64.deb into build-deb/ with Debian's
# hardening flags (dpkg-buildflags), without tests, and checks it with lintian.
#   scripts/package.sh           build and check; prints the package's path last
# ZUN_WERROR=ON (CI) makes every warning under these flags an error.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-deb

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"

# CMAKE_BUILD_TYPE=None: the flags above are all there is, as Debian's own cmake builds do.
# CMake has no CPPFLAGS; dpkg-buildflags' -ffile-prefix-map already names this folder ".".
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DZUN_WERROR="${ZUN_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target exportsvc importsvc zunctl zun_manpages
rm -f "$build"/zun-exchange_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/zun-exchange_*_amd64.deb)

# Errors fail the build; warnings are shown for the record.
lintian --fail-on error "$deb" >&2
echo "$deb"
