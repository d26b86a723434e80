# Sourced by the fuzz scripts. wait_fuzzed OUT TARGET PID [TARGET PID ...]
# waits for targets fuzzing in the background: prints each one's executed
# units, puts a failed one's log tail on stderr, and returns 1 if any failed.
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
