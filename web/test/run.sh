#!/usr/bin/env bash
# The web pages' tests: builds them (web/build.sh) and drives the player page and the intro page in
# headless Chromium with puppeteer-core (installed here from package-lock.json when missing).
#   web/test/run.sh YMTOOL [OUT_DIR]      YMTOOL: the native build's ymtool; OUT_DIR default build-web/test
# Without emscripten, Chromium or node it says so and exits 77 (skipped); BW_WEB_REQUIRED=1 (CI)
# makes that a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
ymtool=$(realpath "${1:?usage: web/test/run.sh YMTOOL [OUT_DIR]}")
out=$(realpath -m "${2:-$root/build-web/test}")
chromium=${CHROMIUM:-/usr/bin/chromium}

skip() {
  echo "web test skipped: $1"
  if [ "${BW_WEB_REQUIRED:-0}" = 1 ]; then
    exit 1
  fi
  exit 77
}
command -v emcc >/dev/null || skip "no emcc (Debian package emscripten)"
[ -x "$chromium" ] || skip "no $chromium (Debian package chromium)"
command -v node >/dev/null || skip "no node"
mkdir -p "$out"
if [ ! -d "$here/node_modules/puppeteer-core" ]; then
  (cd "$here" && npm ci --no-audit --no-fund >"$out/npm.log" 2>&1) ||
    skip "puppeteer-core could not be installed (npm ci in web/test: $out/npm.log)"
fi

"$root/web/build.sh" "$out/site" "$out/cmake"
status=0
node "$here/page.test.mjs" "$out/site" "$ymtool" || status=1
node "$here/intro.test.mjs" "$out/site" || status=1
exit $status
