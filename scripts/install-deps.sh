#!/usr/bin/env bash
# Installs what Kebro needs to build, test and run, from Debian bookworm (and bookworm-backports for
# SQLCipher 4.6). Idempotent: when every package is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libsqlcipher-dev sqlcipher
  libgtkmm-3.0-dev
  libsoup-3.0-dev glib-networking
  libssl-dev openssl
  nlohmann-json3-dev libpugixml-dev libzip-dev zlib1g-dev libpcre2-dev
  fonts-urw-base35 fonts-dejavu-core fonts-freefont-ttf poppler-utils libpoppler-glib-dev
  xvfb xauth x11-utils dbus dbus-x11 at-spi2-core python3-dogtail python3-pyatspi
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  locales
  fonts-noto-color-emoji
)
BACKPORTS=(libsqlcipher-dev libsqlcipher1 sqlcipher)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# bookworm's own SQLCipher (3.4) lacks UPSERT and RETURNING: insist on the 4.x series.
sqlc_ver=$(dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null || true)
case "$sqlc_ver" in
  4.*) ;;
  *) missing+=(libsqlcipher-dev) ;;
esac

# The formatting tests also run under a locale whose decimal point is a comma; they skip without it.
ensure_test_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "install-deps: could not generate de_DE.UTF-8" >&2
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  ensure_test_locale
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "deb http://deb.debian.org/debian bookworm-backports main" | $SUDO tee /etc/apt/sources.list.d/bookworm-backports.list >/dev/null
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q -t bookworm-backports --no-install-recommends "${BACKPORTS[@]}"
$SUDO apt-get install -y -q --no-install-recommends "${PACKAGES[@]}"

sqlc_ver=$(dpkg-query -W -f='${Version}' libsqlcipher-dev)
case "$sqlc_ver" in
  4.*) ;;
  *) echo "install-deps: SQLCipher 4 is required, found '$sqlc_ver'" >&2; exit 1 ;;
esac
ensure_test_locale
echo "install-deps: done"
