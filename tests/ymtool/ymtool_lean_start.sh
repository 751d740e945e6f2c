#!/usr/bin/env bash
# ymtool's commands other than play load no SDL library; play runs ymtool-play, which ymtool finds
# beside itself (the build tree) or in ../libexec/brightwater (an installation), through symlinks too,
# and says clearly when it is missing.
set -euo pipefail
ymtool=${1:?usage: ymtool_lean_start.sh YMTOOL YMTOOL_PLAY SONG}
helper=${2:?usage: ymtool_lean_start.sh YMTOOL YMTOOL_PLAY SONG}
song=${3:?usage: ymtool_lean_start.sh YMTOOL YMTOOL_PLAY SONG}
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The libraries the dynamic loader really opens, for each command as a user runs it (compose: its
# help, since the loader opens the same libraries whatever the arguments).
loaded() { LD_DEBUG=libs "$@" 2>&1 >/dev/null | grep -o 'trying file=[^ ]*\|calling init: [^ ]*' || true; }
commands=(
  "info $song"
  "render $song --frames 10 -o $work/out.wav"
  "pack $song $work/p.lzh"
  "unpack $song $work/u.ym"
  "compose --help"
  "--help"
)
for c in "${commands[@]}"; do
  # shellcheck disable=SC2086
  libs=$(loaded "$ymtool" $c)
  [[ -n "$libs" ]] || fail "LD_DEBUG shows no library for ymtool $c"
  if grep -qi 'sdl\|asound\|pulse\|libX11\|wayland' <<<"$libs"; then
    fail "ymtool $c loads audio or display libraries: $(grep -i 'sdl\|asound\|pulse\|x11\|wayland' <<<"$libs" | head -3)"
  fi
done
readelf -d "$ymtool" | grep -qi 'NEEDED.*SDL' && fail "ymtool links SDL"
readelf -d "$helper" | grep -qi 'NEEDED.*SDL' || fail "ymtool-play does not link SDL"

# ymtool play --help is answered by ymtool-play (its help names the keys, which only play has).
play_help() {
  set +e
  out=$("$1" play --help 2>&1)
  status=$?
  set -e
}
play_help "$ymtool"
[[ $status == 0 ]] || fail "ymtool play --help exited $status: $out"
grep -q "Usage: ymtool play" <<<"$out" || fail "ymtool play --help: $out"

# An installed layout, reached through a symlink from elsewhere.
mkdir -p "$work/prefix/bin" "$work/prefix/libexec/brightwater" "$work/elsewhere"
cp "$ymtool" "$work/prefix/bin/ymtool"
cp "$helper" "$work/prefix/libexec/brightwater/ymtool-play"
ln -s "$work/prefix/bin/ymtool" "$work/elsewhere/ymtool"
play_help "$work/elsewhere/ymtool"
[[ $status == 0 ]] || fail "installed ymtool play --help through a symlink exited $status: $out"

# Without its helper, play fails with one line that names what is missing; other commands still work.
rm "$work/prefix/libexec/brightwater/ymtool-play"
play_help "$work/prefix/bin/ymtool"
[[ $status == 1 ]] || fail "play without ymtool-play exited $status: $out"
[[ $(wc -l <<<"$out") == 1 ]] || fail "play without ymtool-play said more than one line: $out"
grep -q "^ymtool: play: the player program ymtool-play is missing (looked for .*/libexec/brightwater/ymtool-play)" <<<"$out" ||
  fail "play without ymtool-play: $out"
"$work/prefix/bin/ymtool" info "$song" >/dev/null || fail "info without ymtool-play"
echo "ok"
