#!/usr/bin/env bash
# Times the game's search for its data directory on a drive of 100,000 files
# against `find DIR -xdev -name STAKBLOK.SHP` on the same tree.
#
#   bench/drive_search.sh [BUILD_DIR] [RUNS]     (defaults: ./build, 11)
#
# The tree is built in a temporary folder and removed afterwards. The shape
# file lies deep inside, last in the search's order, so both walk the whole
# tree. The game's figure is a whole headless run started in a folder without
# the shape file, with --drive on the tree. Both are timed with a warm cache;
# the median of RUNS runs is reported.
set -euo pipefail

build=$(cd "${1:-./build}" && pwd)
runs=${2:-11}
game="$build/stakblok"
[[ -x $game ]] || { echo "drive_search: no stakblok in $build (build it first)" >&2; exit 2; }

tree=$(mktemp -d "${TMPDIR:-/tmp}/stakblok-drive-XXXXXX")
trap 'rm -rf "$tree"' EXIT

# 10 x 10 x 10 folders of 100 files each.
files=(f{00..99})
for a in {0..9}; do
  for b in {0..9}; do
    for c in {0..9}; do
      mkdir -p "$tree/d$a/d$b/d$c"
      (cd "$tree/d$a/d$b/d$c" && touch "${files[@]}")
    done
  done
done
data="$tree/zz/zz/zz"
mkdir -p "$data" "$tree/start"
for name in STAKBLOK.SHP STAKBLOK.FNT STAKBLOK.DSC; do
  if [[ -f $build/$name ]]; then cp "$build/$name" "$data/"; fi
done
[[ -s $data/STAKBLOK.SHP ]] || head -c $((44 * 27)) /dev/zero | tr '\0' '0' >"$data/STAKBLOK.SHP"
count=$(find "$tree" -type f | wc -l)

now_ns() { date +%s%N; }

run_game() {
  local out
  out=$(cd "$tree/start" && "$game" --headless --drive "$tree" 2>/dev/null) || true
  [[ $out == "Detecting working directory...OK."* ]] || {
    echo "drive_search: the game did not find its data:" >&2
    echo "$out" >&2
    exit 1
  }
}

run_find() {
  local out
  out=$(find "$tree" -xdev -name STAKBLOK.SHP)
  [[ $out == "$data/STAKBLOK.SHP" ]] || { echo "drive_search: find listed: $out" >&2; exit 1; }
}

# Microseconds of one run of $1.
time_ms() {
  local start end
  start=$(now_ns)
  "$1"
  end=$(now_ns)
  echo $(((end - start) / 1000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'; }

# Warm the cache (and the program's pages) first.
for _ in 1 2 3; do run_game; run_find; done

game_times=() find_times=()
for ((i = 0; i < runs; i++)); do
  game_times+=("$(time_ms run_game)")
  find_times+=("$(time_ms run_find)")
done
game_ms=$(printf '%s\n' "${game_times[@]}" | median)
find_ms=$(printf '%s\n' "${find_times[@]}" | median)

echo "tree: $count files in $(find "$tree" -type d | wc -l) folders; shape file at ${data#"$tree"/}/STAKBLOK.SHP"
echo "game (whole headless run): median $game_ms ms of $runs runs"
echo "find -xdev -name:          median $find_ms ms of $runs runs"
if awk -v g="$game_ms" -v f="$find_ms" 'BEGIN { exit !(g <= f) }'; then
  echo "target (no slower than find): met, $(awk -v g="$game_ms" -v f="$find_ms" 'BEGIN { printf "%.2f", g / f }') x find's time"
else
  echo "target (no slower than find): MISSED, $(awk -v g="$game_ms" -v f="$find_ms" 'BEGIN { printf "%.2f", g / f }') x find's time"
fi
