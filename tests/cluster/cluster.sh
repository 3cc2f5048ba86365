#!/usr/bin/env bash
# The world on several machines, each a network namespace of this run's own
# on a bridge of its own (10.231.7.0/24, nothing else of the machine
# touched), as docs/deploy.md describes it:
#   db1    PostgreSQL, the primary          10.231.7.11
#   db2    its streaming replica            10.231.7.12
#   app1   stakblok-server --db db1 --read-db db2   10.231.7.21
#   app2   the same                         10.231.7.22
#   w1     stakblok-server --worker --db db1         10.231.7.31
#   w2     the same                         10.231.7.32
#   front  HAProxy over app1 and app2       10.231.7.2, port 8080
#   client what plays, which reaches the front alone   10.231.7.100
#
#   cluster.sh up DIR BUILD    make it all in DIR (new or empty), the programs
#                              taken from BUILD (stakblok, stakblok-server and
#                              the data files)
#   cluster.sh down DIR        stop and remove everything up made, DIR too;
#                              safe after an up that failed half way
#   cluster.sh start|stop|kill DIR HOST   start a host's program, stop it
#                              (SIGTERM, or pg_ctl's fast stop), or SIGKILL it
#   cluster.sh cut DIR HOST [PEER]  drop everything between HOST and PEER
#                              (every other host without PEER) in HOST's nftables
#   cluster.sh heal DIR HOST   remove HOST's cut
#   cluster.sh promote DIR     promote the replica (db2) and wait until it
#                              takes writes
#   cluster.sh repoint DIR DB [READ_DB]  the servers and workers restarted, one
#                              at a time, on DB as the primary, the servers
#                              reading READ_DB (default DB)
#   cluster.sh rejoin DIR HOST  HOST (db1 or db2), its old data removed, made
#                              a new replica of the other by pg_basebackup
#   cluster.sh sql DIR HOST SQL  run SQL on db1 or db2, print its rows
#   cluster.sh in DIR HOST COMMAND...  run a command in HOST's namespace
#
# Everything runs as root (namespaces, nftables); PostgreSQL and the servers
# as nobody. Every wait is a bounded poll that fails with one line.
set -eu

hosts="front client db1 db2 app1 app2 w1 w2"
net=10.231.7
declare -A address=([front]=$net.2 [client]=$net.100 [db1]=$net.11 [db2]=$net.12
                    [app1]=$net.21 [app2]=$net.22 [w1]=$net.31 [w2]=$net.32)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pg_bin=''
for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
  [ -x "$d/initdb" ] && { pg_bin=$d; break; }
done

die() { echo "cluster.sh: $*" >&2; exit 1; }
usage() { sed -n '14,32p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }

# The database's settings for every node: WAL kept for a replica cut off for
# a while, and replication that notices a silent peer in seconds. (The
# servers set their own sessions' keepalives: a claim held by a worker that
# was cut off ends with its connection.)
postgres_settings="
listen_addresses = '*'
port = 5432
max_connections = 200
wal_level = replica
max_wal_senders = 5
max_replication_slots = 5
max_slot_wal_keep_size = 1GB
hot_standby = on
wal_sender_timeout = 10s
wal_receiver_timeout = 10s
wal_retrieve_retry_interval = 1s
"

load() {
  dir=$1
  [ -f "$dir/cluster.env" ] || die "$dir has no cluster (no cluster.env)"
  # shellcheck disable=SC1091
  . "$dir/cluster.env"
}
ns() { echo "sbk-$run-$1"; }
in_ns() { local host=$1; shift; ip netns exec "$(ns "$host")" "$@"; }
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
db_url() { echo "postgresql://stakblok@${address[$1]}:5432/stakblok"; }

# Polls `$@` every 0.1 s for at most $1 seconds; false if it never held.
poll() {
  local seconds=$1 i=0
  shift
  while ! "$@" >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -lt $((seconds * 10)) ] || return 1
    sleep 0.1
  done
}

http_ok() {  # HOST URL: 200 from URL, asked from HOST's namespace
  in_ns "$1" python3 -c '
import sys, urllib.request
sys.exit(0 if urllib.request.urlopen(sys.argv[1], timeout=2).status == 200 else 1)' "$2"
}

# Why hosts on the bridge may not reach each other: this machine's own
# firewall may filter bridged traffic (as Docker's FORWARD policy does).
bridge_hint() {
  [ "$(cat /proc/sys/net/bridge/bridge-nf-call-iptables 2>/dev/null)" != 1 ] ||
    echo " (net.bridge.bridge-nf-call-iptables is 1: this machine's iptables may drop traffic between the namespaces)"
}

pg_ready() { in_ns "$1" "$pg_bin/pg_isready" -q -h "${address[$1]}" -p 5432 -t 2; }

sql() {  # HOST SQL
  # Bounded like every wait here: a node cut off is an error, not a hang.
  PGCONNECT_TIMEOUT=5 in_ns "$1" timeout 30 psql -X -q -At -v ON_ERROR_STOP=1 -h "${address[$1]}" -U stakblok \
    -d stakblok -c "$2"
}

start_postgres() {
  local host=$1
  "${nobody[@]}" test -d "$dir/$host/data" || die "$host has no data folder"
  in_ns "$host" "${nobody[@]}" "$pg_bin/pg_ctl" --pgdata="$dir/$host/data" --log="$dir/$host/postgres.log" \
    --wait --timeout=30 -o "-c listen_addresses=${address[$host]} -c unix_socket_directories=$dir/$host" \
    start >/dev/null || die "PostgreSQL on $host did not start within 30 s (see $dir/$host/postgres.log)"
  head -n 1 "$dir/$host/data/postmaster.pid" >"$dir/pids/$host.pid"
}

stop_postgres() {
  local host=$1
  [ -f "$dir/$host/data/postmaster.pid" ] || { rm -f "$dir/pids/$host.pid"; return 0; }
  # Fast: the sessions are ended, what was committed is kept.
  in_ns "$host" "${nobody[@]}" "$pg_bin/pg_ctl" --pgdata="$dir/$host/data" --mode=fast --wait --timeout=30 stop \
    >/dev/null || { echo "cluster.sh: PostgreSQL on $host did not stop within 30 s" >&2; return 1; }
  rm -f "$dir/pids/$host.pid"
}

# A server or a worker, on the primary (and reading the replica) the
# cluster.env names.
start_server() {
  local host=$1 args
  mkdir -p "$dir/$host/tmp"
  chown nobody "$dir/$host" "$dir/$host/tmp"
  case $host in
    app*)
      # These answer and queue; the workers verify. The rate limits count
      # addresses, and here one client plays every game.
      args=(--listen "${address[$host]}:8080" --verifiers 0 --trusted-proxy "${address[front]}"
            --challenges-per-minute 100000 --games-per-minute 100000 --db "$(db_url "$primary")"
            --read-db "$(db_url "$replica")" --game "$dir/bin/stakblok") ;;
    w*)
      args=(--worker --verifiers 2 --db "$(db_url "$primary")" --game "$dir/$host/verify") ;;
  esac
  # setpriv and ip netns exec each become the next program: $! is the
  # server's own PID.
  TMPDIR=$dir/$host/tmp ip netns exec "$(ns "$host")" setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$dir/bin/stakblok-server" --data "$dir/data" "${args[@]}" >>"$dir/$host/log" 2>&1 </dev/null &
  echo $! >"$dir/pids/$host.pid"
  case $host in
    app*)
      poll 30 http_ok "$host" "http://${address[$host]}:8080/health" ||
        die "$host did not answer /health with 200 within 30 s (see $dir/$host/log)" ;;
    w*)
      poll 30 grep -q "worker verifying" "$dir/$host/log" || die "$host did not start within 30 s (see $dir/$host/log)" ;;
  esac
}

start_front() {
  sed -e "s/@FRONT@/${address[front]}/g" -e "s/@APP1@/${address[app1]}/g" -e "s/@APP2@/${address[app2]}/g" \
    "$here/haproxy.cfg.in" >"$dir/front/haproxy.cfg"
  in_ns front haproxy -q -c -f "$dir/front/haproxy.cfg" || die "haproxy refuses $dir/front/haproxy.cfg"
  ip netns exec "$(ns front)" haproxy -db -f "$dir/front/haproxy.cfg" >>"$dir/front/log" 2>&1 </dev/null &
  echo $! >"$dir/pids/front.pid"
  poll 30 in_ns client python3 -c '
import sys, urllib.request
sys.exit(0 if urllib.request.urlopen(sys.argv[1], timeout=2).status == 200 else 1)' \
    "http://${address[front]}:8080/health" || die "the front did not answer /health with 200 within 30 s$(bridge_hint)"
}

stop_pid() {  # HOST SIGNAL
  local file="$dir/pids/$1.pid" pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  kill "-$2" "$pid" 2>/dev/null || true
  # Bounded: a program that ignores SIGTERM for 15 s is killed.
  local i=0
  while kill -0 "$pid" 2>/dev/null && [ "$(ps -o stat= -p "$pid" | cut -c1)" != Z ]; do
    i=$((i + 1))
    [ $i -ne 150 ] || kill -KILL "$pid" 2>/dev/null || true
    [ $i -lt 300 ] || { echo "cluster.sh: $1 (PID $pid) does not end" >&2; return 1; }
    sleep 0.1
  done
  wait "$pid" 2>/dev/null || true
  rm -f "$file"
}

start_host() {
  case $1 in
    db1 | db2) start_postgres "$1" ;;
    app1 | app2 | w1 | w2) start_server "$1" ;;
    front) start_front ;;
    *) die "no program on $1" ;;
  esac
}

stop_host() {  # HOST SIGNAL
  case $1 in
    db1 | db2)
      if [ "$2" = KILL ]; then stop_pid "$1" KILL; else stop_postgres "$1"; fi ;;
    app1 | app2 | w1 | w2 | front) stop_pid "$1" "$2" ;;
    *) die "no program on $1" ;;
  esac
}

up() {
  dir=$1 build=$2
  [ "$(id -u)" -eq 0 ] || die "needs root (network namespaces and nftables)"
  [ -n "$pg_bin" ] || die "no PostgreSQL (tools/install-deps test)"
  for program in haproxy nft python3 psql; do
    command -v "$program" >/dev/null || die "needs $program (tools/install-deps test)"
  done
  for file in stakblok stakblok-server STAKBLOK.SHP STAKBLOK.FNT STAKBLOK.DSC; do
    [ -f "$build/$file" ] || die "no $file in $build (build stakblok and stakblok-server first)"
  done
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [ ! -e "$dir/cluster.env" ] || die "$dir holds a cluster already: cluster.sh down $dir"
  [ ${#dir} -le 80 ] || die "$dir is too long a path for PostgreSQL's socket"
  chmod 755 "$dir"
  "${nobody[@]}" test -x "$dir" || die "nobody cannot reach $dir: open its parent folders, or take one in /tmp"
  # The run's name: random, and taken by making its bridge, which fails
  # for a name another run has (a PID alone may repeat in another PID
  # namespace on the same network stack).
  local tries=0
  while :; do
    run=$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
    ! ip netns list | grep -q "^sbk-$run-" && ip link add "sbk-br$run" type bridge 2>/dev/null && break
    tries=$((tries + 1))
    [ $tries -lt 10 ] || die "no free name for the bridge (sbk-br...)"
  done
  primary=db1 replica=db2
  # Written at once, so that down finds what to remove however far this gets.
  cat >"$dir/cluster.env" <<EOF
run=$run
bridge=sbk-br$run
primary=db1
replica=db2
EOF
  mkdir -p "$dir/pids" "$dir/bin" "$dir/data" "$dir/front"
  for file in STAKBLOK.SHP STAKBLOK.FNT STAKBLOK.DSC; do cp "$build/$file" "$dir/data/"; done
  cp "$build/stakblok" "$build/stakblok-server" "$dir/bin/"
  local bridge=sbk-br$run i=0 host
  ip link set "$bridge" up
  for host in $hosts; do
    i=$((i + 1))
    ip netns add "$(ns "$host")"
    ip link add "sbk$run-$i" type veth peer name eth0 netns "$(ns "$host")"
    ip link set "sbk$run-$i" master "$bridge" up
    in_ns "$host" ip addr add "${address[$host]}/24" dev eth0
    in_ns "$host" ip link set eth0 up
    in_ns "$host" ip link set lo up
    mkdir -p "$dir/$host"
  done
  # The client reaches the front alone.
  in_ns client nft -f - <<EOF
table inet sbk_client {
  chain out { type filter hook output priority 0; policy accept;
    oifname "eth0" ip daddr != ${address[front]} drop
  }
}
EOF
  # A worker's game goes through verify, which is the game itself, unless
  # DIR/HOST/hold is there: then it says so (DIR/HOST/holding) and waits
  # for the hold to go (at most 60 s), so that a test can cut the worker
  # off in the middle of a claim.
  for host in w1 w2; do
    cat >"$dir/$host/verify" <<EOF
#!/bin/sh
if [ "\${1:-}" = --verify ] && [ -e "$dir/$host/hold" ]; then
  : >"$dir/$host/holding"
  i=0
  while [ -e "$dir/$host/hold" ] && [ \$i -lt 600 ]; do sleep 0.1; i=\$((i + 1)); done
fi
exec "$dir/bin/stakblok" "\$@"
EOF
    chmod 755 "$dir/$host/verify"
  done

  # The primary.
  chown nobody "$dir/db1" "$dir/db2" "$dir/w1" "$dir/w2"
  "${nobody[@]}" "$pg_bin/initdb" --pgdata="$dir/db1/data" --username=stakblok --auth-local=trust --auth-host=reject \
    --encoding=UTF8 --locale=C.UTF-8 >"$dir/db1/initdb.log" 2>&1 || { cat "$dir/db1/initdb.log" >&2; die "initdb failed"; }
  echo "$postgres_settings" | "${nobody[@]}" tee -a "$dir/db1/data/postgresql.conf" >/dev/null
  # The servers and workers of the private network, and the replica's
  # replication user from the replica alone.
  "${nobody[@]}" tee "$dir/db1/data/pg_hba.conf" >/dev/null <<EOF
local   all          stakblok                    trust
host    stakblok     stakblok    $net.0/24       trust
host    replication  replicator  ${address[db2]}/32  trust
host    replication  replicator  ${address[db1]}/32  trust
EOF
  start_postgres db1
  in_ns db1 "${nobody[@]}" psql -X -q -v ON_ERROR_STOP=1 -h "$dir/db1" -U stakblok -d postgres \
    -c "CREATE ROLE replicator WITH REPLICATION LOGIN" -c "CREATE DATABASE stakblok" >/dev/null

  # The replica: a base backup of the primary with its recovery settings
  # (-R: standby.signal and primary_conninfo), on a slot of its own, so that
  # the primary keeps the WAL it has not had.
  in_ns db2 "${nobody[@]}" timeout 120 "$pg_bin/pg_basebackup" --host="${address[db1]}" --username=replicator \
    --pgdata="$dir/db2/data" --write-recovery-conf --wal-method=stream --checkpoint=fast \
    --create-slot --slot=db2 >"$dir/db2/basebackup.log" 2>&1 ||
    { cat "$dir/db2/basebackup.log" >&2; die "pg_basebackup failed$(bridge_hint)"; }
  start_postgres db2
  poll 30 pg_ready db2 || die "the replica did not accept connections within 30 s"

  # The servers make the schema on the primary; until it reaches the
  # replica they read the tables from the primary.
  start_server app1
  start_server app2
  start_server w1
  start_server w2
  start_front
  echo "cluster.sh: up in $dir: the front on http://${address[front]}:8080/ (namespace $(ns client) reaches it)"
}

down() {
  dir=$1
  [ -f "$dir/cluster.env" ] || { rm -rf "$dir"; return 0; }
  load "$dir"
  local host i=0
  # The cuts go first, so that every connection closes as it ends: one
  # left sending into a cut would hold its namespace for minutes.
  for host in $hosts; do
    ! ip netns list | grep -q "^$(ns "$host")\b" || heal "$host" 2>/dev/null || true
  done
  # The front first, so that nothing new arrives; PostgreSQL last.
  for host in front app1 app2 w1 w2; do stop_pid "$host" TERM || true; done
  for host in db2 db1; do
    if [ -f "$dir/$host/data/postmaster.pid" ]; then
      stop_postgres "$host" 2>/dev/null || stop_pid "$host" KILL || true
    fi
  done
  for host in $hosts; do
    # What is left in a namespace of this run (a verifier's child, say).
    if ip netns list | grep -q "^$(ns "$host")\b"; then
      local pid
      for pid in $(ip netns pids "$(ns "$host")" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
      # Its nftables and its end of the veth go with it.
      ip netns delete "$(ns "$host")"
    fi
  done
  # The veths' ends on the bridge, at once even while the kernel still
  # finishes a namespace.
  for host in $hosts; do
    i=$((i + 1))
    ! ip link show "sbk$run-$i" >/dev/null 2>&1 || ip link delete "sbk$run-$i" 2>/dev/null || true
  done
  ! ip link show "$bridge" >/dev/null 2>&1 || ip link delete "$bridge"
  rm -rf "$dir"
}

cut_off() {  # HOST [PEER]
  local host=$1 peer=${2:-} rule_in rule_out
  if [ -n "$peer" ]; then
    rule_in="ip saddr ${address[$peer]} drop"
    rule_out="ip daddr ${address[$peer]} drop"
  else
    rule_in='iifname "eth0" drop'
    rule_out='oifname "eth0" drop'
  fi
  in_ns "$host" nft -f - <<EOF
table inet sbk_cut {
  chain in { type filter hook input priority 0; policy accept; $rule_in; }
  chain out { type filter hook output priority 0; policy accept; $rule_out; }
}
EOF
}

heal() {
  in_ns "$1" nft list table inet sbk_cut >/dev/null 2>&1 || return 0
  in_ns "$1" nft delete table inet sbk_cut
}

promote() {
  in_ns db2 "${nobody[@]}" "$pg_bin/pg_ctl" --pgdata="$dir/db2/data" --wait --timeout=30 promote >/dev/null ||
    die "the replica was not promoted within 30 s"
  poll 30 test "$(sql db2 "SELECT pg_is_in_recovery()" 2>/dev/null)" = f || die "db2 still in recovery after 30 s"
}

repoint() {  # DB [READ_DB]
  local host
  primary=$1 replica=${2:-$1}
  sed -i -e "s/^primary=.*/primary=$primary/" -e "s/^replica=.*/replica=$replica/" "$dir/cluster.env"
  for host in w1 w2 app1 app2; do
    stop_pid "$host" TERM
    start_server "$host"
  done
}

# A new replica of `primary`: the old node's data, which went its own way
# after the promotion, is no base for it.
rejoin() {  # HOST
  local host=$1 source
  case $host in db1) source=db2 ;; db2) source=db1 ;; *) die "only db1 or db2 can rejoin" ;; esac
  [ ! -f "$dir/$host/data/postmaster.pid" ] || stop_postgres "$host" || die "$host does not stop"
  rm -rf "$dir/$host/data"
  # The slot of an earlier replica of this name, if the source has one.
  sql "$source" "SELECT pg_drop_replication_slot('$host') FROM pg_replication_slots WHERE slot_name = '$host'" >/dev/null
  in_ns "$host" "${nobody[@]}" timeout 120 "$pg_bin/pg_basebackup" --host="${address[$source]}" --username=replicator \
    --pgdata="$dir/$host/data" --write-recovery-conf --wal-method=stream --checkpoint=fast \
    --create-slot --slot="$host" >"$dir/$host/basebackup.log" 2>&1 ||
    { cat "$dir/$host/basebackup.log" >&2; die "pg_basebackup from $source failed"; }
  start_postgres "$host"
  poll 30 pg_ready "$host" || die "the new replica $host did not accept connections within 30 s"
}

[ $# -ge 2 ] || usage
command=$1 dir=$2
shift 2
case $command in
  up) [ $# -eq 1 ] || usage; up "$dir" "$(cd "$1" && pwd)" ;;
  down) down "$dir" ;;
  start) [ $# -eq 1 ] || usage; load "$dir"; start_host "$1" ;;
  stop) [ $# -eq 1 ] || usage; load "$dir"; stop_host "$1" TERM ;;
  kill) [ $# -eq 1 ] || usage; load "$dir"; stop_host "$1" KILL ;;
  cut) [ $# -ge 1 ] || usage; load "$dir"; cut_off "$@" ;;
  heal) [ $# -eq 1 ] || usage; load "$dir"; heal "$1" ;;
  promote) load "$dir"; promote ;;
  repoint) [ $# -ge 1 ] && [ $# -le 2 ] || usage; load "$dir"; repoint "$@" ;;
  rejoin) [ $# -eq 1 ] || usage; load "$dir"; rejoin "$1" ;;
  sql) [ $# -eq 2 ] || usage; load "$dir"; sql "$1" "$2" ;;
  in) [ $# -ge 2 ] || usage; load "$dir"; in_ns "$@" ;;
  *) usage ;;
esac
