#!/usr/bin/env bash
# Builds the program and its sender for release and makes the Debian package:
#   build/package/varnolt_<version>_<arch>.deb
# Only the program, the sender and their libraries are built (no tests, no benchmarks), with
# Debian's hardening flags; dependencies come from the binaries (dpkg-shlibdeps).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh package
jobs=$(nproc 2>/dev/null || echo 2)
build=build/package

# As the distribution builds packages, without debugging information (it is stripped anyway).
export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOLT_TESTS=OFF \
  -DVARNOLT_BENCH=OFF -DVARNOLT_EXECUTABLE_NAME=varnolt >/dev/null
cmake --build "$build" -j"$jobs"
rm -f "$build"/varnolt_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/varnolt_*.deb)
echo "$deb"
