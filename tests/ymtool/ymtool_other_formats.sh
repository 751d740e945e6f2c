#!/usr/bin/env bash
# Songs of the other formats (the readers' fixtures) in ymtool: info shows what the file states, its
# texts of unknown encoding escaped; convert writes YM6! songs that render as the originals, packed
# so that lhasa reads them, or plain; YM5!/YM6! songs are written as they are; refusals say one line
# and leave no output.
set -euo pipefail
ymtool=${1:?usage: ymtool_other_formats.sh YMTOOL FIXTURES}
fixtures=${2:?usage: ymtool_other_formats.sh YMTOOL FIXTURES}
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

same_render() {  # raw PCM of two songs, in two output configurations
  for options in "" "--mono --bits 8 --timebase sample"; do
    # shellcheck disable=SC2086 # the options are words
    "$ymtool" render "$1" -o a.raw $options --loops 1 2>/dev/null || fail "render $1"
    # shellcheck disable=SC2086
    "$ymtool" render "$2" -o b.raw $options --loops 1 2>/dev/null || fail "render $2"
    [[ -s a.raw ]] || fail "render of $1 is empty"
    cmp -s a.raw b.raw || fail "$2 does not render as $1 ($options)"
  done
}

# info: the machine the file states, its texts; bytes of an unstated encoding as \xNN, GD3's UTF-8
# as it is.
"$ymtool" info "$fixtures/fixture.vtx" >info.txt
for line in "Format:     VTX" "Year:       1990" "Chip:       AY-3-8910 (as the file states)" \
            "Stereo:     ABC (as the file states; the default layout)" "Loop frame: 1"; do
  grep -qxF "$line" info.txt || fail "info of the VTX lacks '$line': $(cat info.txt)"
done
cp "$fixtures/fixture.vtx" accent.vtx
printf '\xe9' | dd of=accent.vtx bs=1 seek=16 conv=notrunc status=none  # the title "T" becomes 0xE9
"$ymtool" info accent.vtx | grep -qxF 'Name:       \xE9' || fail "an unknown encoding's byte: $("$ymtool" info accent.vtx)"
"$ymtool" info --json accent.vtx | grep -qF '{"key": "title", "value": "\\xE9", "utf8": false}' ||
  fail "JSON of an unknown encoding's byte: $("$ymtool" info --json accent.vtx)"
"$ymtool" info --json "$fixtures/fixture.vgm" | grep -qF '{"key": "title", "value": "T", "utf8": true}' ||
  fail "JSON of a GD3 text: $("$ymtool" info --json "$fixtures/fixture.vgm")"

# -r finds them by content; a text that starts like a VTX and gzip or zlib data that are no song are
# passed over.
mkdir tree
cp "$fixtures"/fixture* tree/
printf 'ayes and noes, a text\n' >tree/minutes.txt
printf 'a text, then gzipped\n' | gzip -n >tree/notes.gz
printf '\x78\x9cno deflate data follows this zlib header' >tree/data.z
"$ymtool" info -r tree >tree.txt 2>tree.err || fail "info -r: $(cat tree.err)"
[[ $(grep -c '^File:' tree.txt) == 7 ]] || fail "info -r found $(grep -c '^File:' tree.txt) songs: $(cat tree.err)"
for skipped in minutes.txt notes.gz data.z; do
  grep -qF "tree/$skipped: skipped: not a song" tree.err || fail "info -r did not pass over $skipped: $(cat tree.err)"
done

for fixture in fixture.vtx fixture.psg fixture4.psg fixture.rsf fixture.fym fixture.vgm fixture.vgz; do
  "$ymtool" convert "$fixtures/$fixture" packed.ym 2>err.txt || fail "convert $fixture: $(cat err.txt)"
  [[ ! -s err.txt ]] || fail "convert $fixture said: $(cat err.txt)"
  lhasa t packed.ym >/dev/null || fail "lhasa cannot test the archive made of $fixture"
  same_render "$fixtures/$fixture" packed.ym
  "$ymtool" convert --plain "$fixtures/$fixture" plain.ym
  [[ $(head -c 12 plain.ym) == "YM6!LeOnArD!" ]] || fail "--plain of $fixture is no YM6! song"
  lhasa pq packed.ym | cmp -s - plain.ym || fail "the packed and the plain song of $fixture differ"
done

# The texts and the loop go along; a text with no place of its own joins the comment.
"$ymtool" convert --plain "$fixtures/fixture.vtx" plain.ym
"$ymtool" info plain.ym >info.txt
grep -qx "Name:       T" info.txt || fail "title: $(cat info.txt)"
grep -qx "Author:     A" info.txt || fail "author: $(cat info.txt)"
grep -qx "Loop frame: 1" info.txt || fail "loop: $(cat info.txt)"
grep -qx "Clock:      stated 1773400 Hz, plays at 1773400 Hz" info.txt || fail "clock: $(cat info.txt)"

# Standard input to standard output.
"$ymtool" convert --plain - - <"$fixtures/fixture.rsf" >piped.ym
"$ymtool" convert --plain "$fixtures/fixture.rsf" file.ym
cmp -s piped.ym file.ym || fail "convert - - differs from the files' conversion"

# A YM6! song is written as it is, with a line saying so.
"$ymtool" convert --plain file.ym again.ym 2>err.txt
cmp -s file.ym again.ym || fail "a YM6! song was changed"
grep -q "a YM6! song, written as it is" err.txt || fail "no line for a YM6! song: $(cat err.txt)"

# A YM3! song becomes a YM6! song of the same sound.
printf 'YM3!' >ym3.ym
for register in 0 1 2 3 4 5 6 7 8 9 10 11 12 13; do
  case $register in 7) byte='\x38' ;; 8) byte='\x0f' ;; 13) byte='\xff' ;; 0) byte='\x80' ;; *) byte='\x00' ;; esac
  for _ in 1 2 3 4 5 6 7 8 9 10; do printf "$byte" >>ym3.ym; done
done
"$ymtool" convert ym3.ym ym3-6.ym
same_render ym3.ym ym3-6.ym

# --frame-rate is for VGM logs; a finer frame for a VGM is taken.
set +e
"$ymtool" convert --frame-rate 100 "$fixtures/fixture.vtx" x.ym 2>err.txt
status=$?
set -e
[[ $status == 2 ]] || fail "--frame-rate on a VTX exited $status"
[[ ! -e x.ym ]] || fail "a refused conversion left its output"
"$ymtool" convert --plain --frame-rate 100 "$fixtures/fixture.vgm" fine.ym
"$ymtool" info fine.ym | grep -qx "Frames:     6" || fail "100 Hz frames of the VGM: $("$ymtool" info fine.ym)"

# Refusals: one line, exit 1, no output.
printf 'YM4!LeOnArD!' >ym4.ym
printf 'nothing to see' >junk.bin
for input in ym4.ym junk.bin; do
  set +e
  "$ymtool" convert "$input" out.ym 2>err.txt
  status=$?
  set -e
  [[ $status == 1 ]] || fail "convert $input exited $status"
  [[ $(wc -l <err.txt) == 1 ]] || fail "convert $input said more than one line: $(cat err.txt)"
  [[ ! -e out.ym ]] || fail "convert $input left an output"
done
grep -q "YM4!" <("$ymtool" convert ym4.ym out.ym 2>&1 || true) || fail "the YM4! refusal does not name it"
cp "$fixtures/fixture.vtx" self.vtx
set +e
"$ymtool" convert self.vtx self.vtx 2>err.txt
status=$?
set -e
[[ $status != 0 ]] || fail "convert onto its own input succeeded"
cmp -s self.vtx "$fixtures/fixture.vtx" || fail "convert onto its own input changed it"
"$ymtool" convert --help | grep -q "Usage: ymtool convert" || fail "convert --help"
echo "ok"
