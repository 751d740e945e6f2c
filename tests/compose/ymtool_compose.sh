#!/usr/bin/env bash
# ymtool compose from the command line: a score becomes a song that ymtool info reads, --dump writes
# the frames, and a malformed score names its line, exits non-zero and leaves no output behind.
set -euo pipefail
ymtool=${1:?usage: ymtool_compose.sh YMTOOL}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

cat > tiny.score <<'SCORE'
name "Tiny"
author "Korvel"
comment "three notes"
drum k kick
instrument sq
  volume 12 10
end
pattern p
  A-4:sq C-5 E-5
end
pattern d
  k . .
end
order
  p - - d
  loop
  p - - -
end
SCORE

"$ymtool" compose tiny.score -o tiny.ym --dump tiny.txt > out.txt || fail "compose failed"
grep -qF "tiny.ym: YM6!, 36 frames (0.72 s), loop frame 18, 1 digidrums" out.txt || fail "summary: $(cat out.txt)"
[[ $(head -c 4 tiny.ym) == "YM6!" ]] || fail "not a YM6! file"
[[ $(grep -c '^ *[0-9]*: ' tiny.txt) == 36 ]] || fail "the dump has not 36 frames"
grep -q '^     0: 1C 01 ' tiny.txt || fail "frame 0 does not start with A-4's period"
"$ymtool" info tiny.ym > info.txt || fail "info failed"
grep -q "Name: *Tiny" info.txt || fail "info: $(cat info.txt)"
grep -q "Loop frame: *18" info.txt || fail "info: $(cat info.txt)"
"$ymtool" compose --help | grep -q "Usage: ymtool compose" || fail "compose --help"

expect_failure() {
  local expected=$1 output=$2
  shift 2
  if "$@" 2>err.txt >/dev/null; then fail "'$*' succeeded"; fi
  grep -qF "$expected" err.txt || fail "'$*' said: $(cat err.txt), expected: $expected"
  [[ ! -e "$output" ]] || fail "'$*' left $output"
}
sed 's/C-5 E-5/C-5 H-5/' tiny.score > bad.score
expect_failure "ymtool: bad.score: line 9: 'H-5' is not a note" x.ym "$ymtool" compose bad.score -o x.ym
expect_failure "ymtool: missing.score: No such file or directory" x.ym "$ymtool" compose missing.score -o x.ym
expect_failure "ymtool: nodir/x.ym:" nodir/x.ym "$ymtool" compose tiny.score -o nodir/x.ym
set +e
"$ymtool" compose tiny.score 2>/dev/null; status=$?
set -e
[[ $status == 2 ]] || fail "compose without -o exited $status, not 2"
echo "ok"
