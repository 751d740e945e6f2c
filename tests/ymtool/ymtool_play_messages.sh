#!/usr/bin/env bash
# ymtool play when the sound device cannot be opened: one error line "ymtool: audio device: reason" on stderr,
# the audio library's own messages kept off it unless --verbose. ALSA pointed at a configuration file
# that does not exist fails the same way on every machine, and says so on stderr itself.
# SLOW_RELEASE, a library to preload, holds back the audio subsystem's release so that SDL's
# device-watching thread has started and looks at the devices once more on its way out.
set -euo pipefail
usage="usage: ymtool_play_messages.sh YMTOOL SONG [SLOW_RELEASE]"
ymtool=${1:?$usage}
song=${2:?$usage}
slow_release=${3:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
err=$(mktemp)
trap 'rm -f "$err"' EXIT

run_play() {
  set +e
  SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH=/nonexistent/alsa.conf "$ymtool" play "$song" "$@" </dev/null >/dev/null 2>"$err"
  status=$?
  set -e
}
run_play
[[ $status == 1 ]] || fail "play without a device exited $status: $(cat "$err")"
[[ $(wc -l < "$err") == 1 ]] || fail "play without a device said more than one line: $(cat "$err")"
grep -qx "ymtool: audio device: ALSA: Couldn't open audio device: .*" "$err" || fail "play's error line: $(cat "$err")"
grep -q "WaveOutOpen\|$song" "$err" && fail "play's error line names the engine's step or the song: $(cat "$err")"

if [[ -n $slow_release ]]; then
  LD_PRELOAD=$slow_release run_play
  [[ $status == 1 ]] || fail "play with a slow audio release exited $status: $(cat "$err")"
  [[ $(wc -l < "$err") == 1 ]] || fail "play with a slow audio release said more than one line: $(cat "$err")"
fi

run_play --verbose
[[ $status == 1 ]] || fail "play --verbose without a device exited $status"
grep -q "^ALSA lib " "$err" || fail "play --verbose kept the library's messages back: $(cat "$err")"
echo "ok"
