#!/usr/bin/env bash
# ymtool render for collections, as a user meets it: -d makes its whole path; outputs that would
# collide are all named and nothing is written; --keep-tree/--base keep the folders apart; -r finds
# songs by content; '-' reads a song from standard input; WAV and FLAC carry the song's texts as tags
# (read back with metaflac and sox); --bits 24 and --float are the 16-bit values scaled exactly; sound
# is not written to a terminal without --force.
set -euo pipefail
ymtool=${1:?usage: ymtool_collections.sh YMTOOL}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# A song whose texts are Latin-1 bytes (e-acute, u-umlaut, o-umlaut).
printf 'name "Caf\xe9"\nauthor "J\xfcrgen"\ncomment "sch\xf6n"\ninstrument sq\n  volume 12 10\nend\npattern p\n  A-4:sq C-5 E-5\nend\norder\n  p - - -\nend\n' > latin.score
"$ymtool" compose latin.score -o song.ym > /dev/null || fail "compose failed"
"$ymtool" pack song.ym song.lzh || fail "pack failed"
"$ymtool" render -q song.ym -o ref.wav || fail "render failed"

# -d makes every missing folder of its path.
"$ymtool" render -q song.ym -d out/new/sub || fail "render -d out/new/sub: missing folders not made"
cmp out/new/sub/song.wav ref.wav || fail "render -d out/new/sub wrote other bytes"
touch plain
if "$ymtool" render -q song.ym -d plain/sub 2> err.txt; then fail "render -d under a file succeeded"; fi
grep -qx "ymtool: plain: is not a folder" err.txt || fail "render -d under a file said: $(cat err.txt)"

# Collisions: every one named, nothing written, also for the same song given twice.
mkdir -p a/x b/x c
cp song.ym a/x/tune.ym
cp song.ym b/x/tune.ym
cp song.lzh c/tune.lzh
if "$ymtool" render -q a/x/tune.ym b/x/tune.ym c/tune.lzh a/x/tune.ym -d flat 2> err.txt; then
  fail "colliding outputs were rendered"
fi
grep -qx "ymtool: flat/tune.wav: both a/x/tune.ym and b/x/tune.ym would be written here" err.txt || fail "first collision: $(cat err.txt)"
grep -qx "ymtool: flat/tune.wav: both a/x/tune.ym and c/tune.lzh would be written here" err.txt || fail "second collision: $(cat err.txt)"
grep -qx "ymtool: flat/tune.wav: a/x/tune.ym is given twice" err.txt || fail "a song given twice: $(cat err.txt)"
grep -q "^ymtool: render: 3 outputs would be written twice; nothing written" err.txt || fail "collision summary: $(cat err.txt)"
[[ ! -e flat ]] || fail "a refused batch made its folder"

# --keep-tree: the folders relative to the songs' common folder; --base names it.
"$ymtool" render -q a/x/tune.ym b/x/tune.ym c/tune.lzh -d kept --keep-tree || fail "render --keep-tree failed"
for f in kept/a/x/tune.wav kept/b/x/tune.wav kept/c/tune.wav; do cmp "$f" ref.wav || fail "--keep-tree: $f"; done
"$ymtool" render -q "$work/a/x/tune.ym" b/x/tune.ym -d based --keep-tree --base . || fail "--keep-tree --base failed"
[[ -f based/a/x/tune.wav && -f based/b/x/tune.wav ]] || fail "--base: $(find based -type f)"
"$ymtool" render -q a/x/tune.ym -d one --keep-tree || fail "--keep-tree with one song failed"
[[ -f one/tune.wav ]] || fail "--keep-tree with one song: $(find one -type f)"
if "$ymtool" render -q a/x/tune.ym -d out2 --keep-tree --base b 2> err.txt; then fail "a song outside --base was rendered"; fi
grep -qx "ymtool: a/x/tune.ym: is not inside the --base folder b" err.txt || fail "outside --base: $(cat err.txt)"
# Collisions that remain under --keep-tree are named too.
cp song.ym a/x/tune.lzh
if "$ymtool" render -q a/x/tune.ym a/x/tune.lzh -d kept2 --keep-tree 2> err.txt; then fail "a --keep-tree collision rendered"; fi
grep -qx "ymtool: kept2/tune.wav: both a/x/tune.ym and a/x/tune.lzh would be written here" err.txt || fail "--keep-tree collision: $(cat err.txt)"
rm a/x/tune.lzh

# -r: songs by content, whatever their names; the tree is kept under -d; other files and a link loop
# are passed over.
mkdir -p tree/deep/er tree/docs
cp song.ym tree/deep/first.dat
cp song.lzh tree/deep/er/second.bin
echo "words" > tree/docs/readme.txt
ln -s .. tree/deep/er/loop
timeout 30 "$ymtool" render -q -r tree -d walked 2> err.txt || fail "render -r failed: $(cat err.txt)"
cmp walked/deep/first.wav ref.wav || fail "render -r: walked/deep/first.wav"
cmp walked/deep/er/second.wav ref.wav || fail "render -r: walked/deep/er/second.wav"
[[ $(find walked -type f | wc -l) == 2 ]] || fail "render -r wrote: $(find walked -type f)"
grep -qx "ymtool: tree/docs/readme.txt: skipped: not a song" err.txt || fail "render -r skip line: $(cat err.txt)"
grep -qx "ymtool: tree: 2 songs in 4 folders, 2 passed over" err.txt || fail "render -r summary: $(cat err.txt)"
if "$ymtool" render -q -r tree -o x.wav 2> err.txt; then fail "render -r -o accepted"; fi

# '-' reads the song from standard input, plain or packed.
cat song.lzh | "$ymtool" render -q - -o stdin.wav || fail "render - -o failed"
cmp stdin.wav ref.wav || fail "render - wrote other bytes"
"$ymtool" render -q - -o - < song.ym | cmp - ref.wav || fail "render - -o - differs"
if echo junk | "$ymtool" render -q - -o junk.wav 2> err.txt; then fail "render of junk from stdin succeeded"; fi
grep -q "^ymtool: standard input: " err.txt || fail "render - of junk said: $(cat err.txt)"
if "$ymtool" render -q - -d dir < song.ym 2> err.txt; then fail "render - -d accepted"; fi

# Tags, converted from Latin-1 to UTF-8.
"$ymtool" render -q song.ym -o tagged.flac || fail "render to FLAC failed"
metaflac --export-tags-to=- tagged.flac > tags.txt
for tag in "TITLE=Café" "ARTIST=Jürgen" "COMMENT=schön" "ENCODER=ymtool .* from a YM6! song"; do
  grep -qx "$tag" tags.txt || fail "FLAC tag $tag missing: $(cat tags.txt)"
done
sox --i tagged.flac | grep -qx "TITLE=Café" || fail "sox --i does not read the FLAC title"
"$ymtool" render -q song.ym -o tagged.wav || fail "render to WAV failed"
sox --i tagged.wav > /dev/null || fail "sox cannot read the tagged WAV"
# sox's own WAV reader skips INAM/IART/ICMT; its libsndfile reader lists every INFO text.
sox -V4 -t sndfile tagged.wav -n 2> sox.txt || fail "sox -t sndfile cannot read the tagged WAV"
for tag in "INAM : Café" "IART : Jürgen" "ICMT : schön" "ISFT : ymtool .* from a YM6! song"; do
  grep -q "$tag\$" sox.txt || fail "WAV tag '$tag' missing: $(grep -A8 INFO sox.txt)"
done
sox tagged.wav -t raw - | cmp - <("$ymtool" render -q song.ym --format raw -o -) || fail "the tagged WAV's samples differ"
sox tagged.flac -t raw - | cmp - <("$ymtool" render -q song.ym --format raw -o -) || fail "the tagged FLAC's samples differ"
# A WAV to a pipe (its header written before the samples) carries the same tags.
"$ymtool" render -q song.ym -o - | cat > piped.wav
cmp piped.wav tagged.wav || fail "a piped WAV differs from the file"

# --bits 24 and --float: the 16-bit values times 256 and over 32768, in WAV, FLAC and raw.
"$ymtool" render -q song.ym -o v16.raw
"$ymtool" render -q song.ym --bits 24 -o v24.raw
"$ymtool" render -q song.ym --float -o vf.raw
python3 - <<'PY' || fail "24-bit or float samples are not the 16-bit ones scaled"
import struct
a = open("v16.raw", "rb").read(); b = open("v24.raw", "rb").read(); c = open("vf.raw", "rb").read()
n = len(a) // 2
v = struct.unpack("<%dh" % n, a)
assert len(b) == 3 * n and len(c) == 4 * n
assert all(int.from_bytes(b[3 * i:3 * i + 3], "little", signed=True) == v[i] * 256 for i in range(n))
assert all(x == y / 32768 for x, y in zip(struct.unpack("<%df" % n, c), v))
assert any(x != 0 for x in v)
PY
"$ymtool" render -q song.ym --bits 24 -o v24.wav
"$ymtool" render -q song.ym --bits 24 -o v24.flac
"$ymtool" render -q song.ym --float -o vf.wav
sox --i v24.wav | grep -q "24-bit Signed Integer PCM" || fail "24-bit WAV: $(sox --i v24.wav)"
sox --i v24.flac | grep -q "Precision      : 24-bit" || fail "24-bit FLAC: $(sox --i v24.flac)"
sox --i vf.wav | grep -q "32-bit Floating Point PCM" || fail "float WAV: $(sox --i vf.wav)"
sox v24.wav -t raw - | cmp - v24.raw || fail "the 24-bit WAV's samples differ"
sox v24.flac -t raw - | cmp - v24.raw || fail "the 24-bit FLAC's samples differ"
sox vf.wav -t raw - | cmp - vf.raw || fail "the float WAV's samples differ"
"$ymtool" render -q song.ym --float -o - | cat > vf-piped.wav
cmp vf-piped.wav vf.wav || fail "a piped float WAV differs from the file"
"$ymtool" render -q song.ym --bits 24 --gain -6 --fade 0.1 -o g24.raw
"$ymtool" render -q song.ym --gain -6 --fade 0.1 -o g16.raw
python3 - <<'PY' || fail "--gain/--fade at 24 bits is not the 16-bit result times 256"
import struct
a = open("g16.raw", "rb").read(); b = open("g24.raw", "rb").read()
n = len(a) // 2
v = struct.unpack("<%dh" % n, a)
assert all(int.from_bytes(b[3 * i:3 * i + 3], "little", signed=True) == v[i] * 256 for i in range(n))
PY
set +e
"$ymtool" render -q song.ym --float -o no.flac 2> err.txt
status=$?
set -e
[[ $status == 2 ]] || fail "--float to FLAC exited $status"
grep -q "FLAC holds no floating-point samples" err.txt || fail "--float to FLAC said: $(cat err.txt)"
if "$ymtool" render -q song.ym --bits 32 -o x.wav 2> err.txt; then fail "--bits 32 accepted"; fi

# Sound to a terminal is refused unless --force (script gives the command a terminal).
if command -v script > /dev/null; then
  script -qec "'$ymtool' render -q song.ym -o - 2> tty-err.txt; echo status=\$? > tty-status.txt" /dev/null > tty-out.txt || true
  grep -qx "status=1" tty-status.txt || fail "render -o - to a terminal: $(cat tty-status.txt)"
  grep -qx "ymtool: standard output: is a terminal: sound is not written to it; redirect it, or give --force" tty-err.txt ||
    fail "render -o - to a terminal said: $(cat tty-err.txt)"
  [[ $(wc -c < tty-out.txt) -lt 100 ]] || fail "render -o - wrote sound into the terminal"
  script -qec "'$ymtool' render -q song.ym -f -o -; echo status=\$? > tty-status.txt" /dev/null > tty-out.txt || true
  grep -qx "status=0" tty-status.txt || fail "render -o - -f to a terminal failed"
  [[ $(wc -c < tty-out.txt) -gt 60000 ]] || fail "render -o - -f did not write to the terminal"
fi

echo "ymtool collections: ok"
