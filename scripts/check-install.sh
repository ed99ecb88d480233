#!/bin/sh
# Installs a built tree into a temporary folder and checks the result: the
# layout under the prefix, the desktop entry, that the installed program runs
# from there (without a display it must stop with its start-up failure), and
# that CPack makes a Debian package of it.
# Usage: scripts/check-install.sh BUILD_DIR
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/usr

DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
root="$stage$prefix"
for f in bin/dunmar bin/dunmar-alert share/dunmar/icons/32x32.png \
  share/icons/hicolor/32x32/apps/dunmar.png share/icons/hicolor/128x128/apps/dunmar.png \
  share/icons/hicolor/256x256/apps/dunmar.png share/applications/io.dunmar.app.desktop; do
  if [ ! -e "$root/$f" ]; then
    echo "check-install: $f is not installed" >&2
    exit 1
  fi
done
desktop-file-validate "$root/share/applications/io.dunmar.app.desktop"

# No display: the installed program must get as far as its own start-up and
# report why it cannot go on.
if env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/dunmar" >"$stage/out" 2>&1; then
  echo "check-install: the installed dunmar started without a display" >&2
  exit 1
fi
if ! grep -q "^Dunmar failed to start: " "$stage/out"; then
  echo "check-install: the installed dunmar did not report its failed start:" >&2
  cat "$stage/out" >&2
  exit 1
fi

# The web process extension of the script-message road: installed beside
# bin/ and found there (the run above got past it), while without it the
# program stops at once and names it.
ext=lib/dunmar/web-extensions/libdunmar-bridge.so
if [ ! -e "$root/$ext" ] || grep -q "web process extension" "$stage/out"; then
  echo "check-install: $ext is not installed or not found" >&2
  exit 1
fi
mv "$root/$ext" "$stage/extension.so"
env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/dunmar" >"$stage/out" 2>&1 || true
if ! grep -q "^Dunmar failed to start: the web process extension" "$stage/out"; then
  echo "check-install: dunmar did not report its missing web process extension" >&2
  exit 1
fi
mv "$stage/extension.so" "$root/$ext"

(cd "$build" && cpack -G DEB -B "$stage/package" >/dev/null 2>&1)
deb=$(ls "$stage"/package/*.deb)
dpkg-deb --contents "$deb" >"$stage/contents"
grep -q "\./usr/bin/dunmar-alert$" "$stage/contents"
grep -q "\./usr/$ext$" "$stage/contents"
echo "check-install: installed layout, desktop entry, start-up and package are fine"
