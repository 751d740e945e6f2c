#!/usr/bin/env bash
# gst-play-1.0 plays a song through a PulseAudio server of the test's own (a private runtime folder, a
# null sink at 44100 Hz stereo S16LE, no system service, no cookie) while pacat records the sink's
# monitor; the recording holds `ymtool render`'s bytes whole: silence, the song bit for bit, silence.
# Skipped (77) without gst-play-1.0, PulseAudio, pacat or GStreamer's pulsesink, or where the server
# cannot start.
set -euo pipefail
usage="usage: gst_pulse.sh YMTOOL GST_TEST_TOOL PLUGIN_DIR"
ymtool=${1:?$usage}
tool=${2:?$usage}
plugins=${3:?$usage}
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
for program in gst-play-1.0 gst-inspect-1.0 pulseaudio pacat pactl; do
  command -v "$program" >/dev/null || skip "$program is not installed"
done
work=$(mktemp -d)
server_pid=
recorder_pid=
cleanup() {
  for pid in $recorder_pid $server_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
export GST_PLUGIN_PATH=$plugins GST_REGISTRY=$work/registry.bin
# Under the sanitizers the plugin needs their run-time libraries in GStreamer's own programs (only
# there: the sound server keeps its own).
gst=(env)
if [[ -n "${BW_GST_PRELOAD:-}" ]]; then
  gst=(env "LD_PRELOAD=$BW_GST_PRELOAD" "ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0")
fi
"${gst[@]}" gst-inspect-1.0 pulsesink >/dev/null 2>&1 || skip "GStreamer's pulsesink is not installed"

mkdir -p "$work/runtime" "$work/home" "$work/state"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home PULSE_STATE_PATH=$work/state PULSE_RUNTIME_PATH=$work/runtime
export PULSE_SERVER=unix:$work/runtime/native PULSE_SINK=bwtest
cat >"$work/server.pa" <<EOF
load-module module-null-sink sink_name=bwtest rate=44100 channels=2 format=s16le norewinds=1
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/runtime/native
set-default-sink bwtest
EOF
# -n: none of the system's start-up files; --system=no: a server of this user (root in CI).
pulseaudio -n --system=no --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
  --log-target=stderr -F "$work/server.pa" >"$work/server.log" 2>&1 &
server_pid=$!
ready=
for _ in $(seq 100); do
  kill -0 "$server_pid" 2>/dev/null || break
  if pactl info >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.1
done
[[ -n "$ready" ]] || skip "PulseAudio cannot start here: $(cat "$work/server.log")"

mkdir "$work/songs"
"$tool" songs "$work/songs" >/dev/null || fail "the song helper failed"
song=$work/songs/buzzsid.ym  # 3 s with effects
"$ymtool" render "$song" --format raw -o "$work/ref.raw" -q >/dev/null || fail "ymtool render"

pacat --record --raw -d bwtest.monitor --format=s16le --rate=44100 --channels=2 --latency-msec=10 \
  >"$work/recording.raw" 2>"$work/pacat.log" &
recorder_pid=$!
for _ in $(seq 500); do
  [[ -s "$work/recording.raw" ]] && break
  sleep 0.01
done
[[ -s "$work/recording.raw" ]] || fail "pacat records nothing: $(cat "$work/pacat.log")"
"${gst[@]}" timeout 60 gst-play-1.0 --no-interactive --audiosink=pulsesink "$song" >"$work/play.log" 2>&1 ||
  fail "gst-play-1.0 failed: $(cat "$work/play.log")"
sleep 0.5  # the tail reaches the file
kill "$recorder_pid"
wait "$recorder_pid" 2>/dev/null || true
recorder_pid=
grep -q "ERROR" "$work/play.log" && fail "gst-play-1.0: $(cat "$work/play.log")"
"$tool" place "$work/recording.raw" "$work/ref.raw" || fail "the recording is not the render (gst-play-1.0 said: $(cat "$work/play.log"))"
echo "ok"
