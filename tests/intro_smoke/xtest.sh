# What the intro's tests under a virtual X server share; sourced by them after `set -u`.
# It makes $work (removed at exit, with the program in $intro_pid and the X server killed) and gives
#   require_tools TOOL...   exit 77 (skipped) unless every tool is installed
#   fail MESSAGE            print it, the programs' stderr files ($work/*.err), the X server's display,
#                           whether it still answers and its log, exit 1
#   start_xvfb WxH          a virtual X server of that screen size as $DISPLAY (exit 77 if it cannot start)
#   wait_for_exit PID SEC   wait up to SEC seconds for PID; sets $exit_code, false when it did not end
# $intro_kill_signal (default TERM) is what ends a program left running at exit.
work=$(mktemp -d)
xvfb_pid=
intro_pid=
intro_kill_signal=${intro_kill_signal:-TERM}
cleanup() {
  [ -n "$intro_pid" ] && kill -s "$intro_kill_signal" "$intro_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Leaks inside the X and OpenGL libraries are not ours; the headless tests check our own.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

require_tools() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: $tool is not installed"
      exit 77
    fi
  done
}

fail() {
  echo "FAILED: $*"
  for f in "$work"/*.err; do [ -s "$f" ] && { echo "--- $f"; cat "$f"; }; done
  if [ -n "$xvfb_pid" ]; then
    local answers="does not answer"
    xdotool getmouselocation >/dev/null 2>&1 && answers="answers"
    echo "--- the X server: display ${DISPLAY:-(none)}, process $xvfb_pid, $answers now; its sockets:"
    ls -la /tmp/.X11-unix/ 2>&1
    echo "--- its log:"
    cat "$work/xvfb.log"
  fi
  exit 1
}

# -noreset: without it the server starts afresh each time its last client leaves (each xdotool call
# that finds no program connected), and a program connecting meanwhile may find no server.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || { echo "skipped: Xvfb did not start"; cat "$work/xvfb.log"; exit 77; }
  export DISPLAY=":$(head -n1 "$work/display")"
  # Ready once a client is answered, not only once the display's number is out.
  for _ in $(seq 50); do
    xdotool getmouselocation >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "the X server on $DISPLAY does not answer"
}

wait_for_exit() {
  local pid=$1 seconds=$2
  for _ in $(seq $((seconds * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      exit_code=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}
