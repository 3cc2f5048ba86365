#!/usr/bin/env bash
# How long the world server's clients wait when its PostgreSQL primary is cut
# off (its packets dropped, as when a network fails), and how long a claim's
# row lock outlives a verifier cut off holding it.
#
#   bench/postgres_cut.sh [BUILD_DIR]     (default ./build)
#
# Everything runs in a network namespace of its own (unshare -n), on its
# own loopback: a primary and its streaming replica (postgres_cluster.sh),
# a server with --db on the primary and --read-db on the replica, curl as
# the client. The cut is an nftables rule dropping the primary's port both
# ways, taken away again after a while. Printed: each request's status,
# Retry-After and time, before, during and after the cut; then a session
# holding a row lock idle in its transaction over TCP, with the settings
# the server gives its own sessions, cut off: how long until the primary
# has let the lock go (a session without them keeps it for the system's
# two hours of keepalive; the script gives up at 100 s).
#
# Needs root (for the namespace and nftables), nft, curl and PostgreSQL's
# programs; says so and exits 0 when one is missing. About a minute. What
# it made is removed however it ends, the namespace with its last process.
set -u

if [ -z "${STAKBLOK_CUT_INSIDE:-}" ]; then
  for tool in nft curl unshare; do
    command -v "$tool" >/dev/null || { echo "postgres_cut.sh: no $tool; nothing measured"; exit 0; }
  done
  [ "$(id -u)" -eq 0 ] || { echo "postgres_cut.sh: needs root for its network namespace; nothing measured"; exit 0; }
  STAKBLOK_CUT_INSIDE=1 exec unshare -n "$0" "$@"
fi

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
script="$here/tests/server/postgres_cluster.sh"
ip link set lo up
work=$(mktemp -d /tmp/stakblok-cut.XXXXXX)
chmod 755 "$work"
server=
locker=
cleanup() {
  nft delete table inet cut 2>/dev/null
  [ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }
  [ -z "$locker" ] || kill "$locker" 2>/dev/null
  for which in replica primary; do [ -e "$work/$which" ] && sh "$script" stop "$work/$which"; done
  rm -rf "$work"
}
trap cleanup EXIT

sh "$script" start "$work/primary" >/dev/null || exit 1
sh "$script" replica "$work/primary" "$work/replica" >/dev/null || exit 1
primary=$(cat "$work/primary/url")
replica=$(cat "$work/replica/url")
port=${primary##*:}
port=${port%%/*}
psql "$primary" -qc "CREATE DATABASE world" || exit 1
for i in $(seq 50); do psql "${replica%/postgres}/world" -qc "SELECT 1" >/dev/null 2>&1 && break; sleep 0.2; done

cut() {
  nft add table inet cut
  nft add chain inet cut in '{ type filter hook input priority 0; }'
  nft add rule inet cut in tcp dport "$port" drop
  nft add rule inet cut in tcp sport "$port" drop
}

"$build/stakblok-server" --listen 127.0.0.1:18080 --db "${primary%/postgres}/world" \
  --read-db "${replica%/postgres}/world" --verifiers 1 --data "$build" 2>"$work/server.log" &
server=$!
for i in $(seq 100); do grep -q listening "$work/server.log" && break; sleep 0.1; done

ask() {  # what it is, then curl's arguments
  local what=$1
  shift
  local start end answer
  start=$(date +%s%N)
  answer=$(curl -s -o /dev/null -w '%{http_code} Retry-After: %header{retry-after}' --max-time 100 "$@")
  end=$(date +%s%N)
  printf '  %-44s %-20s %5.1f s\n' "$what" "$answer" "$(( (end - start) / 1000000 ))e-3"
}
game=(-X POST -H 'Content-Type: application/octet-stream' --data-binary x 'http://127.0.0.1:18080/api/games?token=00&name=Ann')

echo "server, primary and replica up:"
ask "POST /api/challenges" -X POST http://127.0.0.1:18080/api/challenges
sleep 3
cut
echo "the primary cut off:"
ask "POST /api/games (the first)" "${game[@]}"
ask "POST /api/challenges" -X POST http://127.0.0.1:18080/api/challenges
ask "POST /api/games" "${game[@]}"
ask "GET /api/tables/all (the replica)" http://127.0.0.1:18080/api/tables/all
ask "GET /health" http://127.0.0.1:18080/health
sleep 15
ask "POST /api/games, 15 s on" "${game[@]}"
nft delete table inet cut
echo "the cut over:"
ask "POST /api/challenges" -X POST http://127.0.0.1:18080/api/challenges
sleep 1
ask "POST /api/challenges, 1 s on" -X POST http://127.0.0.1:18080/api/challenges
ask "GET /health" http://127.0.0.1:18080/health
kill "$server"
wait "$server"
server=
echo "the server said:"
grep -v " GET \| POST " "$work/server.log" | sed 's/^/  /'

# The claim: a row locked in a transaction left idle over TCP, as a
# verifier's, with the settings the server's sessions have.
psql "$primary" -qc "CREATE TABLE claim (id INTEGER PRIMARY KEY); INSERT INTO claim VALUES (1)"
(echo "BEGIN; SELECT id FROM claim WHERE id = 1 FOR UPDATE;"; sleep 120) |
  PGOPTIONS="-c tcp_keepalives_idle=5 -c tcp_keepalives_interval=2 -c tcp_keepalives_count=3 -c tcp_user_timeout=8000" \
    psql "$primary" -q >/dev/null 2>&1 &
locker=$!
sleep 2
socket=$(cat "$work/primary/socket")
held() {
  psql "host=$socket port=$port user=stakblok dbname=postgres" -Atc \
    "SELECT count(*) FROM pg_locks JOIN pg_class ON pg_class.oid = pg_locks.relation WHERE relname = 'claim'"
}
cut
start=$(date +%s)
while [ "$(held)" != 0 ] && [ $(( $(date +%s) - start )) -lt 100 ]; do sleep 0.5; done
echo "a claim's lock cut off from its holder: released after $(( $(date +%s) - start )) s (locks left: $(held))"
