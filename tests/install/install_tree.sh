#!/usr/bin/env bash
# `cmake --install BUILD --prefix DIR` gives exactly the programs, manual pages and README that a user
# needs, the installed programs state the project's version, ymtool finds ymtool-play in the
# installed layout, and the manual pages are well-formed.
set -euo pipefail
usage="usage: install_tree.sh CMAKE BUILD_DIR VERSION SONG 'EXPECTED FILES'"
cmake=${1:?$usage}
build=${2:?$usage}
version=${3:?$usage}
song=${4:?$usage}
expected=${5:?$usage}
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"

# Every expected file, and nothing else (no test program, no internal library or header).
want=$(tr ' ' '\n' <<<"$expected" | sort)
have=$(cd "$prefix" && find . -type f -printf '%P\n' | sort)
[[ "$have" == "$want" ]] || fail "installed files differ from the expected ones:
$(diff <(echo "$want") <(echo "$have") || true)"

[[ $("$prefix/bin/ymtool" --version) == "ymtool $version" ]] || fail "ymtool --version: $("$prefix/bin/ymtool" --version)"
if [[ -x "$prefix/bin/brightwater" ]]; then
  [[ $("$prefix/bin/brightwater" --version) == "brightwater $version" ]] ||
    fail "brightwater --version: $("$prefix/bin/brightwater" --version)"
  "$prefix/bin/brightwater" --help | grep -q -- "--window" || fail "brightwater --help lists no options"
fi
"$prefix/bin/ymtool" info "$song" | grep -q "^Format: *YM" || fail "installed ymtool info"
if [[ -x "$prefix/libexec/brightwater/ymtool-play" ]]; then
  "$prefix/bin/ymtool" play --help | grep -q "^Usage: ymtool play" || fail "installed ymtool play --help"
fi

# The manual pages: valid gzip, no groff warnings, the version filled in, the sections users look for.
for page in "$prefix"/share/man/man*/*.gz; do
  gzip -t "$page" || fail "$page is not valid gzip"
  text=$(gzip -dc "$page")
  grep -q "@VERSION@" <<<"$text" && fail "$page: version not filled in"
  grep -q "^\.TH .*\"brightwater $version\"" <<<"$text" || fail "$page: no version in its title line"
  if [[ "$page" == */man3/* ]]; then
    sections=(NAME LIBRARY SYNOPSIS DESCRIPTION "RETURN VALUE" EXAMPLES)  # a library's page
  else
    sections=(NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT EXAMPLES)
    grep -q "SDL_AUDIODRIVER" <<<"$text" || fail "$page does not name SDL_AUDIODRIVER"
  fi
  for section in "${sections[@]}"; do
    grep -q "^\.SH \"\?$section\"\?$" <<<"$text" || fail "$page has no $section section"
  done
  if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z <<<"$text" 2>&1)
    [[ -z "$warnings" ]] || fail "$page: groff warns: $warnings"
  fi
done
echo "ok"
