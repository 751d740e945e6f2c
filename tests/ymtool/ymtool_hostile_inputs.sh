#!/usr/bin/env bash
# Hostile inputs given to ymtool: archives whose headers claim gigabytes, a song member that claims
# more than any song, a memory limit, a device that never ends, a FIFO nobody writes, a file above
# the input limit. Each ends quickly with one
# line "ymtool: FILE: reason" and exit 1, and leaves no output.
# The second argument is "sanitized" in sanitizer builds, whose runtimes reserve more address space
# than any memory limit allows; the memory-limit cases are left out there.
set -euo pipefail
ymtool=${1:?usage: ymtool_hostile_inputs.sh YMTOOL [plain|sanitized]}
build=${2:-plain}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
from_hex() { printf "$(sed 's/../\\x&/g' <<<"$1")"; }

# Level 0, packed size 0, unpacked size 0x7FFFFFFF: once 2 GiB and 23 s of zero bytes.
from_hex 17782d6c68352d00000000ffffff7f00000000200001780000 > claim.lzh
# Level 0, 104 packed bytes that are a well-formed 256 MiB: 16 blocks of 65536 matches of 256 bytes,
# each code one symbol long and so no bits a match (the CRC is left 0).
runs=1ac72d6c68352d68000000000000100000000020000472756e730000
runs+=000000001fd00000000001fd00000000001fd00000000001fd00000000001fd00000000001fd00
runs+=000000001fd00000000001fd00000000001fd00000000001fd00000000001fd00000000001fd00
runs+=000000001fd00000000001fd00000000001fd00000000001fd0000
from_hex "$runs" > runs.lzh
# A YM3! song of 50 frames.
{ printf 'YM3!'; head -c 700 /dev/zero | tr '\0' '\7'; } > song.ym

# expect_failure MESSAGE COMMAND...: exit 1 within 20 s, exactly one line on stderr that holds MESSAGE.
expect_failure() {
  local expected=$1
  shift
  local rc=0
  timeout 20 "$@" > out.txt 2> err.txt || rc=$?
  [[ $rc -eq 1 ]] || fail "'$*' exited $rc (stderr: $(cat err.txt))"
  grep -qF "$expected" err.txt || fail "'$*' said: $(cat err.txt), expected: $expected"
  [[ $(wc -l < err.txt) -eq 1 ]] || fail "'$*' printed more than one line: $(cat err.txt)"
}

limit="member unpacks to 2147483647 bytes, more than the 268435456 allowed"
expect_failure "ymtool: claim.lzh: $limit" "$ymtool" info claim.lzh
# unpack streams the member into the file, so the claim costs nothing: the missing data is found missing.
expect_failure "ymtool: claim.lzh: packed data ends early" "$ymtool" unpack claim.lzh claim.out
[[ ! -e claim.out ]] || fail "unpack of claim.lzh left its output"

# A device that never ends is read up to the limit and refused there.
expect_failure "ymtool: /dev/zero: cannot read the file: more than the 268435456 bytes an input may have" \
  "$ymtool" info /dev/zero
# A file above the limit is refused with its size, without reading it.
truncate -s 300M big.ym
expect_failure "ymtool: big.ym: cannot read the file: 314572800 bytes, more than the 268435456" "$ymtool" info big.ym
expect_failure "ymtool: big.ym: 314572800 bytes, more than the 268435456" "$ymtool" unpack big.ym big.out

# A FIFO nobody opens for writing is given up after a wait; one that is written is read.
mkfifo fifo
expect_failure "ymtool: fifo: cannot read the file: nothing writes to this FIFO" "$ymtool" info fifo
cat song.ym > fifo &
"$ymtool" info fifo > info.txt || fail "info of a written FIFO failed"
wait
grep -q "YM3!" info.txt || fail "info of a written FIFO: $(cat info.txt)"
# A pipe whose writer is slow to start is waited for: it has a writer all along.
(sleep 4; cat song.ym) | "$ymtool" info /dev/stdin > info.txt || fail "info of a slow pipe failed"
grep -q "YM3!" info.txt || fail "info of a slow pipe: $(cat info.txt)"

# A YM2! song of 6 MiB is 2.4 hours at 50 Hz: 6.4 GiB of 192000 Hz WAV. It is refused with the
# figures before anything is rendered (rendering it would take seconds), and when the output is a
# pipe too; as FLAC it renders (here only its first second).
head -c $((6 << 20)) /dev/zero | { printf 'YM2!'; cat; } > long.ym
start=$(date +%s%N)
expect_failure "too long for a WAV file: 6.4 GiB of samples" "$ymtool" render long.ym --samplerate 192000 -o long.wav
expect_failure "too long for a WAV file" "$ymtool" render long.ym --samplerate 192000 -o - > /dev/null
(( ($(date +%s%N) - start) / 1000000 < 2000 )) || fail "the long song was not refused before rendering"
[[ ! -e long.wav ]] || fail "the refused render left its output"
"$ymtool" render long.ym --samplerate 192000 --seconds 1 -o long.flac 2>/dev/null || fail "a second of the long song"

# A 52 KB archive whose YM2! member claims 250 MiB (of zeros): more than a day of frames and more
# than a thousand times its packed size. info, render and play refuse it with the figures, once the
# first piece names the format and before the rest is decoded; chosen as ARCHIVE:MEMBER alike.
head -c 250M /dev/zero | { printf 'YM2!'; cat; } > bomb.ym
"$ymtool" pack -1 bomb.ym bomb.lzh
rm bomb.ym
packed=$(( ($("$ymtool" unpack --list bomb.lzh | awk 'NR == 2 { print $3 }') + 512) / 1024 ))  # in KiB
bomb="bomb.ym claims 250 MiB unpacked from $packed KiB packed, more than any song; not decoded"
expect_failure "ymtool: bomb.lzh: $bomb" "$ymtool" info bomb.lzh
expect_failure "ymtool: bomb.lzh:#1: $bomb" "$ymtool" info bomb.lzh:#1
expect_failure "ymtool: bomb.lzh: $bomb" "$ymtool" render --seconds 1 bomb.lzh -o bomb.wav
[[ ! -e bomb.wav ]] || fail "the refused render left its output"
expect_failure "ymtool: bomb.lzh: $bomb" env SDL_AUDIODRIVER=dummy "$ymtool" play bomb.lzh < /dev/null
if [[ $build != sanitized ]]; then
  # Decoding it would take 250 MiB: under a limit far below that it is still refused for its claim.
  ( ulimit -v 100000
    expect_failure "ymtool: bomb.lzh: $bomb" "$ymtool" info bomb.lzh )
fi

if [[ $build != sanitized ]]; then
  # Under a memory limit the 2 GiB claim is refused as before, and an output that does not fit is
  # one line, not an abort.
  ( ulimit -v 1500000
    expect_failure "ymtool: claim.lzh: $limit" "$ymtool" info claim.lzh )
  # unpack streams: under the same limit it decodes all 256 MiB into the file and only the CRC is
  # wrong, so the output is not left behind.
  ( ulimit -v 300000
    expect_failure "ymtool: runs.lzh: CRC mismatch" "$ymtool" unpack runs.lzh runs.out )
  [[ ! -e runs.out ]] || fail "unpack under a memory limit left its output"
  if ls runs.out.* .runs.out* > /dev/null 2>&1; then fail "unpack under a memory limit left a temporary file"; fi
  ( ulimit -v 300000
    expect_failure "ymtool: runs.lzh: runs: CRC mismatch" "$ymtool" unpack --test runs.lzh )
fi
echo "ok"
