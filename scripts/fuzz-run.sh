# shellcheck shell=bash
# Sourced by the fuzz scripts: the options both take, and the wait for the
# targets they start.

# fuzz_options DEFAULT_OUT DEFAULT_TARGET ... -- ARG ...: sets seconds (60,
# or --seconds N), out (DEFAULT_OUT, or --out DIR) and targets (those the
# arguments name, else the defaults) from the script's arguments.
# shellcheck disable=SC2034  # the sourcing script reads them
fuzz_options() {
  local defaults=()
  out=$1
  shift
  while [ "$1" != -- ]; do
    defaults+=("$1")
    shift
  done
  shift
  seconds=60
  targets=()
  while [ $# -gt 0 ]; do
    case $1 in
      --seconds) seconds=$2; shift 2 ;;
      --out) out=$2; shift 2 ;;
      *) targets+=("$1"); shift ;;
    esac
  done
  [ ${#targets[@]} -gt 0 ] || targets=("${defaults[@]}")
}

# fuzz_compiler: sets compile to the C++ compiler (CLANGXX, else clang++),
# through ccache when there is one, so a header touched without changing
# (a checkout, a rebase) costs a cache look-up instead of a compile.
# shellcheck disable=SC2034  # the sourcing script reads it
fuzz_compiler() {
  cxx=${CLANGXX:-clang++}
  compile_cxx=("$cxx")
  if command -v ccache >/dev/null 2>&1; then compile_cxx=(ccache "$cxx"); fi
}

# headers_stamp STAMP DIR ...: gives STAMP the time of the newest header
# under the folders, so whether an object is older than any header is one
# comparison with STAMP rather than a search of the tree for each object.
headers_stamp() {
  local stamp=$1 newest
  shift
  newest=$(find "$@" -name '*.h' -printf '%T@\n' | sort -n | tail -n 1)
  touch -d "@${newest:-0}" "$stamp"
}

# up_to_date OUTPUT INPUT ...: whether OUTPUT exists and no input is newer.
up_to_date() {
  local target=$1 input
  shift
  [ -f "$target" ] || return 1
  for input in "$@"; do
    [ "$input" -nt "$target" ] && return 1
  done
  return 0
}

# wait_fuzzed OUT TARGET PID [TARGET PID ...] waits for targets fuzzing in
# the background: prints each one's executed units, puts a failed one's log
# tail on stderr, and returns 1 if any failed.
wait_fuzzed() {
  local out=$1 status=0 target pid
  shift
  while [ $# -gt 1 ]; do
    target=$1 pid=$2
    shift 2
    if ! wait "$pid"; then
      tail -n 40 "$out/$target.log" >&2
      echo "$target failed; its log is $out/$target.log" >&2
      status=1
      continue
    fi
    grep -E '^stat::number_of_executed_units' "$out/$target.log" | sed "s/^/$target /" || true
  done
  return "$status"
}
