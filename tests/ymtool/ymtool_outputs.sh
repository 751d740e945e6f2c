#!/usr/bin/env bash
# ymtool's output files as a user meets them, for every command that writes one: '-' is standard
# output, devices and FIFOs are written in place, symlinks are followed, an output that is one of the
# inputs is refused with the input untouched, a failure leaves no output, and Ctrl-C ends with 130.
set -euo pipefail
ymtool=${1:?usage: ymtool_outputs.sh YMTOOL}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

cat > tiny.score <<'SCORE'
name "Tiny"
author "Korvel"
instrument sq
  volume 12 10
end
pattern p
  A-4:sq C-5 E-5
end
order
  p - - -
end
SCORE
"$ymtool" compose tiny.score -o song.ym > /dev/null || fail "compose failed"
"$ymtool" pack song.ym song.lzh || fail "pack failed"
cp song.ym song.wav   # a song whose name is a valid render output
"$ymtool" render song.ym -o ref.wav || fail "render failed"

# '-' writes to standard output, for every writer; what arrives equals the file the command writes.
"$ymtool" render song.ym -o - > piped.wav || fail "render -o -"
cmp ref.wav piped.wav || fail "render -o - to a file differs from render -o FILE"
"$ymtool" render song.ym -o - | cat > piped.wav || fail "render -o - | cat"
cmp ref.wav piped.wav || fail "render -o - through a pipe differs (its header is written before the samples)"
"$ymtool" unpack song.lzh - | cmp - song.ym || fail "unpack to - differs"
"$ymtool" pack song.ym - | cmp - song.lzh || fail "pack to - differs"
"$ymtool" compose tiny.score -o - 2>summary.txt | cmp - song.ym || fail "compose -o - differs"
grep -q "YM6!" summary.txt || fail "compose -o - gave no summary on stderr"
[[ ! -e ./- ]] || fail "a file named '-' was made"

# A device is written in place and stays a device.
"$ymtool" render song.ym -o /dev/null || fail "render -o /dev/null"
[[ -c /dev/null ]] || fail "/dev/null is no longer a device"
"$ymtool" unpack song.lzh /dev/stdout > via-stdout.ym || fail "unpack to /dev/stdout"
cmp via-stdout.ym song.ym || fail "unpack to /dev/stdout differs"

# A FIFO is written in place: its reader gets the bytes.
mkfifo fifo
cat fifo > from-fifo.wav &
reader=$!
"$ymtool" render song.ym -o fifo || fail "render to a FIFO"
wait "$reader"
[[ -p fifo ]] || fail "the FIFO was replaced"
cmp ref.wav from-fifo.wav || fail "the FIFO's reader got other bytes"

# A symlink is followed: the file it names is replaced, the link stays a link; a dangling link makes
# the file it names.
echo old > target.wav
ln -s target.wav link.wav
"$ymtool" render song.ym -o link.wav || fail "render through a symlink"
[[ -L link.wav ]] || fail "the symlink was replaced"
cmp ref.wav target.wav || fail "the symlink's target does not hold the output"
ln -s made.ym dangling.ym
"$ymtool" unpack song.lzh dangling.ym || fail "unpack through a dangling symlink"
[[ -L dangling.ym ]] && cmp made.ym song.ym || fail "the dangling symlink's file was not made"

# An existing file is replaced once complete and keeps its permissions.
echo old > kept.ym
chmod 640 kept.ym
"$ymtool" unpack song.lzh kept.ym || fail "unpack over an existing file"
cmp kept.ym song.ym || fail "the existing file was not replaced"
[[ $(stat -c %a kept.ym) == 640 ]] || fail "the replaced file's permissions changed to $(stat -c %a kept.ym)"

# An output that is an input is refused and the input stays as it was - by name, by symlink, by
# hard link.
ln song.lzh hard.lzh
ln -s song.ym soft.ym
cp tiny.score keep.score
cp song.lzh keep.lzh
cp song.ym keep.ym
expect_refusal() {
  local input=$1 copy=$2
  shift 2
  if "$@" >/dev/null 2>err.txt; then fail "'$*' succeeded"; fi
  grep -q "^ymtool: .*input" err.txt || fail "'$*' said: $(cat err.txt)"
  [[ $(wc -l < err.txt) == 1 ]] || fail "'$*' said more than one line: $(cat err.txt)"
  cmp "$input" "$copy" || fail "'$*' changed its input $input"
}
expect_refusal song.wav song.ym "$ymtool" render song.wav -o song.wav
expect_refusal song.lzh keep.lzh "$ymtool" pack song.lzh song.lzh
expect_refusal song.lzh keep.lzh "$ymtool" unpack song.lzh song.lzh
expect_refusal song.lzh keep.lzh "$ymtool" unpack song.lzh hard.lzh
expect_refusal song.ym keep.ym "$ymtool" pack song.ym soft.ym
expect_refusal tiny.score keep.score "$ymtool" compose tiny.score -o tiny.score
expect_refusal tiny.score keep.score "$ymtool" compose tiny.score -o other.ym --dump tiny.score
[[ ! -e other.ym ]] || fail "compose left other.ym after refusing its --dump"
if "$ymtool" compose tiny.score -o same.ym --dump same.ym 2>err.txt; then fail "compose -o X --dump X succeeded"; fi
[[ ! -e same.ym ]] || fail "compose -o X --dump X left X"

# Every format goes through the same output rules: FLAC and raw PCM through '-' and a FIFO equal their
# files (after FLAC's first 42 bytes: a stream's STREAMINFO cannot get the frame sizes and MD5 that are
# known only at the end).
same_audio() {
  if [[ $1 == *.flac ]]; then cmp <(tail -c +43 "$1") <(tail -c +43 "$2"); else cmp "$1" "$2"; fi
}
for ext in flac raw; do
  "$ymtool" render song.ym -o "ref.$ext" || fail "render -o ref.$ext"
  "$ymtool" render song.ym --format "$ext" -o - | cat > "piped.$ext" || fail "render --format $ext -o -"
  same_audio "ref.$ext" "piped.$ext" || fail "render --format $ext -o - differs"
  cat fifo > "from-fifo.$ext" &
  reader=$!
  "$ymtool" render song.ym -o fifo --format "$ext" || fail "render --format $ext to a FIFO"
  wait "$reader"
  same_audio "ref.$ext" "from-fifo.$ext" || fail "the FIFO's reader got other $ext bytes"
done
expect_refusal song.wav song.ym "$ymtool" render song.wav --format flac -o song.wav

# -d DIR: an output that would replace one of the songs is refused with that song untouched, and the
# other songs are still written.
mkdir songs
cp song.ym songs/tune.wav
cp song.ym other.ym
if "$ymtool" render -q songs/tune.wav other.ym -d songs 2>err.txt; then fail "render -d over its own song succeeded"; fi
grep -q "^ymtool: songs/tune.wav: is also an input" err.txt || fail "render -d over its own song said: $(cat err.txt)"
cmp songs/tune.wav song.ym || fail "render -d changed its input songs/tune.wav"
cmp songs/other.wav ref.wav || fail "render -d did not write the other song"
ln -s ../song.ym songs/song.wav
if "$ymtool" render -q song.ym -d songs 2>err.txt; then fail "render -d over a link to its song succeeded"; fi
cmp song.ym keep.ym || fail "render -d through a symlink changed the song"
ls songs/*.part* >/dev/null 2>&1 && fail "render -d left a temporary file"

# On failure no output is left, also the one that could have been written.
if "$ymtool" compose tiny.score -o x.ym --dump nodir/x.txt 2>err.txt; then fail "compose --dump nodir/ succeeded"; fi
grep -qF "ymtool: nodir/x.txt: No such file or directory" err.txt || fail "compose --dump nodir/: $(cat err.txt)"
[[ ! -e x.ym ]] || fail "compose left x.ym when its --dump failed"
ls ./*.part* >/dev/null 2>&1 && fail "a temporary file was left"

# A WAV longer than the format holds is refused at once, before anything is rendered.
if "$ymtool" render song.ym --loop --seconds 30000 -o long.wav 2>err.txt; then fail "a 30000 s WAV was made"; fi
grep -qF "ymtool: long.wav: too long for a WAV file" err.txt || fail "long WAV: $(cat err.txt)"
[[ ! -e long.wav ]] || fail "the refused long WAV was left"

# A folder is named as such.
mkdir folder
if "$ymtool" render song.ym -o folder/ 2>err.txt; then fail "render -o folder/ succeeded"; fi
grep -qF "ymtool: folder/: is a folder" err.txt || fail "render -o folder/: $(cat err.txt)"

# Ctrl-C: exit code 130, the message on a line of its own, no output and no temporary file left.
set +e
timeout -s INT --preserve-status 1 "$ymtool" render song.ym --loop --seconds 20000 -o cut.wav 2>err.txt
status=$?
set -e
[[ $status == 130 ]] || fail "render after Ctrl-C exited $status: $(cat err.txt)"
grep -qx "ymtool: cut.wav: interrupted; nothing written" err.txt || fail "render after Ctrl-C said: $(cat err.txt)"
[[ ! -e cut.wav ]] || fail "the interrupted render left cut.wav"
ls ./*.part* >/dev/null 2>&1 && fail "the interrupted render left a temporary file"
# The other commands end the same way on Ctrl-C, here while unpack waits for a FIFO's reader.
mkfifo lonely
set +e
timeout -s INT --preserve-status 1 "$ymtool" unpack song.lzh lonely 2>err.txt
status=$?
set -e
[[ $status == 130 ]] || fail "unpack after Ctrl-C exited $status: $(cat err.txt)"
[[ $(cat err.txt) == "ymtool: interrupted" ]] || fail "unpack after Ctrl-C said: $(cat err.txt)"
[[ -p lonely ]] || fail "the FIFO was replaced"
# A full device: the system's reason, in every format (FLAC's start writes the header already).
if [[ -w /dev/full ]]; then
  for format in wav flac raw; do
    set +e
    "$ymtool" render song.ym --format "$format" -o /dev/full 2>err.txt
    status=$?
    set -e
    [[ $status == 1 ]] || fail "render --format $format to /dev/full exited $status"
    [[ $(cat err.txt) == "ymtool: /dev/full: No space left on device" ]] ||
      fail "render --format $format to /dev/full said: $(cat err.txt)"
  done
fi
echo "ok"
