#!/usr/bin/env bash
# Builds the intro and runs it full screen. Escape or Space ends it.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBW_BENCH=OFF >/dev/null
cmake --build build --parallel "$(nproc)" --target brightwater
exec ./build/intro/brightwater
