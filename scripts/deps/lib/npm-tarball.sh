# Sourced by the pinned-source builds: fetches one npm package's tarball into
# $work with `npm pack --ignore-scripts` (which runs no package scripts) and
# checks its sha512 against the integrity pins.txt keeps. Needs $work, $log
# and a fail function from the caller; prints the tarball's path.
npm_tarball() {
  local package=$1 file=$2 expected=$3
  (cd "$work" && npm pack "$package" --ignore-scripts --silent >>"$log" 2>&1) \
    || fail "npm pack failed"
  [[ -f "$work/$file" ]] || fail "npm pack gave no tarball"
  local actual
  actual="sha512-$(openssl dgst -sha512 -binary "$work/$file" | base64 -w0)"
  if [[ "$expected" != "$actual" ]]; then
    echo "expected $expected, got $actual" >>"$log"
    fail "the tarball's sha512 is not the one pinned"
  fi
  echo "$work/$file"
}
