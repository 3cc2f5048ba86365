#!/usr/bin/env bash
# `stakblok-server --rebuild` of GAMES (1000) real games in SQLite, timed
# whole: each game recorded headless from a seed of its own and verified
# before it is stored (bench_seed_verified), then every one played again
# by the rebuild. Seconds and games a second, with the machine's load as
# it began. VERIFIERS (default: one a core) is the rebuild's --verifiers;
# BEFORE, another stakblok-server (an older build), is timed first on a
# copy of the same database: one of the same schema, since a server
# refuses a database newer than itself.
#
#   bench/rebuild_time.sh [BUILD_DIR]     (default: ./build)
#
# 1,000 games on 15 cores shared with other builds (load 10-13 as each
# began): the server that played one game at a time 22.9 s (43.7 games/s);
# this one on 1 verifier 24.2 s (41.3/s), on 6 3.9 s (259/s), on 15 (one a
# core, the default) 1.9 s (519/s). An earlier run at load 28-31: 24.3 s
# (41.2/s) one at a time, 2.4 s (410/s) on 15.
# On the main that also refuses unfinished games before playing them, at
# load 4: 17.9 s (56/s) on 1 verifier, 1.4 s (723/s) on 15.
set -euo pipefail

build=$(cd "${1:-./build}" && pwd)
games=${GAMES:-1000}
[[ $games =~ ^[1-9][0-9]{0,4}$ ]] || { echo "rebuild_time: GAMES is a whole number, 1 to 99999" >&2; exit 2; }
[[ -z ${VERIFIERS:-} || $VERIFIERS =~ ^[1-9][0-9]{0,3}$ ]] || { echo "rebuild_time: VERIFIERS is a whole number" >&2; exit 2; }
for program in stakblok stakblok-server bench_seed_verified; do
  [[ -x $build/$program ]] || { echo "rebuild_time: no $program in $build (build it first)" >&2; exit 2; }
done
[[ -z ${BEFORE:-} || -x $BEFORE ]] || { echo "rebuild_time: BEFORE=$BEFORE is no program" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/stakblok-rebuild-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp

echo "rebuild_time: recording and verifying $games games..."
"$build/bench_seed_verified" "$tmp/world.db" "$games"

# Times one rebuild of a fresh copy: the label, then the server.
time_rebuild() {
  local label=$1 server=$2 db="$tmp/copy.db" load start end
  cp "$tmp/world.db" "$db"
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  local args=(--db "$db" --data "$build" --game "$build/stakblok" --rebuild)
  [[ -n ${VERIFIERS:-} ]] && args+=(--verifiers "$VERIFIERS")
  start=$(date +%s.%N)
  "$server" "${args[@]}" >"$tmp/out" 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
  end=$(date +%s.%N)
  python3 - "$label" "$games" "$start" "$end" "$load" "$(cat "$tmp/out")" "$(grep -c rebuilding "$tmp/err" || true)" <<'PY'
import sys
label, games, start, end, load, line, progress = sys.argv[1:]
took = float(end) - float(start)
print(f'rebuild_time: {label}: {line}')
print(f'rebuild_time: {label}: {games} games in {took:.2f} s, {int(games) / took:.1f} games/s '
      f'(load {load} as it began; {progress} progress lines)')
PY
  rm -f "$db"
}

[[ -n ${BEFORE:-} ]] && time_rebuild before "$BEFORE"
time_rebuild "this build, ${VERIFIERS:-$(nproc)} verifiers" "$build/stakblok-server"
