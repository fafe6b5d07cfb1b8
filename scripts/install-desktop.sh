#!/usr/bin/env bash
# Installs the menu entry and the icon of Varnolt for the current user.
#   scripts/install-desktop.sh [PATH-TO-Varnolt] [WORKING-FOLDER]
# The program keeps its work files in its current directory, so the entry starts it in
# WORKING-FOLDER (default ~/.local/share/varnolt/work, created when missing).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-$here/build/release/bin/Varnolt}
work=${2:-${VARNOLT_WORKDIR:-$HOME/.local/share/varnolt/work}}
data=${XDG_DATA_HOME:-$HOME/.local/share}
apps=$data/applications
icons=$data/icons/hicolor/scalable/apps

if [ ! -x "$exe" ]; then
  echo "install-desktop: $exe is not an executable; build the program first" >&2
  exit 1
fi
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")
mkdir -p "$apps" "$icons" "$work"
install -m 0644 "$here/resources/varnolt.svg" "$icons/varnolt.svg"

# Exec and Path get the real locations; a path with blanks is quoted as the desktop
# entry format asks.
quote() { printf '"%s"' "$(printf '%s' "$1" | sed 's/[\\"`$]/\\&/g')"; }
tmp=$(mktemp "$apps/.varnolt.desktop.XXXXXX")
sed -e "s|^Exec=.*|Exec=$(quote "$exe" | sed 's/[&|]/\\&/g')|" \
    -e "s|^Path=.*|Path=$(printf '%s' "$work" | sed 's/[&|]/\\&/g')|" \
    "$here/resources/varnolt.desktop" > "$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$apps/varnolt.desktop"

command -v update-desktop-database >/dev/null && update-desktop-database -q "$apps" 2>/dev/null || true
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$data/icons/hicolor" 2>/dev/null || true
echo "Installed $apps/varnolt.desktop and $icons/varnolt.svg"
