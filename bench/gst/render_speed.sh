#!/usr/bin/env bash
# The GStreamer plugin's speed: the built-in song decoded by ymdec through gst-launch-1.0 to fakesink
# (44100 Hz stereo S16LE, no clock) against `ymtool render` of the same song to raw PCM, and the
# process start of gst-launch-1.0 alone (fakesrc with no buffers) as the floor. Best of RUNS
# wall-clock times each, the commands interleaved run by run so that the machine's load hits them
# alike. The registry is made once, in a temporary folder, before the timing.
# Usage: bench/gst/render_speed.sh BUILD_DIR [RUNS]   (a Release build gives the figures to report)
set -euo pipefail
build=${1:?usage: render_speed.sh BUILD_DIR [RUNS]}
runs=${2:-10}
ymtool="$build/tools/ymtool"
song="$(cd "$(dirname "$0")/../.." && pwd)/resources/music.lzh"
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$build/gst/plugins GST_REGISTRY=$work/registry.bin
gst-inspect-1.0 ymdec >/dev/null || { echo "render_speed: no ymdec in $build/gst/plugins" >&2; exit 1; }

names=("gst-launch-1.0 start (fakesrc num-buffers=0)" "gst-launch-1.0 filesrc ! ymdec ! fakesink"
       "gst-launch-1.0 filesrc ! decodebin ! fakesink" "ymtool render SONG --format raw")
caps="audio/x-raw,format=S16LE,rate=44100,channels=2"
commands=("gst-launch-1.0 -q fakesrc num-buffers=0 ! fakesink"
          "gst-launch-1.0 -q filesrc location=$song ! ymdec ! $caps ! fakesink sync=false"
          "gst-launch-1.0 -q filesrc location=$song ! decodebin ! $caps ! fakesink sync=false"
          "$ymtool render $song --format raw -q -o $work/out.raw")
best=()
for ((r = 0; r < runs; r++)); do
  for i in "${!commands[@]}"; do
    start=$(date +%s%N)
    # shellcheck disable=SC2086
    ${commands[$i]} >/dev/null 2>&1 || { echo "render_speed: '${commands[$i]}' failed" >&2; exit 1; }
    t=$(($(date +%s%N) - start))
    if [[ -z "${best[$i]:-}" || $t -lt ${best[$i]} ]]; then best[i]=$t; fi
  done
done
printf '%-48s %12s\n' "" "best of $runs"
for i in "${!names[@]}"; do
  printf '%-48s %9.1f ms\n' "${names[$i]}" "$(awk -v ns="${best[$i]}" 'BEGIN { print ns / 1000000 }')"
done
