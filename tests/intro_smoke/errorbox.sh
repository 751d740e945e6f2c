#!/usr/bin/env bash
# The intro's error box under a bare virtual X server (no window manager to give it the focus): with no
# audio device at all the intro says "[WaveOutOpen]" and shows its box;
#   1. Return, sent to whatever window has the keyboard focus (the pointer away in a corner), answers
#      the box: the box took the focus when it appeared; the exit code is 1;
#   2. SIGTERM and 3. SIGINT (Ctrl-C) while the box waits end the program with exit code 1, and no
#      process of it (SDL shows the box from a child) or window of it is left.
# Usage: errorbox.sh BRIGHTWATER. Exits 77 (skipped) without Xvfb and xdotool.
set -u
intro=$1

intro_kill_signal=KILL
source "$(dirname "$0")/xtest.sh"
require_tools Xvfb xdotool
start_xvfb 640x480
unset SDL_VIDEODRIVER

# Starts the intro without a sound device and waits until its box is up (the message said, then the box
# window mapped: more windows than the intro's own).
start_with_box() {  # name
  SDL_AUDIODRIVER=no-such-audio-driver "$intro" >"$work/$1.out" 2>"$work/$1.err" &
  intro_pid=$!
  for _ in $(seq 100); do
    grep -q '\[WaveOutOpen\]' "$work/$1.err" && break
    kill -0 "$intro_pid" 2>/dev/null || fail "$1: the intro ended before its error"
    sleep 0.1
  done
  grep -q '\[WaveOutOpen\]' "$work/$1.err" || fail "$1: no [WaveOutOpen] message"
  # The box is mapped some time after the message; it is up once the keyboard focus has left the
  # intro's own window for another one.
  # Up to 30 s: under a sanitizer on a busy machine the box can take many seconds to appear.
  local main focus
  main=$(xdotool search --name 'Korvel - Brightwater intro #2' 2>/dev/null | head -n1)
  for _ in $(seq 300); do
    focus=$(xdotool getwindowfocus 2>/dev/null)
    [ -n "$focus" ] && [ "$focus" -gt 1 ] 2>/dev/null && [ "$focus" != "$main" ] && break
    kill -0 "$intro_pid" 2>/dev/null || fail "$1: the intro did not wait for its box to be answered"
    sleep 0.1
  done
  [ -n "$focus" ] && [ "$focus" != "$main" ] || fail "$1: the box did not take the keyboard focus"
  kill -0 "$intro_pid" 2>/dev/null || fail "$1: the intro did not wait for its box to be answered"
}

xdotool mousemove 0 0
start_with_box return
xdotool key Return
wait_for_exit "$intro_pid" 10 || fail "Return did not answer the box (it has no focus)"
intro_pid=
[ "$exit_code" -eq 1 ] || fail "exit code $exit_code after the box, expected 1"

for signal in TERM INT; do
  start_with_box "$signal"
  # The processes of the intro (SDL shows the box from a child of its own): none may outlive it.
  children=$(cat /proc/"$intro_pid"/task/*/children 2>/dev/null)
  kill -s "$signal" "$intro_pid"
  wait_for_exit "$intro_pid" 10 || fail "SIG$signal did not end the intro while its box waited"
  intro_pid=
  [ "$exit_code" -eq 1 ] || fail "exit code $exit_code after SIG$signal, expected 1"
  for child in $children; do
    for _ in $(seq 20); do
      kill -0 "$child" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$child" 2>/dev/null && { kill -KILL "$child"; fail "SIG$signal: the intro's child $child (the box) outlived it"; }
  done
  [ -z "$(xdotool search --name . 2>/dev/null)" ] || fail "SIG$signal: windows of the intro are still on the screen"
done

echo "intro error box test passed"
