#!/usr/bin/env bash
# Songs at the edges of the formats, taken alike by every command: a YM2! of only its magic (no
# frames: info shows it, play plays nothing, render writes an empty WAV, all with exit 0), and a YM6!
# whose loop frame has its top bit set (none given: it loops at frame 0 and is not refused).
set -euo pipefail
ymtool=${1:?usage: ymtool_edge_songs.sh YMTOOL}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
from_hex() { printf "$(sed 's/../\\x&/g' <<<"$1")"; }

printf 'YM2!' > empty.ym
# YM6!, 2 frames, interleaved, no digidrums, 2 MHz, 50 Hz, loop frame 0xFFFFFFFF, empty texts.
ym6=594d36214c654f6e4172442100000002000000010000001e84800032ffffffff0000000000
ym6+=$(printf '%064d' 0 | sed 's/0000/0f0f/g')
ym6+=456e6421
from_hex "$ym6" > noloop.ym

# run NAME EXPECTED-STATUS COMMAND...: the status and stderr of one command.
run() {
  local name=$1 expected=$2
  shift 2
  set +e
  "$@" </dev/null >out.txt 2>err.txt
  local status=$?
  set -e
  [[ $status == "$expected" ]] || fail "$name exited $status, expected $expected: $(cat err.txt)"
}

run "info of a YM2! without frames" 0 "$ymtool" info empty.ym
grep -q '^Frames: *0$' out.txt || fail "info of a YM2! without frames: $(cat out.txt)"
run "render of a YM2! without frames" 0 "$ymtool" render empty.ym -o empty.wav
# The header and the tags, and a data chunk of no samples.
[[ $(tail -c 8 empty.wav | head -c 4) == data && $(tail -c 4 empty.wav | od -An -tu4 | tr -d ' ') == 0 ]] ||
  fail "render of a YM2! without frames did not end in an empty data chunk ($(stat -c %s empty.wav) bytes)"
run "render --start 1 of a YM2! without frames" 1 "$ymtool" render empty.ym --start 1 -o late.wav
grep -q "is past the song's end" err.txt || fail "render --start past an empty song said: $(cat err.txt)"

run "info of a YM6! with loop frame 0xFFFFFFFF" 0 "$ymtool" info noloop.ym
grep -q '^Loop frame: *0$' out.txt || fail "info of a YM6! with a negative loop frame: $(cat out.txt)"
run "render --loops 1 of a YM6! with loop frame 0xFFFFFFFF" 0 "$ymtool" render noloop.ym --loops 1 -o twice.wav --format raw
[[ $(stat -c %s twice.wav) -gt 0 ]] || fail "render of a YM6! with a negative loop frame wrote nothing"

if [[ -x "$(dirname "$ymtool")/ymtool-play" ]]; then
  run "play of a YM2! without frames" 0 env SDL_AUDIODRIVER=dummy "$ymtool" play empty.ym
  run "play of a YM6! with loop frame 0xFFFFFFFF" 0 env SDL_AUDIODRIVER=dummy "$ymtool" play noloop.ym
fi
echo "ok"
