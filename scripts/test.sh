#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: the sanitized build with
# warnings as errors, then the Qt-free build that proves the core needs no Qt, then the
# Debian package, built for release and started from where it unpacks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh test
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVARNOLT_SANITIZE=ON -DVARNOLT_WERROR=ON -DVARNOLT_WITH_QT=ON >/dev/null
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs" --timeout 600

cmake -S . -B build/noqt -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVARNOLT_SANITIZE=ON -DVARNOLT_WERROR=ON -DVARNOLT_WITH_QT=OFF -DVARNOLT_BENCH=OFF >/dev/null
cmake --build build/noqt -j"$jobs"
ctest --test-dir build/noqt --output-on-failure -j"$jobs" --timeout 600 -L core

scripts/check-package.sh
