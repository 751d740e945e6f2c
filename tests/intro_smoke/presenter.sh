#!/usr/bin/env bash
# Both presenter paths under a virtual X server (the texture path through Mesa's software OpenGL, as a
# machine with a GPU takes it): at several window sizes each path's check passes (every picture is the
# frame scaled into the centred 4:3 area, black around; the band moves 8 pixels per present; no more
# presents a second than the display refreshes), the two paths draw the same pictures present by present
# (their hashes), and the windows they leave on the screen are the same pixel for pixel.
# Usage: presenter.sh INTRO_PRESENTER_CHECK. Exits 77 (skipped) without Xvfb and its tools.
set -u
check=$1

source "$(dirname "$0")/xtest.sh"
require_tools Xvfb xdotool xwd convert compare
start_xvfb 1280x800
unset SDL_VIDEODRIVER SDL_RENDER_DRIVER LIBGL_ALWAYS_SOFTWARE

# Wider than 4:3 (bars left and right, 2.5 window pixels per picture pixel, so that window pixel centres
# fall exactly on picture pixel edges), taller than 4:3 (bars above and below), and odd sizes.
for size in 960x600 641x479 500x701; do
  for path in texture window-buffer; do
    name="$path-$size"
    "$check" "$path" "$size" 40 "$work/$name.hashes" >"$work/$name.out" 2>"$work/$name.err" &
    intro_pid=$!
    for _ in $(seq 600); do
      grep -q '^ready' "$work/$name.out" && break
      kill -0 "$intro_pid" 2>/dev/null || break
      sleep 0.1
    done
    if grep -q '^skipped' "$work/$name.out"; then
      cat "$work/$name.out"
      exit 77
    fi
    grep -q '^ready' "$work/$name.out" || fail "$name: the check did not get ready"
    sed 's/^/  /' "$work/$name.out"
    window=$(xdotool search --name 'Brightwater presenter check' | head -n1)
    [ -n "$window" ] || fail "$name: no window"
    geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
    [ "$geometry" = "$size" ] || fail "$name: the window is $geometry, not $size"
    # Shown again at every refresh meanwhile: what the window holds is the last picture.
    sleep 0.3
    xwd -id "$window" -silent | convert xwd:- "$work/$name.png" || fail "$name: no screenshot"
    xdotool key --window "$window" Escape
    for _ in $(seq 150); do
      kill -0 "$intro_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$intro_pid" 2>/dev/null && fail "$name: Escape did not end the check"
    wait "$intro_pid"
    code=$?
    intro_pid=
    [ "$code" -eq 0 ] || fail "$name: the check failed (exit code $code)"
  done
  cmp -s "$work/texture-$size.hashes" "$work/window-buffer-$size.hashes" ||
    fail "$size: the two paths drew different pictures: $(diff "$work/texture-$size.hashes" "$work/window-buffer-$size.hashes" | head -n 4)"
  differing=$(compare -metric AE "$work/texture-$size.png" "$work/window-buffer-$size.png" null: 2>&1)
  [ "$differing" = "0" ] || fail "$size: the two windows differ in $differing pixels"
done
echo "presenter test passed"
