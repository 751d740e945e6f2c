#!/usr/bin/env bash
# ymtool's text output as a user meets it: a standard output that cannot be written (/dev/full) is an
# error for every command; messages name standard input/output in words; the help and version
# commands; song texts (Latin-1 bytes) come out as the same UTF-8 in text and JSON; info --json reports
# a failure once, on standard output; info reads '-' and searches folders with -r.
set -euo pipefail
ymtool=${1:?usage: ymtool_text_output.sh YMTOOL}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Name and author in Latin-1 (e-acute, u-umlaut, and 0x85, a C1 control when taken as a code point).
printf 'name "Caf\xe9 \x85x"\nauthor "J\xfcrgen"\ncomment "plain"\ninstrument sq\n  volume 12 10\nend\npattern p\n  A-4:sq C-5 E-5\nend\norder\n  p - - -\nend\n' > latin.score
"$ymtool" compose latin.score -o song.ym > /dev/null || fail "compose failed"
"$ymtool" pack song.ym song.lzh || fail "pack failed"

# /dev/full: one line naming standard output, exit status 1, for every command that prints text.
while IFS= read -r line; do
  read -ra cmd <<< "$line"
  set +e
  "$ymtool" "${cmd[@]}" > /dev/full 2> err.txt
  status=$?
  set -e
  [[ $status == 1 ]] || fail "'ymtool $line' >/dev/full exited $status: $(cat err.txt)"
  grep -qx "ymtool: standard output: No space left on device" err.txt || fail "'ymtool $line' >/dev/full said: $(cat err.txt)"
done <<'COMMANDS'
info song.ym
info --json song.ym
info song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym song.ym
unpack --list song.lzh
unpack song.lzh -
pack song.ym -
render song.ym -o -
compose latin.score -o x.ym
--help
--version
help
help render
info --help
render --help
play --help
pack --help
unpack --help
compose --help
COMMANDS
# The same output to a file works, and a command that succeeds says nothing on stderr.
"$ymtool" info song.ym > info.txt 2> err.txt || fail "info to a file failed"
[[ ! -s err.txt ]] || fail "info said on stderr: $(cat err.txt)"
# A closed standard output is not written and not an error when nothing is printed to it.
"$ymtool" render song.ym -o out.wav >&- || fail "render with standard output closed failed"

# The top level: help COMMAND shows the command's help; extra arguments are a usage error.
"$ymtool" help render | grep -q "^Usage: ymtool render" || fail "ymtool help render shows no render help"
for args in "--version extra" "--help extra"; do
  set +e
  "$ymtool" $args > out.txt 2> err.txt
  status=$?
  set -e
  [[ $status == 2 ]] || fail "'ymtool $args' exited $status"
  grep -q "takes no arguments" err.txt || fail "'ymtool $args' said: $(cat err.txt)"
done
"$ymtool" render --help | grep -q -- "--jobs" || fail "render --help does not name --jobs"
if "$ymtool" render song.ym -d d -j 0 2> err.txt; then fail "-j 0 accepted"; fi
grep -qF "'0' is too small; it takes 1 to 1024" err.txt || fail "-j 0 said: $(cat err.txt)"
# A folder given where a file belongs is said one way for inputs and outputs.
mkdir folder
if "$ymtool" info folder 2> err.txt; then fail "info folder succeeded"; fi
grep -qF "ymtool: folder: cannot read the file: is a folder" err.txt || fail "info folder: $(cat err.txt)"
if "$ymtool" render song.ym -o folder 2> err.txt; then fail "render -o folder succeeded"; fi
grep -qF "is a folder" err.txt || fail "render -o folder: $(cat err.txt)"

# Texts: the same UTF-8 in text and JSON; C1 controls shown as '?' on a terminal's text and escaped
# in JSON.
"$ymtool" info song.ym > info.txt
grep -qx "Name:       Café ?x" info.txt || fail "text name: $(grep Name info.txt | od -c | head -3)"
grep -qx "Author:     Jürgen" info.txt || fail "text author: $(grep Author info.txt)"
iconv -f UTF-8 -t UTF-8 info.txt > /dev/null || fail "info's text is not valid UTF-8"
"$ymtool" info --json song.ym > info.json
grep -qF '"name": "Café \u0085x", "author": "Jürgen"' info.json || fail "JSON texts: $(cat info.json)"
if command -v python3 > /dev/null; then
  python3 -c 'import json,sys; d=json.load(open("info.json")); sys.exit(0 if d["name"]=="Caf\u00e9 \u0085x" else 1)' ||
    fail "JSON name does not parse to the Latin-1 text"
fi

# info --json: a failure is one JSON object on stdout, nothing on stderr, exit status 1.
set +e
"$ymtool" info --json missing.ym song.ym > out.json 2> err.txt
status=$?
set -e
[[ $status == 1 ]] || fail "info --json of a missing file exited $status"
[[ ! -s err.txt ]] || fail "info --json said on stderr: $(cat err.txt)"
head -1 out.json | grep -qF '{"file": "missing.ym", "error": "cannot read the file: No such file or directory"}' ||
  fail "info --json error object: $(cat out.json)"
[[ $(wc -l < out.json) == 2 ]] || fail "info --json did not go on to the next song"

# '-' is standard input, plain and packed; a failure names it in words.
"$ymtool" info --json song.ym | sed 's/"file": "song.ym"/"file": "-"/' > expected.json
"$ymtool" info --json - < song.ym > from-stdin.json || fail "info --json - < song.ym failed"
cmp expected.json from-stdin.json || fail "info - differs: $(cat from-stdin.json)"
cat song.lzh | "$ymtool" info - | grep -qx "Format:     YM6!" || fail "cat song.lzh | info - failed"
if echo nonsense | "$ymtool" info - 2> err.txt; then fail "info - of nonsense succeeded"; fi
grep -qx "ymtool: standard input: not a song of a format this player reads" err.txt || fail "info - nonsense: $(cat err.txt)"

# -r: songs by content in a tree, other files passed over with a line each and a summary; a link
# loop and a FIFO do not stop it.
mkdir -p tree/a/b tree/c
cp song.ym tree/a/tune.dat
cp song.lzh tree/a/b/packed.bin
echo "not a song" > tree/c/readme.txt
printf 'YM' > tree/c/short
mkfifo tree/c/fifo
ln -s .. tree/a/b/up
timeout 20 "$ymtool" info --json -r tree > tree.json 2> err.txt || fail "info -r failed: $(cat err.txt)"
[[ $(grep -c '"format": "YM6!"' tree.json) == 2 ]] || fail "info -r found: $(cat tree.json)"
grep -qF '"file": "tree/a/b/packed.bin"' tree.json && grep -qF '"file": "tree/a/tune.dat"' tree.json ||
  fail "info -r names: $(cat tree.json)"
for skipped in "tree/c/readme.txt: skipped: not a song" "tree/c/short: skipped: not a song" \
               "tree/c/fifo: skipped: not a regular file" "tree/a/b/up: skipped: a folder already searched"; do
  grep -qF "ymtool: $skipped" err.txt || fail "info -r did not say '$skipped': $(cat err.txt)"
done
grep -qx "ymtool: tree: 2 songs in 4 folders, 4 passed over" err.txt || fail "info -r summary: $(cat err.txt)"
# Without -r a folder is an error; -r of a missing folder is one.
if "$ymtool" info -r missing 2> err.txt; then fail "info -r missing succeeded"; fi
grep -q "^ymtool: missing: " err.txt || fail "info -r missing: $(cat err.txt)"

echo "ymtool text output: ok"
