#!/bin/sh
# Usage: window_program_test.sh PATH-TO-DUNMAR
# Runs the program on its own Xvfb display and checks the window the user
# sees; then runs it without a display and checks the start-up failure.
set -u
DUNMAR=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
# Waits below look every tenth of a second for what will come; this many
# looks (two minutes) only catch a hang.
LOOKS=1200

WORK=$(mktemp -d)
trap 'kill $XPID 2>/dev/null; kill $PID 2>/dev/null; rm -rf "$WORK"' EXIT

# Without a display the program aborts with its report.
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$WORK" "$DUNMAR" >"$WORK/nodisplay.out" 2>&1 </dev/null
rc=$?
[ "$rc" -eq 134 ] || fail "expected the abort signal (134) without a display, got $rc"
grep -q "Dunmar failed to start: " "$WORK/nodisplay.out" || fail "no start-failure report: $(cat "$WORK/nodisplay.out")"
grep -q "thread 'main'" "$WORK/nodisplay.out" || fail "report does not name the main thread"

# A display of our own.
for n in $(seq 90 140); do
  [ -e /tmp/.X11-unix/X$n ] || { DISP=:$n; break; }
done
Xvfb "$DISP" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
XPID=$!
for i in $(seq $LOOKS); do [ -e /tmp/.X11-unix/X${DISP#:} ] && break; sleep 0.1; done

DISPLAY=$DISP HOME="$WORK" "$DUNMAR" >"$WORK/run.out" 2>&1 </dev/null &
PID=$!
WIN=""
for i in $(seq $LOOKS); do
  WIN=$(DISPLAY=$DISP xdotool search --onlyvisible --name '^Dunmar$' 2>/dev/null | head -1)
  [ -n "$WIN" ] && break
  sleep 0.1
done
[ -n "$WIN" ] || fail "no visible window titled Dunmar"
count=$(DISPLAY=$DISP xdotool search --onlyvisible --name '.' 2>/dev/null | while read -r w; do
  DISPLAY=$DISP xwininfo -id "$w" | grep -q 'Map State: IsViewable' && echo "$w"; done | wc -l)
[ "$count" -eq 1 ] || fail "expected exactly one visible top-level window, saw $count"
geom=$(DISPLAY=$DISP xwininfo -id "$WIN")
echo "$geom" | grep -q 'Width: 1280' || fail "width is not 1280: $geom"
echo "$geom" | grep -q 'Height: 820' || fail "height is not 820: $geom"
echo "$geom" | grep -q 'Absolute upper-left X:  320' || fail "not centred horizontally: $geom"
echo "$geom" | grep -q 'Absolute upper-left Y:  130' || fail "not centred vertically: $geom"
hints=$(DISPLAY=$DISP xprop -id "$WIN" WM_NORMAL_HINTS)
echo "$hints" | grep -q 'minimum size: 900 by 600' || fail "no 900x600 minimum size hint: $hints"
kill -0 $PID 2>/dev/null || fail "the program ended early: $(cat "$WORK/run.out")"
echo "ok"
