#!/bin/sh
# Rebuilds the built-in song resources/music.lzh from its score: ymtool compose, then ymtool pack -9
# (the smallest level).
# Usage: resources/song/build.sh [BUILD_DIR]   (default: build; re-run cmake afterwards to embed it)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target ymtool -j4 >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/tools/ymtool" compose "$root/resources/song/brightwater.score" -o "$tmp/music.ym"
# A fixed time stamp, so the same score always gives the same archive bytes.
TZ=UTC touch -d '2000-01-01 00:00:00' "$tmp/music.ym"
TZ=UTC "$build/tools/ymtool" pack -9 "$tmp/music.ym" "$root/resources/music.lzh"
echo "resources/music.lzh: $(wc -c <"$root/resources/music.lzh") bytes"
