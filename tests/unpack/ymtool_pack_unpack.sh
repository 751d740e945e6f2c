#!/usr/bin/env bash
# ymtool pack / unpack from the command line: a round trip, the packing levels, help texts, errors
# that name the file, exit non-zero and leave no output file behind; archives of several members listed and unpacked by name.
set -euo pipefail
ymtool=${1:?usage: ymtool_pack_unpack.sh YMTOOL}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

head -c 30000 /dev/urandom > noise.bin
{ for i in $(seq 2000); do echo "line $i of the song's notes"; done; } > notes.txt
cat noise.bin notes.txt > in.bin

"$ymtool" pack in.bin out.lzh || fail "pack failed"
"$ymtool" unpack out.lzh back.bin || fail "unpack failed"
cmp in.bin back.bin || fail "round trip differs"

"$ymtool" pack --help | grep -q "Usage: ymtool pack" || fail "pack --help"

# Levels: -1 ... -9 and --level N; each archive unpacks, 9 is smaller than 1, the default is 5.
sizes=()
for level in 1 5 9; do
  "$ymtool" pack -$level in.bin l$level.lzh || fail "pack -$level failed"
  "$ymtool" unpack l$level.lzh back.bin && cmp in.bin back.bin || fail "pack -$level: round trip differs"
  "$ymtool" pack --level $level in.bin level$level.lzh && cmp l$level.lzh level$level.lzh \
    || fail "--level $level differs from -$level"
  sizes+=("$(stat -c %s l$level.lzh)")
done
(( sizes[2] < sizes[0] )) || fail "-9 (${sizes[2]} bytes) is not smaller than -1 (${sizes[0]} bytes)"
"$ymtool" pack in.bin default.lzh && cmp default.lzh l5.lzh || fail "the default level is not 5"
"$ymtool" pack -9 --level=9 in.bin agree.lzh && cmp agree.lzh l9.lzh || fail "-9 --level=9 differs from -9"
"$ymtool" pack --help | grep -q -- "--level N" || fail "pack --help does not describe --level"
for bad in "--level 0" "--level 10" "--level x" "--level -1" "-3 -4" "-2 --level 7"; do
  # shellcheck disable=SC2086 # $bad is several words
  if "$ymtool" pack $bad in.bin bad.lzh 2>err.txt; then fail "pack $bad succeeded"; fi
  grep -Eq "ymtool pack: (--level: '.*' is not a level from 1 to 9|give one level)" err.txt \
    || fail "pack $bad said: $(cat err.txt)"
  [[ ! -e bad.lzh ]] || fail "pack $bad left bad.lzh"
done
"$ymtool" unpack --help | grep -q "Usage: ymtool unpack" || fail "unpack --help"

# Each failing call: non-zero exit, the file and the reason on stderr, no output.
expect_failure() {
  local expected=$1 output=$2
  shift 2
  if "$@" 2>err.txt; then fail "'$*' succeeded"; fi
  grep -qF "$expected" err.txt || fail "'$*' said: $(cat err.txt), expected: $expected"
  [[ ! -e "$output" ]] || fail "'$*' left $output"
  if ls "$output".part* >/dev/null 2>&1; then fail "'$*' left a temporary file"; fi
}
expect_failure "ymtool: missing.bin: No such file or directory" x.lzh "$ymtool" pack missing.bin x.lzh
expect_failure "ymtool: notes.txt: not an LHA archive" x.bin "$ymtool" unpack notes.txt x.bin
head -c 5000 out.lzh > cut.lzh
expect_failure "ymtool: cut.lzh: truncated archive" x.bin "$ymtool" unpack cut.lzh x.bin
expect_failure "ymtool: nodir/x.bin:" nodir/x.bin "$ymtool" unpack out.lzh nodir/x.bin
if "$ymtool" pack onlyone 2>/dev/null; then fail "pack with one argument succeeded"; fi

# Several members: two archives of ours joined (the first without its end mark), a text before a song.
{ printf 'YM3!'; head -c 1400 /dev/urandom; } > song.ym
"$ymtool" pack notes.txt notes.lzh && "$ymtool" pack song.ym song.lzh || fail "pack of the members failed"
{ head -c -1 notes.lzh; cat song.lzh; } > two.lzh
"$ymtool" unpack --list two.lzh > list.txt || fail "--list failed: $(cat list.txt)"
# The CRC column is the header's: level 0 keeps it after the name (9 bytes here), low byte first.
notes_crc=$(od -An -tx1 -j31 -N2 notes.lzh | awk '{print $2 $1}')
grep -Eq "^ +1 +[0-9]+ +[0-9]+ -lh5- +0 [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} $notes_crc notes\.txt$" list.txt \
  || fail "--list: no line for notes.txt with its CRC $notes_crc: $(cat list.txt)"
grep -Eq '^ +2 +1404 +[0-9]+ -lh5- +0 .* [0-9a-f]{4} song\.ym$' list.txt || fail "--list: no line for song.ym: $(cat list.txt)"
grep -q "2 members" list.txt || fail "--list: no total line: $(cat list.txt)"
"$ymtool" unpack --test two.lzh > test.txt || fail "--test failed: $(cat test.txt)"
[[ "$(cat test.txt)" == $'ok      notes.txt\nok      song.ym' ]] || fail "--test: $(cat test.txt)"
"$ymtool" unpack two.lzh '#2' two.ym && cmp two.ym song.ym || fail "unpack of member #2 differs"
expect_failure "ymtool: two.lzh: no member named '#3'" x.bin "$ymtool" unpack two.lzh '#3' x.bin
"$ymtool" unpack two.lzh song.ym one.ym && cmp one.ym song.ym || fail "unpack of a named member differs"
"$ymtool" unpack -- two.lzh notes.txt - | cmp - notes.txt || fail "unpack of the first member by name differs"
"$ymtool" unpack two.lzh first.bin && cmp first.bin notes.txt || fail "unpack without a name is not the first file"
# The song of the archive is its first member that is a YM song.
"$ymtool" info two.lzh | grep -q "YM3!" || fail "info did not find the song after the text member"
expect_failure "ymtool: two.lzh: no member named 'other.ym'" x.bin "$ymtool" unpack two.lzh other.ym x.bin
# A member whose CRC is wrong: listed as such, named on stderr, exit 1.
# Its CRC's low byte is raised by one, and so is the level-0 header's checksum byte.
cp two.lzh bad.lzh
put_byte() { printf "\\x$(printf %02x "$2")" | dd of=bad.lzh bs=1 seek="$1" conv=notrunc status=none; }
get_byte() { od -An -tu1 -j"$1" -N1 bad.lzh | tr -d ' '; }
crc_at=$(get_byte 0)
put_byte "$crc_at" $(( ($(get_byte "$crc_at") + 1) % 256 ))
put_byte 1 $(( ($(get_byte 1) + 1) % 256 ))
if "$ymtool" unpack --test bad.lzh > list.txt 2> err.txt; then fail "--test of a bad member exited 0"; fi
grep -Eq '^bad CRC +notes\.txt$' list.txt || fail "--test: bad CRC not shown: $(cat list.txt)"
grep -Eq '^ok +song\.ym$' list.txt || fail "--test: the good member not shown as ok: $(cat list.txt)"
grep -qF "ymtool: bad.lzh: notes.txt: CRC mismatch" err.txt || fail "--test: reason not given: $(cat err.txt)"
# --list reads the headers alone: the bad CRC is not its business.
"$ymtool" unpack --list bad.lzh > list.txt || fail "--list of a bad member failed"
expect_failure "ymtool: bad.lzh: notes.txt: CRC mismatch" x.bin "$ymtool" unpack bad.lzh notes.txt x.bin
"$ymtool" unpack bad.lzh song.ym x.bin && cmp x.bin song.ym || fail "a good member after a bad one"
rm -f x.bin
"$ymtool" unpack --help | grep -q -- "--list" || fail "unpack --help does not describe --list"
if "$ymtool" unpack --list two.lzh extra 2>/dev/null; then fail "--list with two operands succeeded"; fi
if "$ymtool" unpack --test two.lzh extra 2>/dev/null; then fail "--test with two operands succeeded"; fi
"$ymtool" unpack --help | grep -q -- "--test" || fail "unpack --help does not describe --test"

# A plain song: unpack copies it, and --list and --test say it is one rather than no archive.
"$ymtool" unpack song.ym copy.ym && cmp copy.ym song.ym || fail "unpack of a plain song is not a copy"
"$ymtool" unpack --list song.ym > list.txt || fail "--list of a plain song failed"
grep -qF "song.ym: a plain YM3! song of 1404 bytes, not an LHA archive; unpack copies it as it is" list.txt \
  || fail "--list of a plain song: $(cat list.txt)"
"$ymtool" unpack --test song.ym > list.txt || fail "--test of a plain song failed"
grep -qF "a plain YM3! song" list.txt || fail "--test of a plain song: $(cat list.txt)"

# Names as people type them. A level-0 name comes from MS-DOS: shown in lower case when it is all
# upper case, '\' shown as '/', matched in any case and with either separator.
mkdir names && cd names
printf 'GNU GPL\n' > GPL-2
printf 'read me\n' > 'DOCS\README'
printf 'odd\n' > $'odd\tname'
for f in GPL-2 'DOCS\README' $'odd\tname'; do "$ymtool" pack "$f" "$f.lzh" || fail "pack of $f failed"; done
{ head -c -1 GPL-2.lzh; head -c -1 'DOCS\README.lzh'; cat $'odd\tname.lzh'; } > names.lzh
"$ymtool" unpack --list names.lzh > list.txt || fail "--list of names.lzh failed"
grep -Eq ' gpl-2$' list.txt || fail "--list: GPL-2 not shown as gpl-2: $(cat list.txt)"
grep -Eq ' docs/readme$' list.txt || fail "--list: DOCS\\README not shown as docs/readme: $(cat list.txt)"
grep -Eq '^ +3 .* odd\?name$' list.txt || fail "--list: the control character not shown as ?: $(cat list.txt)"
for name in gpl-2 GPL-2 Gpl-2; do
  "$ymtool" unpack names.lzh "$name" out.bin && cmp out.bin GPL-2 || fail "unpack of '$name' did not give GPL-2"
done
for name in docs/readme 'DOCS\README' DOCS/README; do
  "$ymtool" unpack names.lzh "$name" out.bin && cmp out.bin 'DOCS\README' || fail "unpack of '$name' did not give DOCS\\README"
done
"$ymtool" unpack names.lzh '#3' out.bin && cmp out.bin $'odd\tname' || fail "unpack of #3 did not give the third member"
expect_failure "ymtool: names.lzh: no member named 'docs'" x.bin "$ymtool" unpack names.lzh docs x.bin
cd ..

# Symbolic links (level 2, Unix mode 0120777, "link|target.txt"), then a stored file "plain.txt".
from_hex() { printf "$(sed 's/../\\x&/g' <<<"$1")"; }
from_hex 31002d6c68642d00000000000000000000005f20020000551200016c696e6b7c7461726765742e747874050050ffa10000\
2b002d6c68302d03000000030000000000005f20022f8b550c0001706c61696e2e747874050050a481000068690a00 > sym.lzh
"$ymtool" unpack --list sym.lzh > list.txt || fail "--list of sym.lzh failed"
grep -Eq '^ +1 +0 +0 -lhd- +2 .* 0000 link -> target\.txt$' list.txt || fail "--list: the link: $(cat list.txt)"
grep -Eq '^ +2 +3 +3 -lh0- +2 .* 8b2f plain\.txt$' list.txt || fail "--list: the file after the link: $(cat list.txt)"
expect_failure "ymtool: sym.lzh: link is a symbolic link to target.txt; links are not unpacked" x.bin \
  "$ymtool" unpack sym.lzh link x.bin
"$ymtool" unpack sym.lzh first.bin && [[ "$(cat first.bin)" == hi ]] || fail "the first file is not the one after the link"
"$ymtool" unpack --test sym.lzh > list.txt || fail "--test of sym.lzh failed: $(cat list.txt)"
echo "ok"
