#!/usr/bin/env bash
# Signals and memory as a user meets them, in every command (and SIGKILL, for render's outputs): SIGINT exits 130, SIGTERM 143, SIGHUP
# 129; a SIGINT ignored by the caller (a script's background job) stays ignored; an output FIFO that
# nobody reads gives "interrupted; nothing written"; play on a terminal gives the terminal its modes
# back whatever signal ends it; with almost no memory every command says so in one line and exits 1.
# Usage: ymtool_signals.sh YMTOOL plain|sanitized (the sanitizers' runtimes cannot start without memory).
set -uo pipefail
set -m  # background jobs in their own process groups, with SIGINT as the caller left it
ymtool=${1:?usage: ymtool_signals.sh YMTOOL plain|sanitized}
build=${2:-plain}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }

cat > tiny.score <<'SCORE'
name "Tiny"
author "Korvel"
instrument sq
  volume 12 10
end
pattern p
  A-4:sq C-5 E-5
end
order
  p - - -
end
SCORE
"$ymtool" compose tiny.score -o song.ym > /dev/null || fail "compose failed"
"$ymtool" pack song.ym song.lzh || fail "pack failed"
mkfifo nobody-reads in-fifo

# Starts a command in the background (stdin from /dev/null, stderr to $work/err), waits until it
# blocks, sends the signal and sets $status and $said. `ignore_int` makes the job ignore SIGINT, as a
# script's background job does.
signal_run() {  # signal, ignore_int (yes|no), command...
  local signal=$1 ignore=$2
  shift 2
  if [[ $ignore == yes ]]; then
    (trap '' INT; exec "$@" </dev/null >out 2>err) &
  else
    ("$@" </dev/null >out 2>err) &
  fi
  local pid=$!
  pids+=("$pid")
  sleep 0.5
  kill -s "$signal" "$pid"
  if [[ $ignore == yes ]]; then
    sleep 0.5
    kill -0 "$pid" 2>/dev/null || fail "'$*' ignored SIGINT from its caller, yet it ended"
    kill -s TERM "$pid"
  fi
  wait "$pid"
  status=$?
  said=$(cat err)
}

# Each command blocked where a user meets it: render and pack on an output FIFO that nobody reads,
# info and unpack on an input FIFO that nobody writes, play on SDL's dummy driver.
commands=(
  "render|$ymtool render song.ym -o nobody-reads"
  "pack|$ymtool pack song.ym nobody-reads"
  "info|$ymtool info in-fifo"
  "play|env SDL_AUDIODRIVER=dummy $ymtool play --loop song.ym"
)
for entry in "${commands[@]}"; do
  name=${entry%%|*}
  read -r -a command <<< "${entry#*|}"
  for case in INT:130 TERM:143 HUP:129; do
    signal=${case%%:*}
    expected=${case#*:}
    signal_run "$signal" no "${command[@]}"
    [[ $status == "$expected" ]] || fail "$name ended by SIG$signal exited $status, expected $expected: $said"
  done
  signal_run INT yes "${command[@]}"
  [[ $status == 143 ]] || fail "$name with SIGINT ignored, then SIGTERM, exited $status: $said"
done

# The output FIFO: Ctrl-C while it waits for a reader.
signal_run INT no "$ymtool" render song.ym -o nobody-reads
[[ $said == "ymtool: nobody-reads: interrupted; nothing written" ]] || fail "render to an unread FIFO, Ctrl-C: '$said'"

# play on a terminal: the modes come back after SIGHUP, SIGTERM, SIGQUIT and SIGPIPE. `script` gives
# the shell a terminal; play runs in its foreground and another job sends the signal.
if command -v script >/dev/null 2>&1; then
  for signal in HUP TERM QUIT PIPE INT; do
    rm -f pid modes
    # shellcheck disable=SC2016  # expanded by the inner shell
    inner='(while [ ! -s pid ]; do sleep 0.05; done; sleep 0.7; kill -s '"$signal"' "$(cat pid)") &
      sh -c '"'"'echo $$ > pid; exec env SDL_AUDIODRIVER=dummy "$0" play --loop song.ym'"'"' '"'$ymtool'"' >/dev/null 2>&1
      stty -a > modes'
    timeout 20 script -qec "$inner" /dev/null >/dev/null 2>&1
    [[ -s modes ]] || fail "play on a terminal, SIG$signal: no modes were read after it"
    grep -qw -- '-icanon' modes && fail "play ended by SIG$signal left the terminal without line editing"
    grep -qw -- '-echo' modes && fail "play ended by SIG$signal left the terminal without echo"
  done
else
  echo "note: script(1) is missing, the terminal cases are not run"
fi

# SIGKILL in the middle of a render leaves nothing behind: neither a new output nor a temporary file,
# and a replaced output stays as it was. (Where the filesystem makes no unnamed files, a named
# temporary file would stay: then this only notes it.)
mkdir killed
for existing in no yes; do
  rm -f killed/*
  [[ $existing == yes ]] && echo old > killed/long.wav
  "$ymtool" render song.ym --loop --seconds 20000 -o killed/long.wav </dev/null >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
  sleep 0.5
  kill -KILL "$pid"
  wait "$pid"
  status=$?
  [[ $status == 137 ]] || fail "the render ended before SIGKILL came (exit $status)"
  left=$(ls -A killed | tr '\n' ' ')
  expected=$([[ $existing == yes ]] && echo "long.wav ")
  if [[ $left != "$expected" ]]; then
    if [[ $left == *part* ]] && ! python3 -c 'import os; os.close(os.open("killed", os.O_TMPFILE | os.O_WRONLY))' 2>/dev/null; then
      echo "note: no unnamed files on this filesystem; SIGKILL left: $left"
    else
      fail "SIGKILL during a render (existing output: $existing) left: '$left'"
    fi
  fi
  [[ $existing == yes && $(cat killed/long.wav) != old ]] && fail "SIGKILL during a render changed the old output"
done

# -d DIR that the render makes, when nothing can be written: the folder goes again; one that was
# there before stays.
"$ymtool" render no-such-song.ym -d made-for-nothing </dev/null >/dev/null 2>&1 && fail "render of a missing song succeeded"
[[ -e made-for-nothing ]] && fail "render -d left the folder it made for nothing"
mkdir was-there
"$ymtool" render no-such-song.ym -d was-there </dev/null >/dev/null 2>&1
[[ -d was-there ]] || fail "render -d removed a folder that was there before"
"$ymtool" render song.ym no-such-song.ym -d made-for-one </dev/null >/dev/null 2>&1
[[ -s made-for-one/song.wav ]] || fail "render -d with one good song of two did not write it"

# Almost no memory: one line and exit status 1, in every command that needs more. (The limit is just
# above what the program needs to start at all; below some 7000 KB the loader itself fails.)
if [[ $build == plain ]]; then
  for command in "info song.ym" "render song.ym -o out.wav" "pack song.ym out.lzh" "unpack song.lzh out.ym" \
                 "compose tiny.score -o out.ym"; do
    # shellcheck disable=SC2086  # the command's words
    (ulimit -v 7200; exec "$ymtool" $command) </dev/null >/dev/null 2>err
    status=$?
    said=$(cat err)
    [[ $status == 0 && -z $said ]] && continue  # this one needed no more
    [[ $status == 1 ]] || fail "'ymtool $command' with 7 MB of memory exited $status: $said"
    [[ $(wc -l < err) == 1 ]] || fail "'ymtool $command' with 7 MB of memory said more than one line: $said"
    [[ $said == ymtool:* ]] || fail "'ymtool $command' with 7 MB of memory said: $said"
    [[ -e out.wav || -e out.lzh || -e out.ym ]] && fail "'ymtool $command' with 7 MB of memory left an output"
  done
fi
echo "ok"
