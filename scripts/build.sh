#!/usr/bin/env bash
# Configures and builds the project into build/ (or $QUENZO_BUILD).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUENZO_BUILD:-$top/build}
jobs=${QUENZO_JOBS:-$(nproc)}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"
