#!/bin/sh
# Runs a test program on a private session bus with GNOME Keyring running and its login
# keyring unlocked, as a desktop session has it, in a home of its own.
#   with_keyring.sh PROGRAM [ARGUMENT]...
set -eu
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "with_keyring: $tool is missing (scripts/setup-deps.sh test)" >&2; exit 1; }
done
home=$(mktemp -d "${TMPDIR:-/tmp}/varnolt-keyring.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.local/share" "$home/.config" "$home/runtime"
chmod 700 "$home/runtime"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_RUNTIME_DIR="$home/runtime"
unset DBUS_SESSION_BUS_ADDRESS
# The keyring leaves with the bus when the program ends.
status=0
dbus-run-session -- sh -c '
  printf "unlock-me" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' with-keyring "$@" || status=$?
exit "$status"
