#!/bin/sh
# Installs a built tree into a temporary folder and checks the result: the
# layout under the prefix, the desktop entry and that its StartupWMClass is
# the class of the program's window, that the installed program runs from
# there (without a display it must stop with its start-up failure, whose
# source position is relative to the source tree), and that CPack makes a
# Debian package of it that lintian passes and that depends on xdg-utils.
# Usage: scripts/check-install.sh BUILD_DIR
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/usr
fail() {
  echo "check-install: $*" >&2
  exit 1
}
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")

DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
root="$stage$prefix"
for f in bin/dunmar bin/dunmar-alert share/dunmar/icons/32x32.png \
  share/icons/hicolor/32x32/apps/dunmar.png share/icons/hicolor/128x128/apps/dunmar.png \
  share/icons/hicolor/256x256/apps/dunmar.png share/applications/io.dunmar.app.desktop \
  share/man/man1/dunmar.1.gz share/man/man1/dunmar-alert.1.gz \
  share/doc/dunmar/copyright share/doc/dunmar/changelog.gz; do
  [ -e "$root/$f" ] || fail "$f is not installed"
done
entry="$root/share/applications/io.dunmar.app.desktop"
desktop-file-validate "$entry"

# No display: the installed program must get as far as its own start-up and
# report why it cannot go on, naming its source position inside the tree.
if env -u DISPLAY -u WAYLAND_DISPLAY HOME="$stage" "$root/bin/dunmar" >"$stage/out" 2>&1 </dev/null; then
  fail "the installed dunmar started without a display"
fi
grep -q "^Dunmar failed to start: " "$stage/out" ||
  fail "the installed dunmar did not report its failed start: $(cat "$stage/out")"
position=$(sed -n "s/^fatal error in thread 'main' at \(.*\):[0-9]*:[0-9]*:$/\1/p" "$stage/out")
case "$position" in
  "" | /*) fail "the start-up failure does not name a source file of the tree: $(cat "$stage/out")" ;;
esac
[ -f "$source_dir/$position" ] || fail "the start-up failure names $position, which the tree does not hold"

# The launcher's StartupWMClass is the class the running program gives its
# window (on a display of its own; the page need not load).
mkdir "$stage/home"
wm_class=$(HOME="$stage/home" xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
  "$1" >/dev/null 2>&1 </dev/null &
  pid=$!
  window=$(timeout 120 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
  [ -n "$window" ] && xprop -id "$window" WM_CLASS
  kill "$pid"' sh "$root/bin/dunmar" | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
[ -n "$wm_class" ] || fail "the installed dunmar showed no window with a class"
startup_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ "$startup_class" = "$wm_class" ] ||
  fail "the desktop entry's StartupWMClass is '$startup_class', the window's class '$wm_class'"

# The web process extension of the script-message road: installed beside
# bin/ and found there (the run above got past it), while without it the
# program stops at once and names it.
ext=lib/dunmar/web-extensions/libdunmar-bridge.so
if [ ! -e "$root/$ext" ] || grep -q "web process extension" "$stage/out"; then
  fail "$ext is not installed or not found"
fi
mv "$root/$ext" "$stage/extension.so"
env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/dunmar" >"$stage/out" 2>&1 || true
grep -q "^Dunmar failed to start: the web process extension" "$stage/out" ||
  fail "dunmar did not report its missing web process extension"
mv "$stage/extension.so" "$root/$ext"

(cd "$build" && cpack -G DEB -B "$stage/package" >/dev/null 2>&1)
deb=$(ls "$stage"/package/*.deb)
dpkg-deb --contents "$deb" >"$stage/contents"
grep -q "\./usr/bin/dunmar-alert$" "$stage/contents" || fail "the package lacks dunmar-alert"
grep -q "\./usr/$ext$" "$stage/contents" || fail "the package lacks $ext"
# Links and sign-in pages open through xdg-open.
dpkg-deb --field "$deb" Depends | tr ',' '\n' | grep -q "^ *xdg-utils\( \|$\)" ||
  fail "the package does not depend on xdg-utils: $(dpkg-deb --field "$deb" Depends)"
lintian --fail-on error,warning "$deb"
echo "check-install: installed layout, desktop entry, window class, start-up and package are fine"
