#!/bin/sh
# Installs the Debian packages that building, running and testing Dunmar need,
# skipping those already present. Runs as root or through sudo.
set -eu

PACKAGES="
build-essential cmake pkg-config ninja-build clang-16 libclang-rt-16-dev llvm-16
libgtk-3-dev libwebkit2gtk-4.1-dev
libfmt-dev libsodium-dev libargon2-dev nlohmann-json3-dev liblz4-dev libutf8proc-dev libicu-dev libpcre2-dev libssl-dev
googletest libgtest-dev libgmock-dev libbenchmark-dev
xvfb xauth xdotool x11-utils dbus-x11 imagemagick desktop-file-utils xdg-utils lintian
python3 btrfs-progs
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" != "0" ]; then
  SUDO="sudo"
fi

echo "installing:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q </dev/null
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing </dev/null
