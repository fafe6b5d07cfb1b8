#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
#   setup-deps.sh build|package|test|bench
# package adds dpkg-dev, whose dpkg-shlibdeps computes the package's dependencies.
# test adds the desktop keyring the password tests run against (on a private session bus),
# what builds and checks the Debian package (dpkg-dev, lintian, appstream, man-db), and
# postfix and dovecot-imapd, the mail system the end-to-end tests start privately from their
# own folder (never as system services); smtp-sink is the tests' relay without login.
# The format check runs clang-format.
# bench adds msmtp, which the sender benchmark runs beside our sender.
set -euo pipefail
build_pkgs=(cmake ninja-build g++ pkg-config fonts-dejavu-core qt6-base-dev libpcre2-dev
  libcurl4-openssl-dev libidn2-dev libzip-dev libpugixml-dev libfreexl-dev libsodium-dev
  libsecret-1-dev libgtest-dev libgmock-dev libbenchmark-dev desktop-file-utils
  qt6-translations-l10n xdg-utils ccache mold)
test_pkgs=(python3-aiosmtpd openssl ca-certificates xvfb xauth x11-utils xdotool locales
  dbus-daemon gnome-keyring dpkg-dev lintian appstream man-db postfix dovecot-imapd
  clang-format)
bench_pkgs=(msmtp)
package_pkgs=(dpkg-dev)
want=("${build_pkgs[@]}")
case "${1:-build}" in
  package) want+=("${package_pkgs[@]}") ;;
  test) want+=("${test_pkgs[@]}") ;;
  bench) want+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Servers the tests start themselves (postfix, dovecot) must not start as system services.
  policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
  fi
  "${sudo[@]}" apt-get update -qq || true
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  if [ -n "$policy" ]; then "${sudo[@]}" rm -f "$policy"; fi
fi

# The filter tests compare Cyrillic text under a real Russian collation.
if { [ "${1:-build}" = test ] || [ "${1:-build}" = bench ]; } && ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
  echo "Generating the ru_RU.UTF-8 locale"
  "${sudo[@]}" localedef -i ru_RU -c -f UTF-8 -A /usr/share/locale/locale.alias ru_RU.UTF-8
fi
