#!/usr/bin/env bash
# Smoke test of the real intro under a virtual X server, with SDL's disk audio driver:
#   1. it starts; a screenshot after about two seconds shows the background picture above the band and
#      lit text pixels in the band; Escape ends it with exit code 0; the recorded audio starts with the
#      song's first block;
#   2. without any audio device it shows the "[WaveOutOpen]" message and exits with code 1.
# Usage: smoke.sh BRIGHTWATER INTRO_FIRST_BLOCK RESOURCES_DIR. Exits 77 (skipped) without Xvfb and its tools.
set -u
intro=$1
first_block=$2
resources=$3

source "$(dirname "$0")/xtest.sh"
require_tools Xvfb xdotool xwd convert compare

# A 4:3 screen, so that the picture fills it: 320x200 becomes 640x480, 2.4 screen rows per picture row.
start_xvfb 640x480
unset SDL_VIDEODRIVER

# --- 1: the real intro with audio recorded to a file
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" "$intro" >"$work/run.out" 2>"$work/run.err" &
intro_pid=$!
sleep 2
kill -0 "$intro_pid" 2>/dev/null || fail "the intro ended by itself"
xwd -root -silent | convert xwd:- "$work/shot.png" || fail "no screenshot"
xdotool key Escape
wait_for_exit "$intro_pid" 15 || fail "Escape did not end the intro"
intro_pid=
[ "$exit_code" -eq 0 ] || fail "exit code $exit_code after Escape, expected 0"

# The background: picture rows 0..159 against screen rows 0..383, both averaged down to 64x32.
if [ -f "$resources/main.bmp" ]; then
  convert "$work/shot.png" -crop 640x384+0+0 +repage -scale 64x32! "$work/top.png"
  convert "$resources/main.bmp" -crop 320x160+0+0 +repage -scale 64x32! "$work/expected.png"
  difference=$(compare -metric RMSE "$work/top.png" "$work/expected.png" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
  awk -v d="$difference" 'BEGIN { exit !(d != "" && d < 0.05) }' ||
    fail "the screen above the band is not the background picture (RMSE $difference)"
else
  echo "note: resources/main.bmp is not there; the background is only checked for not being black"
  lit=$(convert "$work/shot.png" -crop 640x384+0+0 +repage -colorspace Gray -format "%[fx:mean]" info:)
  awk -v m="$lit" 'BEGIN { exit !(m > 0.02) }' || fail "the screen above the band is black"
fi
# The band: screen rows 406..479 (picture rows 169..199) must have lit text pixels.
lit=$(convert "$work/shot.png" -crop 640x74+0+406 +repage -colorspace Gray -threshold 40% -format "%[fx:mean]" info:)
awk -v m="$lit" 'BEGIN { exit !(m > 0.02) }' || fail "no lit text pixels in the band (share $lit)"

"$first_block" "$work/audio.raw" || fail "the recorded audio does not start with the song's first block"

# --- 2: no audio device at all
SDL_AUDIODRIVER=no-such-audio-driver "$intro" >"$work/noaudio.out" 2>"$work/noaudio.err" &
intro_pid=$!
for _ in $(seq 100); do
  grep -q '\[WaveOutOpen\]' "$work/noaudio.err" && break
  kill -0 "$intro_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '\[WaveOutOpen\]' "$work/noaudio.err" || fail "no [WaveOutOpen] message without an audio device"
# Nothing has scrolled: the band (below the message box) is dark.
sleep 0.5
xwd -root -silent | convert xwd:- "$work/noaudio.png" || fail "no screenshot"
lit=$(convert "$work/noaudio.png" -crop 640x74+0+406 +repage -colorspace Gray -threshold 40% -format "%[fx:mean]" info:)
awk -v m="$lit" 'BEGIN { exit !(m < 0.001) }' || fail "text was scrolled before the audio error (share $lit)"
# The message box waits for the user: answer it. (Searching by name misses SDL's box window; the
# search by class name lists every window of the screen.)
for _ in $(seq 50); do
  kill -0 "$intro_pid" 2>/dev/null || break
  for window in $(xdotool search --classname '' 2>/dev/null); do
    # --sync waits for the focus to arrive, which never happens for a window that is not mapped.
    timeout 2 xdotool windowfocus --sync "$window" key --window "$window" Return 2>/dev/null
  done
  sleep 0.2
done
wait_for_exit "$intro_pid" 10 || fail "the intro did not end after its error message"
intro_pid=
[ "$exit_code" -eq 1 ] || fail "exit code $exit_code without an audio device, expected 1"

echo "intro smoke test passed"
