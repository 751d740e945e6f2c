#!/usr/bin/env bash
# ymtool with M3U playlists, as a user meets them: render -d writes each entry (paths relative to the
# playlist's folder, Windows separators, CRLF) under the name it writes for a song given by itself; an
# #EXTINF length cuts the song there, byte for byte as --end would; a missing entry is one warning line
# naming it and the playlist, the rest are written and the exit status is 1; a URL is passed over;
# collisions with other operands are refused as for any list of songs; a playlist listing itself ends;
# play ends a --loop song at the playlist's length.
set -euo pipefail
ymtool=${1:?usage: ymtool_playlists.sh YMTOOL}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

score() {  # NAME ORDER-ROWS
  printf 'name "%s"\nauthor "Korvel"\ninstrument sq\n  volume 12 10\nend\npattern p\n  A-4:sq C-5 E-5\nend\norder\n' "$1"
  for ((i = 0; i < $2; ++i)); do printf '  p - - -\n'; done
  printf 'end\n'
}
mkdir -p songs lists
score Long 12 > long.score
score Short 2 > short.score
"$ymtool" compose long.score -o songs/long.ym > /dev/null || fail "compose long failed"
"$ymtool" compose short.score -o songs/short.ym > /dev/null || fail "compose short failed"
"$ymtool" render -q songs/long.ym -o long-whole.wav || fail "render long failed"
"$ymtool" render -q songs/long.ym --end 2 -o long-2s.wav || fail "render long --end 2 failed"
"$ymtool" render -q songs/short.ym -o short.wav || fail "render short failed"
[[ $(soxi -s long-whole.wav) -gt 88200 ]] || fail "the long song is not longer than 2 s: $(soxi -s long-whole.wav) samples"

# An extended list with CRLF line ends, a comment, a Windows separator, a missing entry, a URL and a length.
printf '#EXTM3U\r\n# the two songs\r\n#EXTINF:2,Korvel - Long\r\n..\\songs\\long.ym\r\n#EXTINF:-1,Korvel - Short\r\n../songs/short.ym\r\n\r\n../songs/gone.ym\r\nhttp://example.com/tune.ym\r\n' > lists/set.m3u
rc=0
"$ymtool" render -q lists/set.m3u -d out 2> err.txt || rc=$?
[[ $rc -eq 1 ]] || fail "render of a list with a missing entry exited $rc: $(cat err.txt)"
grep -qx "ymtool: warning: lists/set.m3u:8: lists/../songs/gone.ym: No such file or directory; skipped" err.txt ||
  fail "the missing entry's line: $(cat err.txt)"
grep -qx "ymtool: warning: lists/set.m3u:9: http://example.com/tune.ym: a URL; skipped (only files are played)" err.txt ||
  fail "the URL's line: $(cat err.txt)"
grep -qx "ymtool: render: 1 of 3 songs failed: lists/set.m3u:8: lists/../songs/gone.ym" err.txt ||
  fail "the summary: $(cat err.txt)"
[[ $(wc -l < err.txt) -eq 3 ]] || fail "render said more: $(cat err.txt)"
[[ $(ls out | tr '\n' ' ') == "long.wav short.wav " ]] || fail "render -d wrote: $(ls out)"
cmp out/long.wav long-2s.wav || fail "the #EXTINF length did not end the song at 2 s"
[[ $(soxi -s out/long.wav) -eq 88200 ]] || fail "the limited song has $(soxi -s out/long.wav) samples, not 2 s"
cmp out/short.wav short.wav || fail "the entry without a length was not rendered whole"

# The same songs listed as a plain list (a multi-song rip's suffix and time for the length), among
# other songs: in order, exit 0.
printf 'songs/long.ym::NSF,1,Long,0:01.500\n' > plain.m3u
"$ymtool" render -q songs/short.ym plain.m3u -d out2 2> err.txt || fail "render of a plain list failed: $(cat err.txt)"
[[ ! -s err.txt ]] || fail "a plain list's render said: $(cat err.txt)"
[[ $(soxi -s out2/long.wav) -eq 66150 ]] || fail "the rip's time 0:01.500 gave $(soxi -s out2/long.wav) samples"
cmp out2/short.wav short.wav || fail "the song beside the list differs"

# A song given both by itself and in a list is given twice, as any song is.
rc=0
"$ymtool" render -q songs/short.ym lists/set.m3u -d out3 2> err.txt || rc=$?
[[ $rc -eq 1 ]] || fail "a song given twice exited $rc"
grep -qx "ymtool: out3/short.wav: lists/../songs/short.ym is given twice" err.txt || fail "the collision: $(cat err.txt)"
[[ ! -e out3 ]] || fail "a refused batch wrote out3"

# A list that lists itself ends; one file per song. A playlist with -o is a usage error.
printf 'songs/short.ym\nself.m3u\n' > self.m3u
"$ymtool" render -q self.m3u -d out4 2> err.txt || fail "a self-listing playlist failed: $(cat err.txt)"
grep -qx "ymtool: warning: self.m3u:2: self.m3u: the playlist lists itself; skipped" err.txt || fail "self: $(cat err.txt)"
[[ $(ls out4) == "short.wav" ]] || fail "a self-listing playlist wrote: $(ls out4)"
rc=0
"$ymtool" render -q plain.m3u -o one.wav 2> err.txt || rc=$?
[[ $rc -eq 2 ]] || fail "a playlist with -o exited $rc"
rc=0
"$ymtool" render -q none.m3u -d out5 2> err.txt || rc=$?
[[ $rc -eq 1 && $(cat err.txt) == "ymtool: none.m3u: No such file or directory" ]] || fail "a missing playlist: $rc $(cat err.txt)"

for command in play render; do
  "$ymtool" $command --help | grep -q "m3u" || fail "$command --help does not mention playlists"
done

# play: --loop plays for ever, but a playlist's length ends the song (SDL's dummy driver plays in real
# time: 1 s), and the missing entry is named.
if "$ymtool" play --help > /dev/null 2>&1; then
  printf '#EXTINF:1,Long\nsongs/long.ym\nsongs/gone.ym\n' > play.m3u
  rc=0
  SDL_AUDIODRIVER=dummy timeout 20 "$ymtool" play --loop play.m3u < /dev/null > out.txt 2> err.txt || rc=$?
  [[ $rc -eq 1 ]] || fail "play --loop of a list with a length and a missing entry exited $rc: $(cat err.txt)"
  grep -qx "ymtool: warning: play.m3u:3: songs/gone.ym: No such file or directory; skipped" err.txt ||
    fail "play's missing entry: $(cat err.txt)"
  grep -q "0:01 / 0:01" out.txt || fail "play did not show the length: $(cat out.txt)"
fi
echo "playlists: ok"
