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
# Every outside address the programs know points at a port of this machine
# that nobody serves; a test that needs a hub or a site starts its own.
export QUENZO_HUB=http://127.0.0.1:9 QUENZO_SITE=http://127.0.0.1:9
run=(ctest --output-on-failure --timeout $((600 * QUENZO_TEST_SCALE)) -j "${QUENZO_JOBS:-$cores}")
# And where a network namespace can be had (root, unshare), the tests run in
# one that holds only loopback, so an address that slips through fails at
# once instead of being looked up.
log=$(mktemp)
status=0
if unshare -n ip link set lo up 2>/dev/null; then
  export QUENZO_TEST_NETWORK=sealed
  unshare -n -- sh -c 'ip link set lo up && exec "$@"' sh "${run[@]}" 2>&1 | tee "$log" || status=$?
else
  export QUENZO_TEST_NETWORK="open: no network namespace can be made here (needs root and unshare)"
  echo "the tests run on this machine's own network: ${QUENZO_TEST_NETWORK#open: }"
  "${run[@]}" 2>&1 | tee "$log" || status=$?
fi
# The slowest tests, so a suite that grows slow is seen; then ctest's own
# closing lines again, last.
echo "slowest tests:"
# (awk reads to the end: a reader that stops early would end sort with
# SIGPIPE, and with pipefail the runner with it.)
sed -nE 's/^.*Test +#[0-9]+: +([^ ]+) [ .*]+[A-Za-z* ()]+ +([0-9.]+) sec$/\2 \1/p' "$log" | sort -rn |
  awk 'NR <= 5 { printf "  %8.1f s  %s\n", $1, $2 }'
grep -E '^[0-9]+% tests passed|^Total Test time' "$log" || true
rm -f "$log"
exit "$status"
