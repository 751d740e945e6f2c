#!/usr/bin/env bash
# Builds the intro and runs it full screen. Escape or Space ends it.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}"
# Its own build folder: run-tests.sh builds another type in build/, and sharing one folder would
# rebuild everything at each switch. Warnings are not fatal here, so a newer compiler's new warning
# does not stop a user.
cmake -S . -B build-intro -DCMAKE_BUILD_TYPE=Release -DBW_BENCH=OFF >/dev/null
cmake --build build-intro --parallel "$(nproc)" --target brightwater
exec ./build-intro/intro/brightwater "$@"
