#!/usr/bin/env bash
# The world server's table reads under wrk, beside nginx serving the same
# answer as a static file: what the machine gives a server that does no
# more than send bytes. Reads a second and p50/p99 for each, at 100 and at
# 1,000 connections, and at 100 while 2,000 idle connections are held open
# (each sent the start of a request and then nothing).
#
#   bench/server_reads.sh [BUILD_DIR]     (default: ./build)
#
# THREADS (4) and DURATION (10, seconds) are wrk's; ROWS (2000) the entered games in
# the server's SQLite database; IDLE (2000) the idle connections. nginx runs
# one worker per core the server sees (nproc), keeps connections alive with
# its defaults and logs no access. Everything started here is stopped by
# its PID, and the temporary folder removed, however the script ends (on a
# signal, once the wrk run under way has ended).
#
# With cpp-httplib's server (256 threads, a connection each), one run on 15
# cores: 100 connections 154k reads/s, p99 5.3 ms (nginx 277k, 0.8 ms);
# 1,000 connections 142k/s, p99 562 ms (nginx 246k, 5.8 ms); 100 beside
# 2,000 idle, none answered in 10 s (nginx 183k, 6.1 ms).
# With the server's own transport on Asio (8 I/O threads), two runs on the
# same machine, quiet: 100 connections 218-251k/s, p99 0.54-0.65 ms (nginx
# 216-246k, 0.62-0.70 ms); 1,000 connections 197-228k/s, p99 4.8-5.7 ms
# (nginx 180-192k, 6.1-6.5 ms); 100 beside 2,000 idle 238-254k/s, p99
# 0.56-0.59 ms (nginx 238-251k, 0.61-0.63 ms). The idle ones are closed at
# the header deadline (10 s) and opened again by their holder.
set -euo pipefail

build=$(cd "${1:-./build}" && pwd)
threads=${THREADS:-4} seconds=${DURATION:-10} rows=${ROWS:-2000} idle=${IDLE:-2000}
for n in "$threads" "$seconds" "$rows" "$idle"; do
  [[ $n =~ ^[1-9][0-9]{0,5}$ ]] || { echo "server_reads: THREADS, DURATION, ROWS and IDLE are whole numbers" >&2; exit 2; }
done
for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "server_reads: needs $tool" >&2; exit 2; }
done
for program in stakblok-server bench_seed_world bench_hold_connections; do
  [[ -x $build/$program ]] || { echo "server_reads: no $program in $build (build it first)" >&2; exit 2; }
done
# wrk's 1,000 connections and the idle ones, with the server's and nginx's.
ulimit -n "$(ulimit -Hn)"
(( $(ulimit -n) >= 8192 )) || { echo "server_reads: only $(ulimit -n) files may be open" >&2; exit 2; }

source "$(dirname "${BASH_SOURCE[0]}")/lib/stopped_at_end.bash"
stopped_at_end reads

# Waits (at most 20 s) until file $1 has a line matching $2; prints it.
wait_for_line() {
  local i
  for ((i = 0; i < 200; ++i)); do
    grep -m1 -E "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "server_reads: nothing matched '$2' in $1" >&2
  return 1
}

"$build/bench_seed_world" "$tmp/world.db" "$rows"
# Its log (a line a read) goes to a file: the cost of the line is the server's.
# Every client here is 127.0.0.1, wrk's thousand and the idle ones alike: the
# bound of one address's connections is raised over them, as a front that
# the server trusts is not bound by it.
"$build/stakblok-server" --listen 127.0.0.1:0 --data "$build" --db "$tmp/world.db" --max-client-connections 5000 \
  2>"$tmp/server.log" &
pids+=($!)
server_port=$(wait_for_line "$tmp/server.log" 'listening on 127\.0\.0\.1:[0-9]+' | sed -E 's/.*127\.0\.0\.1:([0-9]+).*/\1/')
path='/api/tables/all?limit=10'
mkdir -p "$tmp/www/api/tables"
curl -sf "http://127.0.0.1:$server_port$path" -o "$tmp/www/api/tables/all"

cores=$(nproc)
nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# As root nginx would hand its workers to another user, who could not read
# this folder.
user_line=''
(( EUID == 0 )) && user_line="user $(id -un) $(id -gn);"
cat >"$tmp/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes $cores;
worker_rlimit_nofile $(ulimit -n);
pid $tmp/nginx.pid;
error_log $tmp/nginx-error.log;
events { worker_connections 8192; }
http {
  access_log off;
  default_type application/json;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi;
  scgi_temp_path $tmp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $tmp/www;
  }
}
EOF
nginx -c "$tmp/nginx.conf" -p "$tmp" &
pids+=($!)
for ((i = 0; i < 200; ++i)); do
  curl -sf "http://127.0.0.1:$nginx_port$path" -o "$tmp/nginx-answer" && break
  sleep 0.1
done
cmp -s "$tmp/nginx-answer" "$tmp/www/api/tables/all" || { echo "server_reads: nginx does not serve the answer" >&2; exit 1; }

# One wrk run: "RPS P50 P99 ERRORS", the latencies in ms and the errors
# being sockets' and answers other than 2xx or 3xx.
measure() {
  local port=$1 connections=$2 out
  out=$(timeout $((seconds + 60)) wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency \
    "http://127.0.0.1:$port$path")
  python3 - "$out" <<'PY'
import re, sys
out = sys.argv[1]
def ms(text):
    value, unit = re.match(r'([0-9.]+)(us|ms|s)', text).groups()
    return float(value) * {'us': 0.001, 'ms': 1, 's': 1000}[unit]
rps = float(re.search(r'Requests/sec:\s+([0-9.]+)', out).group(1))
p50 = ms(re.search(r'^\s+50%\s+(\S+)', out, re.M).group(1))
p99 = ms(re.search(r'^\s+99%\s+(\S+)', out, re.M).group(1))
errors = sum(int(n) for n in re.findall(r'(?:connect|read|write|timeout) (\d+)', out))
m = re.search(r'Non-2xx or 3xx responses: (\d+)', out)
errors += int(m.group(1)) if m else 0
# No answer at all: there is no latency to tell.
done = int(re.search(r'(\d+) requests in', out).group(1))
print(f'{rps:.0f} {p50:.2f} {p99:.2f} {errors}' if done else f'0 - - {errors}')
PY
}

# The same run with $idle connections held open beside it.
measure_with_idle() {
  local port=$1 connections=$2 holder result
  "$build/bench_hold_connections" "$port" "$idle" --seconds $((seconds + 120)) >"$tmp/hold.out" 2>"$tmp/hold.err" &
  holder=$!
  pids+=($holder)
  wait_for_line "$tmp/hold.out" '^holding' >/dev/null || true
  result=$(measure "$port" "$connections")
  kill "$holder"
  wait "$holder" || true
  echo "$result $(grep -oE '[0-9]+ connections closed' "$tmp/hold.err" | grep -oE '^[0-9]+' || echo '?')"
}

row() {  # case, then the server's and nginx's "RPS P50 P99 ERRORS [REOPENED]"
  local name=$1 s n
  read -ra s <<<"$2"
  read -ra n <<<"$3"
  printf '%-22s | %9s %8s %9s %7s | %9s %8s %9s %7s\n' "$name" "${s[0]}" "${s[1]}" "${s[2]}" "${s[3]}" \
    "${n[0]}" "${n[1]}" "${n[2]}" "${n[3]}"
  [[ -z ${s[4]:-} ]] || echo "  idle connections the server closed (each opened again at once): server ${s[4]}, nginx ${n[4]}"
}

echo "server_reads: GET $path ($(stat -c %s "$tmp/www/api/tables/all") bytes, $rows entered games)," \
  "wrk -t$threads -d${seconds}s; nginx worker_processes $cores"
results=()
for connections in 100 1000; do
  results+=("$connections connections" "$(measure "$server_port" "$connections")" "$(measure "$nginx_port" "$connections")")
done
results+=("100 + $idle idle" "$(measure_with_idle "$server_port" 100)" "$(measure_with_idle "$nginx_port" 100)")

printf '%-22s | %-37s | %-37s\n' '' 'stakblok-server' 'nginx (static file)'
printf '%-22s | %9s %8s %9s %7s | %9s %8s %9s %7s\n' case 'reads/s' 'p50 ms' 'p99 ms' errors 'reads/s' 'p50 ms' 'p99 ms' errors
for ((i = 0; i < ${#results[@]}; i += 3)); do row "${results[i]}" "${results[i + 1]}" "${results[i + 2]}"; done
