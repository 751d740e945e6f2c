#!/usr/bin/env bash
# The real intro on SDL's dummy video driver (nothing shown) and disk audio driver: it runs, a
# termination request from the system ends it through the same shut-down with exit code 0, and the
# recorded audio starts with the song's first block. Needs no X server.
# Usage: headless.sh BRIGHTWATER INTRO_FIRST_BLOCK
set -u
intro=$1
first_block=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" "$intro" 2>"$work/run.err" &
pid=$!
sleep 2
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"
  echo "FAILED: the intro ended by itself with exit code $?"
  cat "$work/run.err"
  exit 1
fi
# SDL turns SIGTERM into its quit event, which the intro takes as the system's close request.
kill -TERM "$pid"
for _ in $(seq 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  echo "FAILED: the intro did not end on a termination request"
  exit 1
fi
wait "$pid"
code=$?
[ "$code" -eq 0 ] || { echo "FAILED: exit code $code, expected 0"; cat "$work/run.err"; exit 1; }
"$first_block" "$work/audio.raw" || { echo "FAILED: the recorded audio does not start with the first block"; exit 1; }
echo "headless intro run passed"
