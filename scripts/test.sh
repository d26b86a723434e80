#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, runs every test.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUENZO_BUILD:-$top/build}
export GGML_NO_BACKTRACE=1
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh"
cd "$build"
ctest --output-on-failure --timeout 600 -j "${QUENZO_JOBS:-$(nproc)}"
