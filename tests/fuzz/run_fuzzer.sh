#!/bin/sh
# Runs one fuzz harness for FUZZ_SECONDS seconds (default 5):
#   run_fuzzer.sh HARNESS SEEDS WORK MAX_LEN
# The seeds are only read; what the run finds goes to WORK/corpus, and an
# input that breaks the harness to WORK/artifacts, named in the output.
set -eu
harness=$1 seeds=$2 work=$3 max_len=$4
seconds=${FUZZ_SECONDS:-5}
mkdir -p "$work/corpus" "$work/artifacts"
status=0
"$harness" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len="$max_len" \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" ${FUZZ_FLAGS:-} \
  "$work/corpus" "$seeds" || status=$?
if [ "$status" -ne 0 ]; then
  echo "run_fuzzer: $(basename "$harness") failed; the input is in $work/artifacts:" >&2
  ls -t "$work/artifacts" | head -3 >&2
fi
exit "$status"
