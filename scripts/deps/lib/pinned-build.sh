# Sourced by the pinned-source builds (llama.sh, whisper.sh): what they share.
# pinned_build NAME LABEL [EDITION] sets package, version, root, home, prefix,
# log, jobs from the pin and the deps cache ($QUENZO_DEPS, default
# /var/cache/quenzo-deps) and defines fail. An EDITION names a build of the
# same pin made another way, in a folder of its own (NAME-VERSION-EDITION), so
# a checkout that still wants the old one keeps finding it. The caller then computes its stamp text and calls
# `built_already` (true when the stamp matches), `begin_build` (an empty log,
# no stdin, a fresh $work and $next, the tarball at $tarball) and, once $next
# holds the result, `finish_build` (swaps it in whole and writes the stamp).
# shellcheck source=pins.sh
source "$(dirname "${BASH_SOURCE[0]}")/pins.sh"
# shellcheck source=npm-tarball.sh
source "$(dirname "${BASH_SOURCE[0]}")/npm-tarball.sh"

pinned_build() {
  pin "$1" || exit 1
  label=$2
  version=$pin_version
  package="$pin_package@$version"
  root=${QUENZO_DEPS:-/var/cache/quenzo-deps}
  home="$root/$1-$version${3:+-$3}"
  prefix="$home/prefix"
  log="$home/build.log"
  jobs=$(nproc)
  work="$home/work"
  next="$home/prefix.new"
}

fail() {
  echo "$label: $1 (log: $log)" >&2
  tail -n 40 "$log" >&2 || true
  exit 1
}

built_already() {
  [[ -f "$home/stamp" && "$(cat "$home/stamp")" == "$1" ]]
}

begin_build() {
  mkdir -p "$home"
  : >"$log"
  exec </dev/null
  rm -rf "$work" "$next"
  mkdir -p "$work"
  echo "$label: building $1 into $prefix ($jobs jobs; a few minutes)"
  tarball=$(npm_tarball "$package" "$pin_package-$version.tgz" "$pin_integrity")
}

finish_build() {
  rm -rf "$prefix" "$home/stamp"
  mv "$next" "$prefix"
  rm -rf "$work"
  echo "$1" >"$home/stamp"
  echo "$label: ready in $prefix"
}
