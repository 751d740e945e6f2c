#!/usr/bin/env bash
# Runs every example command of README.md (its indented code lines) in a fresh temporary folder that
# looks like the repository (the tracked top-level entries linked in, `build` the given build folder,
# HOME inside it), and fails when one fails. Commands that play sound run for a few seconds on SDL's
# dummy driver; the few that need a person or root are named below with the reason and not run.
#
# Usage: scripts/readme-examples.sh [BUILD]      (BUILD: a built tree, default ./build)
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd) || { echo "readme-examples: no build folder" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Commands not run, each with its reason.
declare -A skip=(
  ["./run-intro.sh"]="opens the intro full screen until a key is pressed"
  ["./run-tests.sh"]="the whole suite, which CI runs on its own"
  ["sudo apt install ./build-release/packages/brightwater_*.deb"]="installs into the system as root"
)

cd "$work"
git -C "$repo" ls-files | cut -d/ -f1 | sort -u | while IFS= read -r entry; do ln -s "$repo/$entry" "$entry"; done
ln -s "$build" build
mkdir home
# The score a reader writes for "Making your own song": the built-in one.
cp "$repo/resources/song/brightwater.score" my.score

# The indented lines outside fenced blocks, in blocks of consecutive lines; a block runs in one shell
# (an example may start a program in the background for the next lines), ended by killing what it
# left running.
blocks=()
current=""
while IFS= read -r line || [[ -n $line ]]; do
  if [[ $line == "    "* && $line != "    -"* ]]; then
    current+="${line#    }"$'\n'
  elif [[ -n $current ]]; then
    blocks+=("$current")
    current=""
  fi
done < "$repo/README.md"
[[ -n $current ]] && blocks+=("$current")

failed=0
ran=0
for block in "${blocks[@]}"; do
  script="set -o pipefail"$'\n'
  while IFS= read -r command; do
    [[ -z $command ]] && continue
    plain=$(sed -E 's/[[:space:]]+#.*$//; s/[[:space:]]+$//' <<< "$command")
    if [[ -n ${skip[$plain]+x} ]]; then
      echo "readme-examples: not run: $plain (${skip[$plain]})"
      continue
    fi
    quoted=$(printf '%q' "$plain")
    if [[ $plain == *"http.server"* ]]; then
      # A server runs until it is stopped: it must start and serve the page for a moment.
      script+="($plain & server=\$!; sleep 2; python3 -c 'import urllib.request; urllib.request.urlopen(\"http://127.0.0.1:8000/index.html\")'; s=\$?; kill \$server; wait \$server 2>/dev/null; exit \$s); s=\$?; [[ \$s == 0 ]] || { echo \"readme-examples: FAILED (\$s): \"$quoted >&2; exit 1; }"$'\n'
    elif [[ $plain == *"ymtool play"* ]]; then
      # Playing runs until the song ends (or for ever with --loop): a few seconds show it works.
      script+="timeout --preserve-status -s INT 3 $plain; s=\$?; [[ \$s == 0 || \$s == 130 ]] || { echo \"readme-examples: FAILED (\$s): \"$quoted >&2; exit 1; }"$'\n'
    else
      script+="$command"$'\n'"s=\$?; [[ \$s == 0 ]] || { echo \"readme-examples: FAILED (\$s): \"$quoted >&2; exit 1; }"$'\n'
    fi
    ran=$((ran + 1))
  done <<< "$block"
  script+='for job in $(jobs -p); do kill "$job" 2>/dev/null; done; wait 2>/dev/null; exit 0'$'\n'
  if ! HOME="$work/home" SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} bash -c "$script"; then
    failed=$((failed + 1))
  fi
done
if [[ $failed -gt 0 ]]; then
  echo "readme-examples: $failed example block(s) failed" >&2
  exit 1
fi
echo "readme-examples: $ran commands ran"
