#!/usr/bin/env bash
# The library as an outside program uses it: installed with `cmake --install` into a temporary
# prefix, the C example compiled as C11 with warnings fatal through pkg-config (shared and static),
# the examples built out of tree through find_package, and what they render equal to ymtool's render.
set -euo pipefail
usage="usage: library.sh CMAKE BUILD_DIR SOURCE_DIR YMTOOL SONG [run|skip]"
cmake=${1:?$usage}
build=${2:?$usage}
source=${3:?$usage}
ymtool=${4:?$usage}
song=${5:?$usage}
if [[ ${6:-run} == skip ]]; then
  echo "a sanitizer build: its library is not for outside programs"
  exit 77
fi
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[[ $(pkg-config --modversion ymplay) =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "pkg-config --modversion ymplay"

# Only the front is exported.
exported=$(nm -D --defined-only "$prefix/lib/libymplay.so.1" | awk '$2 == "T" || $2 == "D" || $2 == "B" {print $3}' |
  c++filt | sed 's/@@YMPLAY_1$//')
others=$(grep -v -E '^(ymplay_|ymplay::)' <<<"$exported" || true)
[[ -z "$others" ]] || fail "libymplay exports more than the front: $others"
[[ $(objdump -p "$prefix/lib/libymplay.so.1" | awk '/SONAME/ {print $2}') == libymplay.so.1 ]] || fail "soname"

"$ymtool" render "$song" -o "$work/expected.raw" --format raw -q >/dev/null || fail "ymtool render"

# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -pedantic "$source/examples/render_raw.c" $(pkg-config --cflags --libs ymplay) \
  -o "$work/render_shared" || fail "the C example does not build as C11 against the installed library"
LD_LIBRARY_PATH=$prefix/lib "$work/render_shared" "$song" "$work/shared.raw" || fail "render_raw (shared) failed"
cmp -s "$work/expected.raw" "$work/shared.raw" || fail "render_raw (shared) differs from ymtool render"

# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror "$source/examples/render_raw.c" $(pkg-config --cflags ymplay) \
  "$prefix/lib/libymplay.a" $(pkg-config --libs-only-other --static ymplay) -lstdc++ -lm -lpthread \
  -o "$work/render_static" || fail "the C example does not link against libymplay.a"
"$work/render_static" "$song" "$work/static.raw" || fail "render_raw (static) failed"
cmp -s "$work/expected.raw" "$work/static.raw" || fail "render_raw (static) differs from ymtool render"

"$cmake" -S "$source/examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Werror" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null || fail "find_package(ymplay) failed"
"$cmake" --build "$work/examples" >/dev/null || fail "the examples do not build through find_package"
info=$(LD_LIBRARY_PATH=$prefix/lib "$work/examples/song_info" "$song") || fail "song_info failed"
grep -q "^Format: YM6!" <<<"$info" || fail "song_info: $info"
samples=$(awk '/^Samples:/ {print $2}' <<<"$info")
[[ $((samples * 4)) -eq $(stat -c %s "$work/expected.raw") ]] || fail "song_info's length $samples is not the render's"
LD_LIBRARY_PATH=$prefix/lib "$work/examples/render_raw" "$song" "$work/cmake.raw" || fail "render_raw (cmake) failed"
cmp -s "$work/expected.raw" "$work/cmake.raw" || fail "render_raw (find_package) differs from ymtool render"
if LD_LIBRARY_PATH=$prefix/lib "$work/examples/render_raw" /nonexistent "$work/x.raw" 2>"$work/err"; then
  fail "render_raw succeeded on a missing file"
fi
grep -q "cannot open" "$work/err" || fail "render_raw's error: $(cat "$work/err")"
echo "ok"
