#!/usr/bin/env bash
# Times `ymtool pack` at some levels against jlha-utils' `jlha a` (method -lh5-) as whole processes on
# the packer's benchmark inputs (unpack_bench --write-input: 1 MiB of song register frames, 2 MiB of
# 'a'/'b' in random order, 10 MiB of text, song frames and random bytes mixed) and on 1 MiB of songs
# made with `ymtool compose`, and compares the archive sizes. Every archive of ours is unpacked again by
# ymtool and by lhasa (when installed) and compared with its input. Prints medians of RUNS runs and
# the machine's load average before and after (the machine may be shared).
# Usage: bench/unpack/compare_jlha.sh BUILD_DIR [RUNS] [LEVELS...]   (default: 5 runs, levels 1 5 9)
set -euo pipefail
build=${1:?usage: compare_jlha.sh BUILD_DIR [RUNS] [LEVELS...]}
runs=${2:-5}
shift $(($# < 2 ? $# : 2))
levels=("$@")
if ((${#levels[@]} == 0)); then levels=(1 5 9); fi
here=$(cd "$(dirname "$0")" && pwd)
ymtool=${YMTOOL:-"$build/tools/ymtool"}
bench=${UNPACK_BENCH:-"$build/bench/unpack/unpack_bench"}
command -v jlha >/dev/null || { echo "compare_jlha.sh: jlha (jlha-utils) is not installed" >&2; exit 1; }
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT

for name in song ab mixed; do
  "$bench" --write-input "$name" "$work/$name.bin"
done
"$ymtool" compose "$here/../../resources/song/brightwater.score" -o "$work/one.ym" >/dev/null
while (($(stat -c %s "$work/composed.bin" 2>/dev/null || echo 0) < 1048576)); do
  cat "$work/one.ym" >> "$work/composed.bin"
done
truncate -s 1048576 "$work/composed.bin"

# The median wall-clock time of `runs` runs of a command, in seconds.
median_time() {
  local times=()
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($((end - start)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$runs" 'NR == int((n + 1) / 2) { printf "%.3f", $1 / 1e9 }'
}

jlha_pack() {
  rm -f "$work/jlha.lzh"
  (cd "$work" && jlha ao5q jlha.lzh "$1")
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; medians of $runs runs"
printf '%-9s %-10s %9s %10s %9s\n' input packer seconds bytes "vs jlha"
for name in song composed ab mixed; do
  input="$work/$name.bin"
  jtime=$(median_time jlha_pack "$name.bin")
  jsize=$(stat -c %s "$work/jlha.lzh")
  printf '%-9s %-10s %9s %10d %9s\n' "$name" "jlha a" "$jtime" "$jsize" ""
  for level in "${levels[@]}"; do
    otime=$(median_time "$ymtool" pack "-$level" "$input" "$work/ours.lzh")
    osize=$(stat -c %s "$work/ours.lzh")
    "$ymtool" unpack "$work/ours.lzh" "$work/back.bin"
    cmp -s "$work/back.bin" "$input" || { echo "ymtool pack -$level: $name does not unpack again" >&2; exit 1; }
    if command -v lhasa >/dev/null; then
      lhasa pq "$work/ours.lzh" | cmp -s - "$input" || { echo "lhasa: $name at -$level differs" >&2; exit 1; }
    fi
    printf '%-9s %-10s %9s %10d %8.1f%%\n' "$name" "ymtool -$level" "$otime" "$osize" \
      "$(echo "($osize - $jsize) * 100 / $jsize" | bc -l)"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
