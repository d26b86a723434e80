#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, runs every test.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUENZO_BUILD:-$top/build}
export GGML_NO_BACKTRACE=1
# Waits in the tests are for conditions; their limits grow on a smaller
# machine (2 on four processors or more, 4 on two), never their checks.
cores=$(nproc)
export QUENZO_TEST_SCALE=${QUENZO_TEST_SCALE:-$(( cores >= 4 ? 2 : 8 / cores ))}
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh"
cd "$build"
ctest --output-on-failure --timeout $((600 * QUENZO_TEST_SCALE)) -j "${QUENZO_JOBS:-$cores}"
