#!/usr/bin/env bash
# ymtool pack / unpack from the command line: a round trip, help texts, and errors that name the file,
# exit non-zero and leave no output file behind.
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
echo "ok"
