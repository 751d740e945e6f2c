#!/usr/bin/env bash
# Builds the player page and the intro page with emscripten into OUT (default build-web/site):
# index.html, player.js (the player and the built-in song, compiled to wasm, inside), worklet.js,
# intro.html and intro.js (the intro's display and scroller, the player and all the intro's
# resources), static files for any web server or for opening from disk.
#   web/build.sh [OUT] [BUILD_DIR]      (BUILD_DIR default build-web/cmake)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build-web/site}")
build=$(realpath -m "${2:-$root/build-web/cmake}")
mkdir -p "$(dirname "$build")"
for tool in emcmake emcc; do
  command -v "$tool" >/dev/null || { echo "web/build.sh: $tool not found (Debian package emscripten)" >&2; exit 1; }
done
# Debian's emscripten runs its own JavaScript with node, which must find Debian's node modules.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
emcmake cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBW_WERROR=ON -DBW_SDL=OFF \
  -DBW_TESTS=OFF -DBW_TOOLS=OFF -DBW_BENCH=OFF -DCMAKE_CXX_FLAGS=-fexceptions >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" --target ymplay_web ymintro_web --parallel "${BW_JOBS:-8}"
mkdir -p "$out"
cp "$build/web/player.js" "$build/web/intro.js" "$root/web/index.html" "$root/web/intro.html" \
  "$root/web/worklet.js" "$out/"
for file in index.html player.js worklet.js intro.html intro.js; do
  printf '%-12s %8d bytes, %8d gzipped\n' "$file" "$(stat -c %s "$out/$file")" "$(gzip -9c "$out/$file" | wc -c)"
done
