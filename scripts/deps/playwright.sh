#!/usr/bin/env bash
# Installs the pinned playwright-core that the page's browser tests use into
# the deps cache, outside the clone (no lock file, nothing saved). The tests
# drive Debian's own chromium through it; no browser is downloaded.
#
# Result: $QUENZO_DEPS/playwright-core-<version>/node_modules/playwright-core.
# Idempotent: a stamp keyed by the version. Runs with no stdin.
set -euo pipefail

version=1.66.0
root=${QUENZO_DEPS:-/var/cache/quenzo-deps}
home="$root/playwright-core-$version"
log="$home/install.log"

if [[ -f "$home/stamp" && "$(cat "$home/stamp")" == "playwright-core@$version" ]]; then
  exit 0
fi
command -v npm >/dev/null 2>&1 || { echo "playwright-core: npm is missing" >&2; exit 1; }

mkdir -p "$home"
exec </dev/null
echo "playwright-core: installing $version into $home"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if ! npm install --prefix "$home" --no-save --no-package-lock --ignore-scripts --no-audit --no-fund \
    "playwright-core@$version" >"$log" 2>&1; then
  echo "playwright-core: npm install failed (log: $log)" >&2
  tail -n 20 "$log" >&2 || true
  exit 1
fi
installed=$(node -p "require('$home/node_modules/playwright-core/package.json').version")
[[ "$installed" == "$version" ]] || { echo "playwright-core: got $installed, wanted $version" >&2; exit 1; }
echo "playwright-core@$version" >"$home/stamp"
