#!/usr/bin/env bash
# Start-up of the installed game started in a folder on another filesystem
# than its data, against the same start in the data folder itself: the
# ratio of the two medians should be about 1, since the game looks in its
# own data folder before it searches any drive.
#
#   bench/start_elsewhere.sh [BUILD_DIR] [RUNS]     (defaults: ./build, 51)
#
# The build is installed into a temporary prefix. The other filesystem is a
# tmpfs mounted in a private mount namespace, which needs root; without it
# the script says so and stops. Every run is a whole headless run with a
# key script of one key, timed with a warm cache; the two kinds of run take
# turns, and the median of RUNS runs of each is reported.
set -euo pipefail

build=$(cd "${1:-./build}" && pwd)
runs=${2:-51}

if [[ ${STAKBLOK_BENCH_NAMESPACE:-} != yes ]]; then
  [[ -x $build/stakblok ]] || { echo "start_elsewhere: no stakblok in $build (build it first)" >&2; exit 2; }
  if [[ $(id -u) -ne 0 ]] || ! command -v unshare >/dev/null; then
    echo "start_elsewhere: skipped: a private tmpfs needs root and unshare"
    exit 0
  fi
  exec env STAKBLOK_BENCH_NAMESPACE=yes unshare --mount --propagation private bash "$0" "$build" "$runs"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/stakblok-elsewhere-XXXXXX")
trap 'umount "$work/tmpfs" 2>/dev/null || true; rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
game=$(find "$work/prefix" -type f -name stakblok -perm -u+x | head -n 1)
data=$(dirname "$(find "$work/prefix" -name STAKBLOK.SHP | head -n 1)")
mkdir "$work/tmpfs"
mount -t tmpfs stakblok-bench "$work/tmpfs"
[[ $(stat -f -c %T "$work/tmpfs") == tmpfs ]] || { echo "start_elsewhere: no tmpfs at $work/tmpfs" >&2; exit 1; }
printf 'Space' >"$work/keys.txt"
# The first start writes the score file: it is there before the timing.
"$game" --headless --keys "$work/keys.txt" >/dev/null 2>&1 </dev/null || true

now_ns() { date +%s%N; }
# Microseconds of one whole run started in folder $1.
time_run() {
  local start end out
  start=$(now_ns)
  out=$(cd "$1" && "$game" --headless --keys "$work/keys.txt" 2>&1 </dev/null) || {
    echo "start_elsewhere: the run in $1 failed: $out" >&2
    exit 1
  }
  end=$(now_ns)
  [[ $out == *"Loading Font...OK."* ]] || { echo "start_elsewhere: in $1: $out" >&2; exit 1; }
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] / 1000 }'; }

for _ in 1 2 3; do time_run "$data" >/dev/null; time_run "$work/tmpfs" >/dev/null; done
here=() elsewhere=()
for ((i = 0; i < runs; i++)); do
  here+=("$(time_run "$data")")
  elsewhere+=("$(time_run "$work/tmpfs")")
done
here_ms=$(printf '%s\n' "${here[@]}" | median)
elsewhere_ms=$(printf '%s\n' "${elsewhere[@]}" | median)
ratio=$(awk -v e="$elsewhere_ms" -v h="$here_ms" 'BEGIN { printf "%.2f", e / h }')
echo "installed game: ${game#"$work/prefix"/}, data in ${data#"$work/prefix"/}"
echo "started in its data folder:           median $here_ms ms of $runs runs"
echo "started on a tmpfs (other filesystem): median $elsewhere_ms ms of $runs runs"
echo "ratio (other filesystem / data folder): $ratio"
