#!/usr/bin/env bash
# Installs the pinned playwright-core that the page's browser tests use into
# the deps cache, outside the clone (no lock file, nothing saved). The
# tarball is fetched with `npm pack` and checked against the sha512 pins.txt
# keeps, then installed from that file (the package has no dependencies, so
# nothing else is fetched). The tests drive Debian's own chromium through it;
# no browser is downloaded.
#
# Result: $QUENZO_DEPS/playwright-core-<version>/node_modules/playwright-core.
# Idempotent: a stamp keyed by the version. Runs with no stdin.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
# shellcheck source=lib/pins.sh
source "$here/lib/pins.sh"
# shellcheck source=lib/npm-tarball.sh
source "$here/lib/npm-tarball.sh"
pin playwright

version=$pin_version
root=${QUENZO_DEPS:-/var/cache/quenzo-deps}
home="$root/playwright-core-$version"
log="$home/install.log"

if [[ -f "$home/stamp" && "$(cat "$home/stamp")" == "playwright-core@$version" ]]; then
  exit 0
fi
command -v npm >/dev/null 2>&1 || { echo "playwright-core: npm is missing" >&2; exit 1; }
fail() {
  echo "playwright-core: $1 (log: $log)" >&2
  tail -n 20 "$log" >&2 || true
  exit 1
}

mkdir -p "$home"
: >"$log"
exec </dev/null
echo "playwright-core: installing $version into $home"
work="$home/work"
rm -rf "$work"
mkdir -p "$work"
tarball=$(npm_tarball "$pin_package@$version" "$pin_package-$version.tgz" "$pin_integrity")
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm install --prefix "$home" --no-save --no-package-lock --ignore-scripts --no-audit --no-fund \
  "$tarball" >>"$log" 2>&1 || fail "npm install failed"
rm -rf "$work"
installed=$(node -p "require('$home/node_modules/playwright-core/package.json').version")
[[ "$installed" == "$version" ]] || fail "got $installed, wanted $version"
echo "playwright-core@$version" >"$home/stamp"
