#!/usr/bin/env bash
# The GStreamer plugin through GStreamer's own tools: decodebin's output equals `ymtool render` byte
# for byte (every song format, effects, digidrums, the built-in archive, VTX, PSG, RSF and VGM songs;
# 44100 Hz stereo S16LE,
# 48000 Hz mono S16LE and F32LE; the clock, frame-rate and loops properties), in pull and push mode;
# gst-discoverer-1.0 states the duration and the tags; the typefinder names songs stored without an
# extension and refuses other files; damaged songs end the pipeline with ymdec's error, not a crash.
# Skipped (77) without gst-launch-1.0. Only a registry in a temporary folder is written.
set -euo pipefail
usage="usage: gst_plugin.sh YMTOOL GST_TEST_TOOL PLUGIN_DIR MUSIC_LZH"
ymtool=${1:?$usage}
tool=${2:?$usage}
plugins=${3:?$usage}
music=${4:?$usage}
fail() { echo "FAIL: $*" >&2; exit 1; }
for program in gst-launch-1.0 gst-typefind-1.0 gst-discoverer-1.0; do
  command -v "$program" >/dev/null || { echo "SKIP: $program is not installed"; exit 77; }
done
# A pipeline that has not ended after a minute is hung: it fails naming itself, rather than running
# into the test's own timeout with nothing said.
gst-launch-1.0() {
  local status=0
  timeout -k 5 60 gst-launch-1.0 "$@" || status=$?
  [[ $status -ne 124 ]] || echo "hung for 60 s: gst-launch-1.0 $*" >&2
  return "$status"
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$plugins GST_REGISTRY=$work/registry.bin
# Under the sanitizers the plugin needs their run-time libraries in GStreamer's own programs.
if [[ -n "${BW_GST_PRELOAD:-}" ]]; then
  export LD_PRELOAD=$BW_GST_PRELOAD ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0
fi

# Runs a gst-launch-1.0 pipeline from a song to a raw file with the given caps (and ymdec properties).
decode() {
  local song=$1 caps=$2 out=$3 props=${4:-}
  local pipeline="filesrc location=$song ! decodebin ! $caps ! filesink location=$out"
  if [[ -n "$props" ]]; then
    pipeline="filesrc location=$song ! ymdec $props ! $caps ! filesink location=$out"
  fi
  # shellcheck disable=SC2086
  gst-launch-1.0 -q $pipeline >"$work/launch.log" 2>&1 || fail "gst-launch-1.0 $pipeline: $(cat "$work/launch.log")"
}
same() {
  cmp -s "$1" "$2" || fail "$3: $(stat -c %s "$1") bytes differ from ymtool's $(stat -c %s "$2"): $(cmp "$1" "$2" 2>&1 || true)"
}
S16_44="audio/x-raw,format=S16LE,rate=44100,channels=2"
S16_48_MONO="audio/x-raw,format=S16LE,rate=48000,channels=1"
F32_48_MONO="audio/x-raw,format=F32LE,rate=48000,channels=1"

gst-inspect-1.0 ymdec >"$work/inspect.txt" 2>&1 || fail "gst-inspect-1.0 ymdec: $(cat "$work/inspect.txt")"
for text in "Long-name *YM chip-music decoder" "Rank *primary" "clock *:" "frame-rate *:" "loops *:" "audio/x-ym"; do
  grep -q "$text" "$work/inspect.txt" || fail "gst-inspect-1.0 ymdec does not show '$text'"
done

mkdir "$work/songs"
mapfile -t names < <("$tool" songs "$work/songs")
[[ ${#names[@]} -ge 7 ]] || fail "the helper wrote ${#names[@]} songs"
cp "$music" "$work/songs/music.lzh"
cp "$work/songs/ym3.ym" "$work/ym3-packed.ym"
"$ymtool" pack "$work/ym3-packed.ym" "$work/songs/ym3-packed.lzh" >/dev/null || fail "ymtool pack"
files=()
for name in "${names[@]}"; do files+=("$work/songs/$name.ym"); done
files+=("$work/songs/music.lzh" "$work/songs/ym3-packed.lzh")
# Songs of the other formats, the compressed ones (VGZ, FYM) too: the typefinder knows them by the
# head of their stream.
fixtures=$(cd "$(dirname "$0")/../formats/fixtures" && pwd)
for fixture in fixture.vtx fixture.psg fixture.rsf fixture.vgm fixture.vgz fixture.fym; do
  cp "$fixtures/$fixture" "$work/songs/$fixture"
  files+=("$work/songs/$fixture")
done

# Every song in three output formats against ymtool render.
for song in "${files[@]}"; do
  base=$(basename "$song")
  "$ymtool" render "$song" --format raw -o "$work/ref.raw" -q >/dev/null || fail "ymtool render $base"
  "$ymtool" render "$song" --format raw --samplerate 48000 --mono -o "$work/ref48.raw" -q >/dev/null ||
    fail "ymtool render $base at 48000 Hz mono"
  [[ -s "$work/ref.raw" ]] || fail "$base renders nothing"
  decode "$song" "$S16_44" "$work/out.raw"
  same "$work/out.raw" "$work/ref.raw" "$base, 44100 Hz stereo S16LE"
  decode "$song" "$S16_48_MONO" "$work/out48.raw"
  same "$work/out48.raw" "$work/ref48.raw" "$base, 48000 Hz mono S16LE"
  decode "$song" "$F32_48_MONO" "$work/outf.raw"
  "$tool" f32 "$work/ref48.raw" "$work/outf.raw" || fail "$base, 48000 Hz mono F32LE is not the S16 render / 32768"

  # Push mode: a pipe gives no random access, so ymdec gathers the buffers until the end.
  gst-launch-1.0 -q fdsrc fd=0 ! decodebin ! "$S16_44" ! filesink location="$work/push.raw" <"$song" \
    >"$work/launch.log" 2>&1 || fail "push mode, $base: $(cat "$work/launch.log")"
  same "$work/push.raw" "$work/ref.raw" "$base, push mode"

  # The typefinder by content alone.
  cp "$song" "$work/noext"
  found=$(gst-typefind-1.0 "$work/noext" 2>&1)
  [[ "$found" == *"- audio/x-ym"* ]] || fail "gst-typefind-1.0 on $base without its extension: $found"
done

# The properties against the same settings in ymtool.
song=$work/songs/ym5-linear-1MHz-60Hz.ym
for setting in "clock=1500000|--clock 1500000" "frame-rate=71.5|--frame-rate 71.5" "loops=2|--loops 2" \
               "clock=2000000 frame-rate=50 loops=1|--clock 2000000 --frame-rate 50 --loops 1"; do
  props=${setting%%|*}
  options=${setting#*|}
  # shellcheck disable=SC2086
  "$ymtool" render "$song" --format raw $options -o "$work/ref.raw" -q >/dev/null || fail "ymtool render $options"
  decode "$song" "$S16_44" "$work/out.raw" "$props"
  same "$work/out.raw" "$work/ref.raw" "ymdec $props"
done
# loops=-1 plays for ever: the first ten seconds are what ymtool renders of an endless loop.
"$ymtool" render "$song" --format raw --loop --seconds 10 -o "$work/ref.raw" -q >/dev/null || fail "ymtool render --loop"
gst-launch-1.0 -q filesrc location="$song" ! ymdec loops=-1 ! "$S16_44" ! \
  identity eos-after=$((10 * 44100 / 4096 + 2)) ! filesink location="$work/out.raw" >"$work/launch.log" 2>&1 ||
  fail "loops=-1: $(cat "$work/launch.log")"
head -c "$(stat -c %s "$work/ref.raw")" "$work/out.raw" >"$work/out-head.raw"
same "$work/out-head.raw" "$work/ref.raw" "ymdec loops=-1"

# gst-discoverer-1.0: the duration (the render's sample frames at 44100 Hz) and the tags.
discover() {
  gst-discoverer-1.0 -v "$1" >"$work/discover.txt" 2>&1 || fail "gst-discoverer-1.0 $(basename "$1"): $(cat "$work/discover.txt")"
  "$ymtool" render "$1" --format raw -o "$work/ref.raw" -q >/dev/null
  local frames ns
  frames=$(($(stat -c %s "$work/ref.raw") / 4))
  ns=$((frames * 1000000000 / 44100))
  local duration
  duration=$(printf '%d:%02d:%02d.%09d' $((ns / 3600000000000)) $((ns / 60000000000 % 60)) $((ns / 1000000000 % 60)) \
    $((ns % 1000000000)))
  grep -q "Duration: $duration\$" "$work/discover.txt" ||
    fail "$(basename "$1"): discoverer's duration is not $duration: $(grep Duration "$work/discover.txt")"
  shift
  local tag
  for tag in "$@"; do
    grep -qF "$tag" "$work/discover.txt" || fail "discoverer does not show '$tag': $(cat "$work/discover.txt")"
  done
}
discover "$work/songs/music.lzh" "title: Brightwater" "artist: Korvel" "comment: Made with ymtool compose" \
  "audio codec: YM6!"
discover "$work/songs/latin1.ym" "title: Café" "artist: Jürgen" "comment: Comment" "audio codec: YM6!"
discover "$work/songs/ym3b.ym" "audio codec: YM3b"
discover "$work/songs/fixture.vgm" "title: T" "artist: A" "audio codec: VGM"
discover "$work/songs/fixture.vtx" "title: T" "artist: A" "audio codec: VTX"
discover "$work/songs/ym5-linear-1MHz-60Hz.ym" "audio codec: YM5!"

# Over and over: the element's task may start before decodebin has finished setting it up, which
# once lost the first buffer now and then (the discoverer then timed out without tags).
for run in $(seq 100); do
  gst-discoverer-1.0 -v -t 5 "$work/songs/ym3b.ym" >"$work/discover.txt" 2>&1 || true
  grep -q "audio codec: YM3b" "$work/discover.txt" || fail "discoverer run $run: $(cat "$work/discover.txt")"
done

# What the typefinder refuses: random bytes, a YM5! magic without its check string, text, and an
# archive whose member is no song by its name.
head -c 4096 /dev/urandom >"$work/random"
printf 'YM5!not the check string, and more text after it to fill a few lines of a file\n' >"$work/ym5-bad"
printf 'Hello, this is a plain text file that starts with nothing a song starts with.\n' >"$work/text"
cp "$work/songs/ym6.ym" "$work/notes.txt"
"$ymtool" pack "$work/notes.txt" "$work/notes.lzh" >/dev/null || fail "ymtool pack notes.txt"
for file in random ym5-bad text notes.lzh; do
  found=$(gst-typefind-1.0 "$work/$file" 2>&1 || true)
  [[ "$found" != *"audio/x-ym"* ]] || fail "gst-typefind-1.0 takes $file for a song: $found"
done

# Damaged songs: an error from ymdec, a non-zero exit, no crash.
head -c 3000 "$music" >"$work/truncated.lzh"
head -c 60 "$work/songs/ym6.ym" >"$work/truncated.ym"
{ printf 'YM6!LeOnArD!'; head -c 2000 /dev/urandom; } >"$work/garbage.ym"
{ printf 'YM5!LeOnArD!\xff\xff\xff\xff\x00\x00\x00\x01\xff\xff'; head -c 200 /dev/urandom; } >"$work/huge-counts.ym"
for file in truncated.lzh truncated.ym garbage.ym huge-counts.ym; do
  for mode in pull push; do
    set +e
    if [[ $mode == pull ]]; then
      gst-launch-1.0 filesrc location="$work/$file" ! decodebin ! fakesink >"$work/damaged.log" 2>&1
    else
      gst-launch-1.0 fdsrc fd=0 ! decodebin ! fakesink <"$work/$file" >"$work/damaged.log" 2>&1
    fi
    status=$?
    set -e
    [[ $status -ne 0 && $status -lt 128 ]] || fail "$file ($mode) exited $status: $(cat "$work/damaged.log")"
    grep -q "ERROR: from element .*ymdec" "$work/damaged.log" || fail "$file ($mode): no error from ymdec: $(cat "$work/damaged.log")"
  done
done
# Files past the 256 MiB limit: refused by their size in pull mode (a sparse file, nothing read),
# after 256 MiB of buffers in push mode; a clock the chip cannot run at.
expect_error() {
  local what=$1 expected=$2
  shift 2
  set +e
  "$@" >"$work/error.log" 2>&1
  local status=$?
  set -e
  [[ $status -ne 0 && $status -lt 128 ]] || fail "$what exited $status: $(cat "$work/error.log")"
  grep -q "ERROR: from element .*ymdec.*$expected" "$work/error.log" || fail "$what: $(cat "$work/error.log")"
}
{ printf 'YM3!'; } >"$work/huge.ym"
truncate -s 300M "$work/huge.ym"
expect_error "a 300 MiB file (pull)" "larger than 256 MiB" gst-launch-1.0 filesrc location="$work/huge.ym" ! ymdec ! fakesink
expect_error "a 257 MiB stream (push)" "larger than 256 MiB" \
  bash -c "head -c 257M '$work/huge.ym' | gst-launch-1.0 fdsrc fd=0 ! ymdec ! fakesink"
rm "$work/huge.ym"
expect_error "clock=500000" "clock" gst-launch-1.0 filesrc location="$work/songs/ym6.ym" ! ymdec clock=500000 ! fakesink
echo "ok"
