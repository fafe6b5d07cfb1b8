#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: the sanitized build with
# warnings as errors, then the same folder configured without Qt, which proves the core needs
# none (from the same compiled objects), then the Debian package, built for release and
# started from where it unpacks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh test
jobs=$(nproc 2>/dev/null || echo 2)

# One compiler cache for the builds, keyed on paths inside the checkout, so that another
# checkout compiles nothing twice. The precompiled headers are cached too (their defines and
# time macros are not ours to vary).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
# A miss costs no extra preprocessor run: the compiler's own dependency file says what was read.
export CCACHE_DEPEND=1
# GoogleTest programs run as shards: a process per test case would cost minutes of starts.
# Unity batches read the shared headers once per batch: a clean build in half the time.
# Line tables are all the debugging information the sanitizers' reports need.
config=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVARNOLT_SANITIZE=ON
  -DVARNOLT_WERROR=ON -DVARNOLT_TEST_SHARDS=4 -DVARNOLT_UNITY=ON)
# Most tests wait on their servers, timers and child programs more than they compute: two
# per core keep the cores busy.
tests=$((jobs * 2))

# Each test runs once: the window, end-to-end and program tests here, the core's below in
# the build that has no Qt at all, which proves they need none.
cmake -S . -B build/test "${config[@]}" -DVARNOLT_WITH_QT=ON -DVARNOLT_BENCH=ON >/dev/null
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$tests" --timeout 600 -LE core

# The same folder configured without Qt: the Qt targets are gone, the core's compile and link
# lines are what they were, so its objects and programs stand as built and nothing needs
# Qt to build or link them.
cmake -S . -B build/test "${config[@]}" -DVARNOLT_WITH_QT=OFF -DVARNOLT_BENCH=OFF >/dev/null
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$tests" --timeout 600 -L core

scripts/check-package.sh
