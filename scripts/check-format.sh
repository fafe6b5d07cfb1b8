#!/usr/bin/env bash
# Fails on any C++ source that clang-format (with the project's .clang-format) would
# change, naming the files; `cmake --build build/test --target format` fixes them.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
command -v clang-format >/dev/null || { echo "check-format: clang-format is missing (scripts/setup-deps.sh test)" >&2; exit 2; }
mapfile -t files < <(find src tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -not -path 'tests/fixtures/*' | sort)
# One clang-format for all: it names each file it would change in its warnings.
mapfile -t bad < <(clang-format --dry-run "${files[@]}" 2>&1 | grep -oE '^[^: ]+\.(cpp|h):[0-9]+:[0-9]+: (warning|error)' | cut -d: -f1 | sort -u)
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: ${#bad[@]} file(s) are not formatted as .clang-format says:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
