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

# As the distribution builds packages, with every hardening it offers and without debugging
# information (it is stripped anyway). The build folder stays out of the flags, so that the
# compiler cache serves any checkout of the sources.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"
export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DVARNOLT_TESTS=OFF -DVARNOLT_BENCH=OFF -DVARNOLT_UNITY=ON -DVARNOLT_EXECUTABLE_NAME=varnolt >/dev/null
cmake --build "$build" -j"$jobs"
rm -f "$build"/varnolt_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/varnolt_*.deb)
echo "$deb"
