#!/usr/bin/env bash
# Builds the Debian package and checks it as a fresh machine would meet it: lintian without
# errors, valid metainfo, menu entry and manual pages, then the program unpacked into a
# scratch root and started from there, in a home of its own: --version, one
# --send --dry-run from a working folder that holds no sender, and the window under Xvfb.
# Nothing is installed into this system.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
fail() { echo "check-package: $*" >&2; exit 1; }

scripts/package.sh
debs=(build/package/varnolt_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package was made: ${debs[*]}"
deb=${debs[0]}
built=$(date +%s)
version=$(dpkg-deb -f "$deb" Version)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/varnolt-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
dpkg-deb -x "$deb" "$root"

# What the package holds.
id=io.github.varnolt.Varnolt
for file in usr/bin/varnolt usr/lib/varnolt/mailsend usr/lib/varnolt/start-in-work-folder \
  usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/varnolt.svg usr/share/man/man1/varnolt.1.gz \
  usr/share/man/man1/mailsend.1.gz usr/share/doc/varnolt/copyright \
  usr/share/doc/varnolt/changelog.gz usr/share/doc/varnolt/Varnolt.help.htm; do
  [ -e "$root/$file" ] || fail "the package lacks /$file"
done
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "no library dependencies computed"

lintian --no-tag-display-limit "$deb" > "$scratch/lintian.txt" 2>&1 || true
if grep -q '^E: ' "$scratch/lintian.txt"; then
  cat "$scratch/lintian.txt" >&2
  fail "lintian reports errors"
fi
grep '^W: ' "$scratch/lintian.txt" | sed 's/^/check-package: lintian /' || true
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" > "$scratch/appstream.txt" 2>&1 ||
  { cat "$scratch/appstream.txt" >&2; fail "the metainfo is not valid"; }
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "the menu entry is not valid"
for page in varnolt mailsend; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
  LC_ALL=C.UTF-8 MANPATH="$root/usr/share/man" man -P cat "$page" 2>/dev/null | grep -q "^NAME" ||
    fail "man $page does not find the page"
done

# A person's home and working folder; no session bus, so no keyring: the password is the
# settings file's. The window program is what the package installed, nothing from the tree.
home=$scratch/home
work=$scratch/work
mkdir -p "$home/.config/varnolt" "$work" "$scratch/runtime"
chmod 700 "$scratch/runtime"
printf '%s\n' 'Windows Registry Editor Version 5.00' '' \
  '[HKEY_CURRENT_USER\Brenlow\varnolt]' '"TextHeader"="Проверка пакета"' \
  '"OutAdress"="sender@example.test"' '"PasAdress"="not sent anywhere"' \
  '"SmtpIp"="127.0.0.1"' '"SmtpPort"="2525"' > "$home/.config/varnolt/registry.reg"
printf '%s\n' 'first@example.test' 'second@example.test' > "$work/list.txt"
printf '%s\n' '<html><body><p>Проверка</p></body></html>' > "$scratch/page.htm"
run() {
  (cd "$work" && env -u DBUS_SESSION_BUS_ADDRESS -u VARNOLT_WORKDIR HOME="$home" \
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_RUNTIME_DIR="$scratch/runtime" LC_ALL=C.UTF-8 "$@")
}
xvfb=()
if command -v xvfb-run >/dev/null; then xvfb=(xvfb-run -a); else export QT_QPA_PLATFORM=offscreen; fi
find "$root" -printf '%p %s %T@\n' | sort > "$scratch/before.txt"

out=$(run "$root/usr/bin/varnolt" --version)
[ "$out" = "varnolt $version" ] || fail "--version printed \"$out\", not \"varnolt $version\""
out=$(run "$root/usr/lib/varnolt/mailsend" --version)
[ "$out" = "mailsend $version" ] || fail "mailsend --version printed \"$out\""

status=0
out=$(run "${xvfb[@]}" "$root/usr/bin/varnolt" --send list.txt --page "$scratch/page.htm" --dry-run 2>&1) ||
  status=$?
[ "$status" -eq 0 ] || fail "--send --dry-run ended with $status: $out"
grep -q '^Будет отправлено: 2 из 2\.$' <<<"$out" || fail "the dry run planned otherwise: $out"
[ ! -e "$work/mailsend" ] || fail "the installed program wrote a sender into the working folder"

status=0
out=$(run "${xvfb[@]}" env VARNOLT_STARTUP_PROBE=1 "$root/usr/bin/varnolt" 2>&1) || status=$?
[ "$status" -eq 255 ] || fail "the window ended with $status: $out"
grep -q '^startup_ms=' <<<"$out" || fail "the window was not shown: $out"
[ -e "$work/Varnolt.help.htm" ] || fail "the window did not prepare its working folder"
[ ! -e "$work/mailsend" ] || fail "the window wrote a sender into the working folder"

# Running it changed nothing that the package installed.
find "$root" -printf '%p %s %T@\n' | sort > "$scratch/after.txt"
diff -u "$scratch/before.txt" "$scratch/after.txt" >&2 || fail "the installed files changed"

finished=$(date +%s)
echo "check-package: $deb passed; build $((built - started)) s, checks $((finished - built)) s"
