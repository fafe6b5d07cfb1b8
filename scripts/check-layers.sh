#!/bin/bash
# The folder rule of CONTRIBUTING.md, checked: every `#include "x/..."` in src/<folder>/
# must name the folder itself or one that its row in the layer table allows; only src/gui/
# includes Qt. The table is read from CONTRIBUTING.md as it stands, so a changed row
# changes the rule. Prints each offending include as file:line and exits 1; exits 2 when
# the table cannot be read.
#
#   scripts/check-layers.sh [source-dir]   (default: the folder above this script)
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
exec /usr/bin/python3 - "$root" <<'PYTHON'
import os
import re
import sys

root = sys.argv[1]
contributing = os.path.join(root, "CONTRIBUTING.md")
src = os.path.join(root, "src")


def fail_table(message):
    print(f"{contributing}: {message}", file=sys.stderr)
    sys.exit(2)


# | `src/x/` | what it holds | may include |
ROW = re.compile(r"^\|\s*`src/([a-z_]+)/`\s*\|[^|]*\|([^|]*)\|\s*$")
rules = {}  # folder -> (every folder allowed, allowed folders, allowed single headers)
with open(contributing, encoding="utf-8") as f:
    for number, line in enumerate(f, 1):
        match = ROW.match(line.rstrip("\n"))
        if not match:
            continue
        folder, allowed_text = match.group(1), match.group(2)
        everything, folders, headers = False, set(), set()
        # Remarks in brackets say why, not what.
        for part in re.sub(r"\([^)]*\)", "", allowed_text).split(","):
            part = re.sub(r"^\s*and\s+", "", part).strip()
            if part in ("nothing of ours", "its own folder", ""):
                continue
            if part == "everything":
                everything = True
            elif re.fullmatch(r"[a-z_]+", part):
                folders.add(part)
            elif re.fullmatch(r"`[a-z_]+/[A-Za-z0-9_./]+`", part):
                headers.add(part.strip("`"))
            else:
                fail_table(f"{number}: cannot read '{part}' in the row of src/{folder}/")
        if folder in rules:
            fail_table(f"{number}: a second row for src/{folder}/")
        rules[folder] = (everything, folders, headers)

if not rules:
    fail_table("no layer table (rows like | `src/x/` | ... | may include |)")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^Qt|^Q[A-Z]")
faults = []
for folder in sorted(os.listdir(src)):
    top = os.path.join(src, folder)
    if not os.path.isdir(top):
        continue
    if folder not in rules:
        faults.append(f"src/{folder}/: no row in the layer table of CONTRIBUTING.md")
        continue
    everything, folders, headers = rules[folder]
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith((".h", ".hpp", ".cpp", ".cc", ".c")):
                continue
            path = os.path.join(dirpath, name)
            shown = os.path.relpath(path, root)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    bracket, header = match.groups()
                    if bracket == "<":
                        if folder != "gui" and QT_HEADER.match(header):
                            faults.append(f"{shown}:{number}: Qt header <{header}> outside src/gui/")
                        continue
                    first = header.split("/", 1)[0]
                    if "/" not in header or first not in rules:
                        continue  # a header beside the file, or one the build makes
                    if everything or first == folder or first in folders or header in headers:
                        continue
                    faults.append(f'{shown}:{number}: "{header}": src/{folder}/ may not include src/{first}/')

for fault in faults:
    print(fault)
if faults:
    print(f"{len(faults)} include(s) against the layer table in CONTRIBUTING.md", file=sys.stderr)
    sys.exit(1)
PYTHON
