#!/usr/bin/env bash
# How long a player waits for the world server's answer once a game is over,
# while other players' games arrive RATE a second (20 by default): on the
# console, from the last key of a headless game played with --server (the
# Space that leaves the final score for the menu, and so ends the game) to
# the answer line it prints, over CONSOLE games (50); the same from the start
# of `stakblok --submit` of an outbox file to its line, over SUBMITS (50);
# and on the page the server serves at /play/, in headless Chromium, from
# that Space's keydown to the answer line's text, over PAGES games (20),
# PARALLEL (4) played at once. Median and p99 of each (of 50 or 20 games
# the p99 is the slowest), in one summary block, with the load's own
# answers (each a POST /api/games) and the machine's load average.
#
#   bench/answer_time.sh [BUILD_DIR [WEB_BUILD_DIR]]
#
# (default: ./build, and build-web beside bench/). About 2.5 minutes in all.
#
# Needs the desktop build's stakblok and stakblok-server (make build, or
# cmake --build build --target stakblok stakblok-server) and python3; the
# page part also the web build (make web), node, chromium and playwright-core
# (npm ci), and is skipped with a line saying why when one is missing
# (PAGES=0 skips it too). RATE=0 times the same with no load, for a baseline.
#
# The server: SQLite in a temporary folder, its verifiers by default, the
# rate limits opened, the web build at /play/, and 127.0.0.1 trusted as a
# front, so that each background game, sent with an X-Forwarded-For of its
# own, counts as another player's, as at a real server (all traffic is to
# 127.0.0.1). The background games are real: each from a challenge of this
# server, played headless to its end (the well full, the final score, back to
# the menu) before the timing starts, and sent one every 1/RATE s, each with
# its own token, for at most LOAD_SECONDS (180; games for that long are made
# first, which takes about a second per 100 at 6 at once). The load stops by
# itself when the timing ends; everything started here is stopped by its PID
# and the temporary folder removed however the script ends.
#
# The headless run's script ends at its last key, so the line comes from
# the program's end, which waits (at most 5 s) for what it sent. (In a
# window the menu prints the answers that came only as it is drawn again.)
#
# Five runs at RATE 20 on 15 cores shared with other builds (load average
# 4-29 at the start, 8-27 at the end), SQLite, each game verified at once by
# the server's own `stakblok --verify` (20-30 ms of it), every game entered:
#   console, last key to the answer line   p50 31.4-34.7 ms, p99 39.8-93.4 ms
#   console, --submit to its answer line   p50 42.9-53.3 ms, p99 60.0-88.3 ms
#   page, Space to the answer line         p50 56.9-63.1 ms, p99 97-188 ms
#   the load's own POST /api/games          p50 33.6-38.0 ms, p99 56.0-65.6 ms
# In the last, the server's own part (its log) was p50 28-35 ms of each;
# on the page 20.5 ms (12-13 in shorter runs) went before the request was
# made and 3 ms from its answer to the line. One run with no load (RATE=0),
# the machine at load average 27: p50 / p99 37.5 / 43.6 ms, 47.7 / 57.5 ms
# and 74.4 / 174.6 ms: at 20 a second the figures move with the machine's
# load more than with the server's.

# Also run as `sh bench/answer_time.sh`: the rest is bash's.
if [ -z "${BASH_VERSION:-}" ]; then exec bash "$0" "$@"; fi
set -euo pipefail

build=$(cd "${1:-./build}" && pwd)
web_arg=${2:-$(dirname "${BASH_SOURCE[0]}")/../build-web}
rate=${RATE:-20} load_seconds=${LOAD_SECONDS:-180} console_games=${CONSOLE:-50} submits=${SUBMITS:-50}
pages=${PAGES:-20} parallel=${PARALLEL:-4}
for n in "$load_seconds" "$console_games" "$submits" "$parallel"; do
  [[ $n =~ ^[1-9][0-9]{0,3}$ ]] || { echo "answer_time: LOAD_SECONDS, CONSOLE, SUBMITS and PARALLEL are whole numbers from 1" >&2; exit 2; }
done
for n in "$rate" "$pages"; do
  [[ $n =~ ^[0-9]{1,4}$ ]] || { echo "answer_time: RATE and PAGES are whole numbers" >&2; exit 2; }
done
command -v python3 >/dev/null || { echo "answer_time: needs python3" >&2; exit 2; }
for program in stakblok stakblok-server; do
  [[ -x $build/$program ]] || { echo "answer_time: no $program in $build (build it first)" >&2; exit 2; }
done
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
games_tool="$here/tools/answer_games.py"

# Why the page part cannot run here, or nothing.
page_skip=''
if (( pages == 0 )); then
  page_skip='PAGES=0'
elif [[ ! -f $web_arg/index.html || ! -f $web_arg/stakblok.wasm ]]; then
  page_skip="no web build in $web_arg (make web)"
elif ! command -v node >/dev/null; then
  page_skip='node is not installed'
elif [[ ! -x ${CHROMIUM:-/usr/bin/chromium} ]]; then
  page_skip='headless Chromium is not installed'
elif [[ ! -f $here/../node_modules/playwright-core/package.json ]]; then
  page_skip='playwright-core is not installed (npm ci)'
fi
web_args=()
[[ -n $page_skip ]] || web_args=(--web "$(cd "$web_arg" && pwd)")

source "$(dirname "${BASH_SOURCE[0]}")/lib/stopped_at_end.bash"
stopped_at_end answer

mkdir "$tmp/data"
for file in STAKBLOK.SHP STAKBLOK.FNT STAKBLOK.DSC; do cp "$build/$file" "$tmp/data/"; done
# Its log (a line a request) goes to a file: the cost of the line is the server's.
"$build/stakblok-server" --listen 127.0.0.1:0 --data "$tmp/data" --game "$build/stakblok" --db "$tmp/world.db" \
  --challenges-per-minute 1000000 --games-per-minute 1000000 --trusted-proxy 127.0.0.1 "${web_args[@]}" \
  2>"$tmp/server.log" &
pids+=($!)
port=''
for ((i = 0; i < 200; ++i)); do
  port=$(grep -m1 -oE 'listening on 127\.0\.0\.1:[0-9]+' "$tmp/server.log" 2>/dev/null | grep -oE '[0-9]+$' || true)
  [[ -n $port ]] && break
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.1
done
[[ -n $port ]] || { echo "answer_time: the server did not start:" >&2; cat "$tmp/server.log" >&2; exit 1; }
server="http://127.0.0.1:$port"

# The first SUBMITS games go to --submit, the rest to the load.
count=$((submits + rate * load_seconds))
echo "answer_time: making $count games, each from a challenge of the server..."
started=$(date +%s)
python3 "$games_tool" make "$server" "$build" "$tmp/games" "$count" 6
echo "answer_time: made in $(($(date +%s) - started)) s; the load: $rate games a second for at most $load_seconds s (0: none)"

load_pid=''
if (( rate > 0 )); then
  timeout $((load_seconds + 120)) python3 "$games_tool" load "$server" "$tmp/games" "$submits" "$rate" "$load_seconds" \
    >"$tmp/load.out" 2>"$tmp/load.err" &
  load_pid=$!
  pids+=($load_pid)
fi
timing_started=$(date +%s)
load_average_at_start=$(uptime | sed -E 's/.*load average: //')
# The timed runs bound their own waits (a minute for a program, two for a
# page), and run in the foreground, where an interrupt reaches them.
# The server takes the load for a moment before anything is timed.
sleep 3

# The server's log line of each request says how long the server took
# over it: the lines of a part, from the count before it to the count after.
log_lines() {
  sleep 0.5  # the server writes its log a little after each answer
  wc -l <"$tmp/server.log"
}
marks=("$(log_lines)")
echo "console, last key to the answer line:"
console=$(python3 "$games_tool" console "$server" "$build" "$console_games")
marks+=("$(log_lines)")
echo "console, --submit to the answer line:"
submit=$(python3 "$games_tool" submit "$server" "$build" "$tmp/games" 0 "$submits")
marks+=("$(log_lines)")
page='- - - - -'
if [[ -z $page_skip ]]; then
  echo "page, Space to the answer line:"
  page=$(node "$here/web/answer_time.mjs" "$server" "$pages" "$parallel")
fi
marks+=("$(log_lines)")
timed_for=$(($(date +%s) - timing_started))
load_ended_early='' load_line='load: none (RATE=0)'
if [[ -n $load_pid ]]; then
  kill -0 "$load_pid" 2>/dev/null || load_ended_early=yes
  kill -TERM "$load_pid" 2>/dev/null || true
  wait "$load_pid" || true
  load_line=$(cat "$tmp/load.out")
  [[ -n $load_line ]] || { echo "answer_time: the load said nothing:" >&2; cat "$tmp/load.err" >&2; exit 1; }
fi

# "of which the server's own: ..." for the POST /api/games of the log's
# lines $1 to $2 whose client matches $3: the timed games come from
# 127.0.0.1, the load's from their own addresses.
server_part() {
  sed -n "$(($1 + 1)),${2}p" "$tmp/server.log" | python3 -c '
import re, sys
ms = sorted(float(m.group(1)) for m in (re.search(sys.argv[1] + r" POST /api/games \d+ ([0-9.]+) ms$", line)
                                        for line in sys.stdin) if m)
print(f"of which the server itself (its log): p50 {ms[len(ms) // 2]:.1f} ms, p99 {ms[min(len(ms) - 1, int(0.99 * len(ms)))]:.1f} ms"
      if ms else "of which the server itself: not in its log")' "$3"
}

row() {  # what, then "N MEDIAN P99 MAX ANSWERS"
  local s
  read -ra s <<<"$2"
  printf '%-44s %5s %9s %9s %9s  %s\n' "$1" "${s[0]}" "${s[1]}" "${s[2]}" "${s[3]}" "${s[4]}"
}
echo
echo "answer_time: from a game's end to its answer, while $rate games a second arrive (timed for $timed_for s)"
printf '%-44s %5s %9s %9s %9s  %s\n' '' games 'p50 ms' 'p99 ms' 'max ms' answers
timed=' 127\.0\.0\.1'
row 'console: last key to the answer line' "$console"
echo "  $(server_part "${marks[0]}" "${marks[1]}" "$timed")"
row 'console: --submit, start to the answer line' "$submit"
echo "  $(server_part "${marks[1]}" "${marks[2]}" "$timed")"
if [[ -z $page_skip ]]; then
  row "page: Space to the answer line ($parallel at once)" "$(head -1 <<<"$page")"
  echo "  $(tail -n +2 <<<"$page")"
  echo "  $(server_part "${marks[2]}" "${marks[3]}" "$timed")"
else
  echo "page: skipped: $page_skip"
fi
echo "$load_line"
echo "  $(server_part 0 "$(log_lines)" ' 10\.[0-9.]+')"
[[ -z $load_ended_early ]] || echo "answer_time: the load ended before the timing did (raise LOAD_SECONDS): the last figures were not under load"
echo "machine: $(nproc) cores; load average (1, 5, 15 min) at the start $load_average_at_start, at the end $(uptime | sed -E 's/.*load average: //')"
