#!/usr/bin/env bash
# The intro's options, on the real program:
#   1. --help and --version print to standard output and exit 0; an unknown option, an argument, or a
#      wrong BRIGHTWATER_PRESENTER is refused with the usage line and exit code 2, before any window;
#   2. under a virtual X server: --window opens a 960x600 window with the picture in its centred 4:3
#      area, black left and right (resized taller than 4:3: black above and below); Alt+Enter makes it
#      full screen (the picture scaled to the screen's 4:3 area) and back; --mute opens no audio device
#      (the disk driver writes no file, and a machine without any sound device runs it); Escape ends it
#      with 0; --presenter=texture runs too.
# Usage: options.sh BRIGHTWATER. Section 2 exits 77 (skipped) without Xvfb and its tools.
set -u
intro=$1
source "$(dirname "$0")/xtest.sh"

# --- 1: the command line alone (no display needed: nothing may be opened)
env -u DISPLAY SDL_VIDEODRIVER=offscreen "$intro" --help >"$work/help.out" 2>"$work/help.err"
code=$?
[ "$code" -eq 0 ] || fail "--help: exit code $code"
grep -q '^usage: brightwater ' "$work/help.out" || fail "--help shows no usage line"
for option in --window --mute --presenter --version; do
  grep -q -- "$option" "$work/help.out" || fail "--help does not mention $option"
done
[ -s "$work/help.err" ] && fail "--help wrote to standard error"
"$intro" --version >"$work/version.out" 2>"$work/version.err"
code=$?
[ "$code" -eq 0 ] || fail "--version: exit code $code"
grep -Eq '^brightwater [0-9]+\.[0-9]+\.[0-9]+$' "$work/version.out" || fail "--version printed '$(cat "$work/version.out")'"

refused() {  # expected message, then the command line
  local said=$1
  shift
  timeout 10 "$intro" "$@" >"$work/refused.out" 2>"$work/refused.err"
  local code=$?
  [ "$code" -eq 2 ] || fail "'$*': exit code $code, expected 2"
  grep -qF "brightwater: $said" "$work/refused.err" || fail "'$*' said: $(cat "$work/refused.err")"
  grep -q '^usage: brightwater ' "$work/refused.err" || fail "'$*' shows no usage line"
  [ -s "$work/refused.out" ] && fail "'$*' wrote to standard output"
  return 0
}
refused "unknown option '--fullscreen'" --fullscreen
refused "unknown option '-w'" -w
refused "unexpected argument 'song.ym'" song.ym
refused "--window: '10' is not a size" --window=10
refused "--presenter: 'gpu' is not" --presenter=gpu
BRIGHTWATER_PRESENTER=gpu refused "BRIGHTWATER_PRESENTER: 'gpu' is not"

# --- 2: under a virtual X server
require_tools Xvfb xdotool xwd convert
start_xvfb 1280x800
unset SDL_VIDEODRIVER BRIGHTWATER_PRESENTER


# The intro's window, once it is there.
find_window() {
  for _ in $(seq 100); do
    window=$(xdotool search --name 'Korvel - Brightwater intro #2' 2>/dev/null | head -n1)
    [ -n "$window" ] && return 0
    sleep 0.1
  done
  return 1
}

# The window's size after a change has settled.
geometry_becomes() {
  for _ in $(seq 50); do
    [ "$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# Mean brightness (0..1) of a region WxH+X+Y of a screenshot.
brightness() { convert "$1" -crop "$2" +repage -colorspace Gray -format "%[fx:mean]" info:; }
# The picture fills its 4:3 area AREA (WxH+X+Y) of a screenshot WIDTH wide; the bars beside it are black.
check_picture() {  # screenshot, width, height, area width, area left, what
  local shot=$1 width=$2 height=$3 area=$4 left=$5 what=$6
  local lit
  lit=$(brightness "$shot" "${area}x${height}+${left}+0")
  awk -v m="$lit" 'BEGIN { exit !(m > 0.05) }' || fail "$what: the picture's area is dark ($lit)"
  lit=$(brightness "$shot" "${left}x${height}+0+0")
  [ "$lit" = "0" ] || fail "$what: the bar left of the picture is not black ($lit)"
  lit=$(brightness "$shot" "$((width - left - area))x${height}+$((left + area))+0")
  [ "$lit" = "0" ] || fail "$what: the bar right of the picture is not black ($lit)"
  # The picture's first and last columns are the picture's (its top rows are lit in the built-in one).
  lit=$(brightness "$shot" "1x$((height * 84 / 100))+${left}+0")
  awk -v m="$lit" 'BEGIN { exit !(m > 0.01) }' || fail "$what: the picture does not start at column $left"
}

BW_VERBOSE=1 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" "$intro" --window --mute >"$work/window.out" 2>"$work/window.err" &
intro_pid=$!
find_window || fail "--window: no window"
geometry_becomes 960x600 || fail "--window: the window is $(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p'), not 960x600"
sleep 1
kill -0 "$intro_pid" 2>/dev/null || fail "--window --mute ended by itself"
xwd -id "$window" -silent | convert xwd:- "$work/window.png" || fail "no screenshot"
check_picture "$work/window.png" 960 600 800 80 "--window"
xdotool key alt+Return
geometry_becomes 1280x800 || fail "Alt+Enter did not make the window full screen"
sleep 0.5
xwd -root -silent | convert xwd:- "$work/full.png" || fail "no screenshot"
# 1280x800: the 4:3 area is 1066x800 at column 107.
check_picture "$work/full.png" 1280 800 1066 107 "Alt+Enter to full screen"
xdotool key alt+Return
geometry_becomes 960x600 || fail "a second Alt+Enter did not bring the window back"
sleep 0.5
xwd -id "$window" -silent | convert xwd:- "$work/back.png" || fail "no screenshot"
check_picture "$work/back.png" 960 600 800 80 "Alt+Enter back to the window"
# Resized taller than 4:3: the picture fills the width, black above and below (500x600: 500x375 at row 112).
xdotool windowsize "$window" 500 600
geometry_becomes 500x600 || fail "the window could not be resized"
sleep 0.5
xwd -id "$window" -silent | convert xwd:- "$work/tall.png" || fail "no screenshot"
lit=$(brightness "$work/tall.png" "500x375+0+112")
awk -v m="$lit" 'BEGIN { exit !(m > 0.05) }' || fail "resized: the picture's area is dark ($lit)"
[ "$(brightness "$work/tall.png" "500x112+0+0")" = "0" ] || fail "resized: the bar above the picture is not black"
[ "$(brightness "$work/tall.png" "500x113+0+487")" = "0" ] || fail "resized: the bar below the picture is not black"
lit=$(brightness "$work/tall.png" "500x1+0+112")
awk -v m="$lit" 'BEGIN { exit !(m > 0.01) }' || fail "resized: the picture does not start at row 112"
xdotool key Escape
wait_for_exit "$intro_pid" 15 || fail "Escape did not end --window --mute"
intro_pid=
[ "$exit_code" -eq 0 ] || fail "--window --mute: exit code $exit_code after Escape"
[ -e "$work/audio.raw" ] && fail "--mute opened the audio device (the disk driver wrote its file)"

# Full screen and muted on a machine without any sound device, through the texture path.
BW_VERBOSE=1 SDL_AUDIODRIVER=no-such-audio-driver "$intro" --mute --presenter=texture >"$work/mute.out" 2>"$work/mute.err" &
intro_pid=$!
find_window || fail "--mute: no window"
geometry_becomes 1280x800 || fail "the intro is not full screen"
sleep 1.5
kill -0 "$intro_pid" 2>/dev/null || fail "--mute without a sound device ended by itself"
grep -q 'WaveOutOpen' "$work/mute.err" && fail "--mute tried the audio device"
xwd -root -silent | convert xwd:- "$work/mute.png" || fail "no screenshot"
check_picture "$work/mute.png" 1280 800 1066 107 "--mute --presenter=texture"
xdotool key Escape
wait_for_exit "$intro_pid" 15 || fail "Escape did not end --mute"
intro_pid=
[ "$exit_code" -eq 0 ] || fail "--mute: exit code $exit_code after Escape"

# Another program destroys the window (on both present paths): one line of ours and exit code 1.
for presenter in window-buffer texture; do
  "$intro" --window --mute --presenter=$presenter >"$work/closed.out" 2>"$work/closed.err" &
  intro_pid=$!
  find_window || fail "--presenter=$presenter: no window to close"
  sleep 0.5
  xdotool windowclose "$window"
  wait_for_exit "$intro_pid" 15 || fail "--presenter=$presenter: the intro went on without its window"
  intro_pid=
  [ "$exit_code" -eq 1 ] || fail "--presenter=$presenter: exit code $exit_code after the window was destroyed"
  [ "$(wc -l < "$work/closed.err")" -eq 1 ] && grep -q '^brightwater: the window is gone (X error Bad' "$work/closed.err" ||
    fail "--presenter=$presenter: the destroyed window was reported as: $(cat "$work/closed.err")"
done

echo "intro options test passed"
