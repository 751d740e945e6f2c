#!/usr/bin/env bash
# A user's stop with the sound on (SDL's disk audio driver): the intro ends at once and does not play
# out the sound still queued.
#   1. At the device's usual pace, Escape ends it with exit code 0 and the recorded audio grows by at
#      most four of SDL's periods after the key was sent (time for the intro to see it, the period
#      under way and the file's write buffer; none in practice): the sound still queued (four to
#      eight periods, two blocks of 0.37 s) is not played out.
#   2. With a device that asks for sound only every 20 seconds (SDL_DISKAUDIODELAY), Escape, Space
#      and SIGTERM each still end the intro within 5 seconds: the stop does not wait for the device
#      (waiting for it would take the rest of its 20 s period).
# Usage: escape.sh BRIGHTWATER. Exits 77 (skipped) without Xvfb and xdotool.
set -u
intro=$1

source "$(dirname "$0")/xtest.sh"
require_tools Xvfb xdotool

start_xvfb 640x480
unset SDL_VIDEODRIVER
export SDL_AUDIODRIVER=disk

# 4096 frames of 16-bit stereo.
period=16384

size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }

# Starts the intro recording into $work/$1.raw and waits for its device to have written (the window is
# up by then) and a little more.
start_intro() {
  SDL_DISKAUDIOFILE="$work/$1.raw" "$intro" >"$work/$1.out" 2>"$work/$1.err" &
  intro_pid=$!
  for _ in $(seq 100); do
    [ "$(size_of "$work/$1.raw")" -gt 0 ] && break
    kill -0 "$intro_pid" 2>/dev/null || fail "$1: the intro ended by itself"
    sleep 0.1
  done
  [ "$(size_of "$work/$1.raw")" -gt 0 ] || fail "$1: no audio written within 10 seconds"
  sleep "$2"
  kill -0 "$intro_pid" 2>/dev/null || fail "$1: the intro ended by itself"
}

# --- 1: how much sound follows the key
start_intro paced 2
xdotool key Escape
before=$(size_of "$work/paced.raw")
wait_for_exit "$intro_pid" 15 || fail "Escape did not end the intro"
intro_pid=
[ "$exit_code" -eq 0 ] || fail "exit code $exit_code after Escape, expected 0"
after=$(size_of "$work/paced.raw")
[ "$after" -le $((before + 4 * period)) ] ||
  fail "the recorded audio grew by $((after - before)) bytes after Escape (at most $((4 * period)) expected)"

# --- 2: a device that is slow to ask does not hold up the stop
export SDL_DISKAUDIODELAY=20000
for way in Escape space TERM; do
  start_intro "slow-$way" 1
  case $way in
    TERM) kill -TERM "$intro_pid" ;;
    *) xdotool key "$way" ;;
  esac
  wait_for_exit "$intro_pid" 5 || fail "$way did not end the intro within 5 seconds (waiting for the audio device?)"
  intro_pid=
  [ "$exit_code" -eq 0 ] || fail "exit code $exit_code after $way, expected 0"
done
unset SDL_DISKAUDIODELAY

echo "intro escape test passed"
