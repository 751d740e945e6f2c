#!/usr/bin/env bash
# Times our decoder as a whole process (lh5_decode, to stdout like `lhasa p`; and `ymtool unpack`, to a
# file) against lhasa's `lhasa p` on the same ~1 MiB archive of song-like data, and compares the
# packer's archive size with jlha-utils' on the same data.
# Usage: bench/unpack/compare_lhasa.sh BUILD_DIR [RUNS]   (YMTOOL, UNPACK_BENCH and LH5_DECODE override the binaries)
set -euo pipefail
build=${1:?usage: compare_lhasa.sh BUILD_DIR [RUNS]}
runs=${2:-20}
ymtool=${YMTOOL:-"$build/tools/ymtool"}
bench=${UNPACK_BENCH:-"$build/bench/unpack/unpack_bench"}
decode=${LH5_DECODE:-"$build/bench/unpack/lh5_decode"}
# On tmpfs where there is one: `lhasa p` writes to a pipe, ymtool to a file, and a disk's write time is
# not the decoder's.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --write-archive "$work/song.lzh"
"$ymtool" unpack "$work/song.lzh" "$work/song.ym"
size=$(stat -c %s "$work/song.ym")

# Best of `runs` wall-clock times of one whole-process command, in seconds.
best_time() {
  local best=""
  for ((i = 0; i < runs; i++)); do
    local start end t
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    t=$((end - start))
    if [[ -z "$best" || $t -lt $best ]]; then best=$t; fi
  done
  echo "$best"
}

ours=$(best_time "$ymtool" unpack "$work/song.lzh" "$work/out.ym")
cmp "$work/out.ym" "$work/song.ym"
printf 'unpacked size: %d bytes, archive %d bytes\n' "$size" "$(stat -c %s "$work/song.lzh")"
printf 'ymtool unpack: %8.1f MB/s (best of %d, %.2f ms)\n' "$(echo "$size / $ours * 1000" | bc -l)" "$runs" \
  "$(echo "$ours / 1000000" | bc -l)"
decoder=$(best_time "$decode" "$work/song.lzh")
"$decode" "$work/song.lzh" | cmp - "$work/song.ym"
printf 'lh5_decode:    %8.1f MB/s (best of %d, %.2f ms)\n' "$(echo "$size / $decoder * 1000" | bc -l)" "$runs" \
  "$(echo "$decoder / 1000000" | bc -l)"
# lhasa's own command name: on Debian `lha` may be jlha through the alternatives system.
if command -v lhasa >/dev/null; then
  theirs=$(best_time lhasa p "$work/song.lzh")
  lhasa pq "$work/song.lzh" | cmp - "$work/song.ym"
  printf 'lhasa p:       %8.1f MB/s (best of %d, %.2f ms)\n' "$(echo "$size / $theirs * 1000" | bc -l)" "$runs" \
    "$(echo "$theirs / 1000000" | bc -l)"
fi
if command -v jlha >/dev/null; then
  (cd "$work" && jlha c0 jlha.lzh song.ym >/dev/null 2>&1)
  printf 'archive size: ours %d bytes, jlha %d bytes\n' "$(stat -c %s "$work/song.lzh")" "$(stat -c %s "$work/jlha.lzh")"
fi
