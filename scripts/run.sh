#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the program and starts it.
# The program keeps its work files in the current directory, as it always has;
# this script runs it in ~/.local/share/varnolt/work unless VARNOLT_WORKDIR says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup-deps.sh build
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOLT_TESTS=OFF >/dev/null
cmake --build build/release -j"$jobs"
echo "Built:"
find build/release/bin -maxdepth 1 -type f -perm -u+x -printf '  %p\n' 2>/dev/null || true
if [ ! -x build/release/bin/Varnolt ]; then
  echo "The window program is not part of this build yet; the libraries above were built."
  exit 0
fi
[ -x scripts/install-desktop.sh ] && scripts/install-desktop.sh "$root/build/release/bin/Varnolt" || true
work=${VARNOLT_WORKDIR:-$HOME/.local/share/varnolt/work}
mkdir -p "$work" && cd "$work"
# 255 is how the program says it ended normally (installers rely on it); a shell reads
# it as failure, so a normal end becomes 0 here and any other status passes on.
status=0
"$root/build/release/bin/Varnolt" "$@" || status=$?
[ "$status" -eq 255 ] && status=0
exit "$status"
