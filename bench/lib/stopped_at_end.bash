# Sourced by the timing scripts that start servers: `stopped_at_end NAME`
# makes $tmp, a folder of the run's own, and an empty $pids; at the end,
# however the script ends, every process whose PID was added to $pids is
# stopped and waited for, then $tmp is removed.
stopped_at_end() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/stakblok-$1-XXXXXX")
  pids=()
  trap stop_at_end EXIT
  trap 'exit 1' INT TERM
}
stop_at_end() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
