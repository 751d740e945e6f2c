#!/usr/bin/env bash
# Archives of several songs as users meet them: info lists the YM members and says which plays by
# default, ARCHIVE:MEMBER (a name or #N) chooses one for info, render and play, a file whose name
# holds ':' is still that file, and render --all-members writes one output per YM member.
set -euo pipefail
ymtool=${1:?usage: ymtool_archive_members.sh YMTOOL}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# YM3! songs of 50 and 100 frames (register bytes of their own, so their renders differ), a text
# file, and an archive of the three: one-member archives chained, each but the last without the
# zero byte that ends an archive.
{ printf 'YM3!'; head -c 700 /dev/zero | tr '\0' '\7'; } > first.ym
{ printf 'YM3!'; head -c 1400 /dev/zero | tr '\0' '\5'; } > second.ym
echo "read me" > readme.txt
for f in readme.txt first.ym second.ym; do
  "$ymtool" pack "$f" "$f.lzh"
done
{ head -c -1 readme.txt.lzh; head -c -1 first.ym.lzh; cat second.ym.lzh; } > songs.lzh

# info of the archive: the default song described, then every YM member with its index.
"$ymtool" info songs.lzh > info.txt || fail "info songs.lzh: $(cat info.txt)"
grep -qx "Frames:     50" info.txt || fail "info did not describe the first song: $(cat info.txt)"
grep -qx "Members:    2 YM songs among 3 files" info.txt || fail "no members line: $(cat info.txt)"
grep -qx "            #2 first.ym: YM3!, 50 frames (plays by default)" info.txt || fail "member #2: $(cat info.txt)"
grep -qx "            #3 second.ym: YM3!, 100 frames" info.txt || fail "member #3: $(cat info.txt)"
! grep -q "readme" info.txt || fail "the text file was listed as a song: $(cat info.txt)"
"$ymtool" info --json songs.lzh > info.json
grep -qF '"members": [{"index": 2, "name": "first.ym", "format": "YM3!", "frames": 50, "default": true}, {"index": 3, "name": "second.ym", "format": "YM3!", "frames": 100, "default": false}]' info.json ||
  fail "JSON members: $(cat info.json)"
# A one-song archive and a plain song have no members line.
"$ymtool" info second.ym.lzh second.ym > single.txt
! grep -q "Members" single.txt || fail "a single song listed members: $(cat single.txt)"

# ARCHIVE:MEMBER by name and by index.
for chosen in songs.lzh:second.ym songs.lzh:#3; do
  "$ymtool" info "$chosen" > chosen.txt || fail "info $chosen: $(cat chosen.txt)"
  grep -qx "Frames:     100" chosen.txt || fail "info $chosen described another song: $(cat chosen.txt)"
  grep -qx "File:       $chosen" chosen.txt || fail "info $chosen: $(cat chosen.txt)"
  ! grep -q "Members" chosen.txt || fail "info $chosen listed members"
done

# expect_failure MESSAGE COMMAND...: exit 1, one line on stderr that is MESSAGE.
expect_failure() {
  local expected=$1
  shift
  local rc=0
  "$@" > out.txt 2> err.txt || rc=$?
  [[ $rc -eq 1 ]] || fail "'$*' exited $rc (stderr: $(cat err.txt))"
  [[ $(cat err.txt) == "$expected" ]] || fail "'$*' said: $(cat err.txt), expected: $expected"
}
expect_failure "ymtool: songs.lzh:third.ym: no member named 'third.ym'" "$ymtool" info songs.lzh:third.ym
expect_failure "ymtool: songs.lzh:#4: no member named '#4'" "$ymtool" info songs.lzh:#4
expect_failure "ymtool: songs.lzh:#1: readme.txt is not a YM song" "$ymtool" info songs.lzh:#1
expect_failure "ymtool: songs.lzh:#1: readme.txt is not a YM song" "$ymtool" render songs.lzh:#1 -o no.wav
[[ ! -e no.wav ]] || fail "a refused member left an output"
expect_failure "ymtool: missing.lzh:#1: cannot read the file: No such file or directory" \
  "$ymtool" info missing.lzh:#1

# render of a chosen member is that song's render, byte for byte.
"$ymtool" render songs.lzh:#3 -o member.wav
"$ymtool" render second.ym -o plain.wav
cmp -s member.wav plain.wav || fail "render of songs.lzh:#3 differs from second.ym's"
"$ymtool" render songs.lzh:first.ym -o member.wav
"$ymtool" render first.ym -o plain.wav
cmp -s member.wav plain.wav || fail "render of songs.lzh:first.ym differs from first.ym's"

# A file whose name holds ':' is the file, even where the part before it is an archive too.
cp second.ym "songs.lzh:#2"
"$ymtool" info "songs.lzh:#2" > colon.txt
grep -qx "Frames:     100" colon.txt || fail "the file songs.lzh:#2 was taken as a member: $(cat colon.txt)"
rm "songs.lzh:#2"

# render --all-members: one output per YM member, named ARCHIVE-MEMBER; a plain song beside it keeps
# its own name.
"$ymtool" render -q --all-members songs.lzh first.ym -d out
[[ $(cd out && ls | sort | tr '\n' ' ') == "first.wav songs-first.wav songs-second.wav " ]] ||
  fail "--all-members wrote: $(ls out)"
"$ymtool" render second.ym -o plain.wav
cmp -s out/songs-second.wav plain.wav || fail "songs-second.wav is not second.ym's render"
cmp -s out/songs-first.wav out/first.wav || fail "songs-first.wav is not first.ym's render"
rc=0
"$ymtool" render --all-members songs.lzh -o one.wav 2> err.txt || rc=$?
[[ $rc -eq 2 ]] || fail "--all-members with -o exited $rc"

# play takes the member too (through SDL's dummy driver, which plays in real time: a 1 s song).
if "$ymtool" play --help > /dev/null 2>&1; then
  SDL_AUDIODRIVER=dummy timeout 20 "$ymtool" play songs.lzh:first.ym < /dev/null > /dev/null 2> err.txt ||
    fail "play songs.lzh:first.ym: $(cat err.txt)"
  rc=0
  SDL_AUDIODRIVER=dummy timeout 20 "$ymtool" play songs.lzh:#1 < /dev/null > /dev/null 2> err.txt || rc=$?
  [[ $rc -eq 1 && $(cat err.txt) == "ymtool: songs.lzh:#1: readme.txt is not a YM song" ]] ||
    fail "play songs.lzh:#1 exited $rc: $(cat err.txt)"
fi
echo "archive members: ok"
