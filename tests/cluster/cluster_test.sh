#!/usr/bin/env bash
# The world on several machines under faults: cluster.sh makes it in a
# temporary folder, cluster_test.py plays real headless games through its
# front from the client's namespace while the replica, a worker, a server
# and the primary fail in turn, and the EXIT trap removes it all, however
# the test ends.
#
#   sudo bash tests/cluster/cluster_test.sh [BUILD_DIR]   (default ./build,
#   with stakblok, stakblok-server and the data files built)
#
# Needs root and `ip netns`; without them it says so and passes, skipped.
set -eu

# A namespace made and removed at once says whether the rest can be.
probe=sbk-probe-$$
if [ "$(id -u)" -ne 0 ] || ! ip netns add "$probe" 2>/dev/null || ! ip netns delete "$probe"; then
  echo "cluster test skipped: needs root and ip netns"
  exit 0
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-./build}" && pwd)
started=$(date +%s)
dir=$(mktemp -d /tmp/sbk-cluster.XXXXXX)
trap 'bash "$here/cluster.sh" down "$dir"' EXIT
trap 'exit 130' INT TERM
bash "$here/cluster.sh" up "$dir" "$build"
run=$(sed -n 's/^run=//p' "$dir/cluster.env")
status=0
# In the background, waited for: a signal to this script ends the test at
# once rather than when the games are done.
ip netns exec "sbk-$run-client" python3 "$here/cluster_test.py" "$dir" "$build" &
test_pid=$!
trap 'kill "$test_pid" 2>/dev/null; exit 130' INT TERM
wait "$test_pid" || status=$?
if [ $status -ne 0 ]; then
  # What the programs said, for the failure's reader.
  for log in "$dir"/*/log; do
    echo "--- the last lines of $log"
    tail -n 15 "$log"
  done
fi
echo "cluster_test.sh: $( [ $status -eq 0 ] && echo passed || echo FAILED ) in $(($(date +%s) - started)) s"
exit $status
