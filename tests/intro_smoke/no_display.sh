#!/usr/bin/env bash
# The intro where no display server can be reached: exit code 1 and one line on stderr, its own; what
# the display libraries print while looking for a server (libwayland's "XDG_RUNTIME_DIR is invalid")
# stays off it unless BW_VERBOSE=1.
# Usage: no_display.sh BRIGHTWATER
set -u
intro=$1
err=$(mktemp)
trap 'rm -f "$err"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy \
  timeout 30 "$intro" 2>"$err" </dev/null
code=$?
[ "$code" -eq 1 ] || { echo "FAILED: exit code $code, expected 1"; cat "$err"; exit 1; }
[ "$(wc -l < "$err")" -eq 1 ] || { echo "FAILED: more than one line on stderr:"; cat "$err"; exit 1; }
grep -q "^brightwater: .*no display" "$err" || { echo "FAILED: stderr: $(cat "$err")"; exit 1; }
echo "no-display run passed"
