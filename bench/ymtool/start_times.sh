#!/usr/bin/env bash
# Whole-process times of ymtool commands that do almost nothing, so that what they show is the start:
# the dynamic loader, static initialisation, reading the song. /bin/true is the floor of a process
# start on this machine. Best of RUNS wall-clock times each, the commands interleaved run by run so
# that a change in the machine's load hits them all alike.
# Usage: bench/ymtool/start_times.sh BUILD_DIR [RUNS]   (a Release build gives the figures to report)
set -euo pipefail
build=${1:?usage: start_times.sh BUILD_DIR [RUNS]}
runs=${2:-100}
ymtool="$build/tools/ymtool"
song="$(dirname "$0")/../../resources/music.lzh"
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT

names=("/bin/true" "ymtool --help" "ymtool info SONG" "ymtool render SONG --frames 1")
commands=("/bin/true"
          "$ymtool --help"
          "$ymtool info $song"
          "$ymtool render $song --frames 1 -q -o $work/out.wav")
best=()
for ((r = 0; r < runs; r++)); do
  for i in "${!commands[@]}"; do
    start=$(date +%s%N)
    # shellcheck disable=SC2086
    ${commands[$i]} >/dev/null 2>&1 || true
    t=$(($(date +%s%N) - start))
    if [[ -z "${best[$i]:-}" || $t -lt ${best[$i]} ]]; then best[$i]=$t; fi
  done
done
printf '%-32s %9s %16s\n' "" "best of $runs" "above /bin/true"
for i in "${!commands[@]}"; do
  printf '%-32s %6.2f ms %13.2f ms\n' "${names[$i]}" "$(echo "${best[$i]} / 1000000" | bc -l)" \
    "$(echo "(${best[$i]} - ${best[0]}) / 1000000" | bc -l)"
done
