#!/bin/sh
# A PostgreSQL cluster of the tests' own, from Debian's packages:
#   postgres_cluster.sh start DIR   initdb into DIR (made if missing), start the
#                                   server on 127.0.0.1 at a free port and on a
#                                   socket in a short folder of its own in /tmp
#                                   (a socket's path is at most 107 bytes, and
#                                   DIR may lie deep), which DIR/socket names;
#                                   prints its URL, also kept in DIR/url. As
#                                   root, where nobody cannot reach DIR, the
#                                   cluster goes in a temporary folder that
#                                   DIR/where names
#   postgres_cluster.sh replica PRIMARY_DIR DIR
#                                   a streaming replica of the cluster started
#                                   in PRIMARY_DIR: its base backup taken over
#                                   a replication connection (pg_basebackup
#                                   -R), then started as `start` starts one,
#                                   its URL printed and kept in DIR/url
#   postgres_cluster.sh stop DIR    stop it by the PID in its postmaster.pid,
#                                   wait for it to exit, remove DIR and the
#                                   socket's folder
# PostgreSQL refuses to run as root: as root the cluster belongs to nobody.
# Its only role is "stakblok", trusted on the socket and on 127.0.0.1 alone
# (replication connections too, as initdb allows them with trust): the
# cluster is a throwaway of one test run. fsync stays on, as in real use;
# wal_level is PostgreSQL's default, replica.
set -eu

bin="${POSTGRES_BIN:-}"
if [ -z "$bin" ]; then
  for dir in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    [ -x "$dir/initdb" ] && { bin="$dir"; break; }
  done
fi
[ -n "$bin" ] && [ -x "$bin/initdb" ] || { echo "postgres_cluster.sh: no PostgreSQL (tools/install-deps test)" >&2; exit 1; }

usage() { echo "usage: postgres_cluster.sh start|stop DIR, postgres_cluster.sh replica PRIMARY_DIR DIR" >&2; exit 2; }
if [ "${1:-}" = replica ]; then
  [ $# -eq 3 ] || usage
  primary="$2"
  dir="$3"
else
  [ $# -eq 2 ] || usage
  dir="$2"
fi

# Runs a PostgreSQL program as the cluster's owner.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

# DIR made ready for a cluster: $home is where its files go, $sock its
# socket's folder.
make_home() {
  mkdir -p "$dir"
  dir="$(cd "$dir" && pwd)"
  top="$dir"
  [ ! -e "$dir/where" ] && [ ! -e "$dir/data" ] || { echo "postgres_cluster.sh: $dir holds a cluster: stop it first" >&2; exit 1; }
  home="$dir"
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$dir"
    # A folder below one that nobody cannot enter (a clone in /root):
    # the cluster lives in a temporary folder of its own, DIR says where.
    if ! as_owner test -w "$dir"; then
      home=$(mktemp -d "${TMPDIR:-/tmp}/stakblok-postgres.XXXXXX")
      chown nobody "$home"
      echo "$home" >"$dir/where"
    fi
  fi
  chmod 700 "$home"
  as_owner test -w "$home" ||
    { echo "postgres_cluster.sh: $home cannot be reached by $(as_owner id -un): open its parent folders" >&2; exit 1; }
  sock=$(mktemp -d /tmp/stakblok-pg.XXXXXX)
  echo "$sock" >"$top/socket"
  [ "$(id -u)" -ne 0 ] || chown nobody "$sock"
  chmod 700 "$sock"
}

# The cluster in $home/data started; its URL printed and kept in DIR/url.
launch() {
  # A port is free when the server can bind it: a few tries at random
  # ones, each with its own log.
  tries=0
  while :; do
    tries=$((tries + 1))
    port=$(( $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 20000 + 30000 ))
    if as_owner "$bin/pg_ctl" --pgdata="$home/data" --log="$home/server.log" --wait --timeout=60 \
         -o "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories='$sock' -c fsync=on -c max_connections=300" \
         start >/dev/null 2>&1; then
      break
    fi
    if [ $tries -ge 10 ] || ! grep -q "could not bind\|could not create any TCP/IP sockets" "$home/server.log"; then
      cat "$home/server.log" >&2
      exit 1
    fi
    : >"$home/server.log"
  done
  url="postgresql://stakblok@127.0.0.1:$port/postgres"
  echo "$url" >"$top/url"
  echo "$url"
}

case "$1" in
  start)
    make_home
    as_owner "$bin/initdb" --pgdata="$home/data" --username=stakblok --auth=trust --encoding=UTF8 \
      --locale=C.UTF-8 >"$home/initdb.log" 2>&1 ||
      { cat "$home/initdb.log" >&2; exit 1; }
    launch
    ;;
  replica)
    [ -f "$primary/url" ] || { echo "postgres_cluster.sh: no cluster started in $primary" >&2; exit 1; }
    from=$(cat "$primary/url")
    make_home
    # The primary's files as they are now, streamed while they are copied,
    # and the standby's settings (primary_conninfo, standby.signal) written.
    as_owner "$bin/pg_basebackup" --dbname="$from" --pgdata="$home/data" --write-recovery-conf \
      --wal-method=stream --checkpoint=fast >"$home/basebackup.log" 2>&1 ||
      { cat "$home/basebackup.log" >&2; exit 1; }
    launch
    ;;
  stop)
    home="$dir"
    [ ! -f "$dir/where" ] || home=$(cat "$dir/where")
    pidfile="$home/data/postmaster.pid"
    if [ -f "$pidfile" ]; then
      pid=$(head -n 1 "$pidfile")
      # Fast shutdown: the sessions are ended, what was committed is kept.
      kill -INT "$pid" 2>/dev/null || true
      i=0
      while kill -0 "$pid" 2>/dev/null; do
        i=$((i + 1))
        [ $i -lt 600 ] || { echo "postgres_cluster.sh: $pid does not stop" >&2; exit 1; }
        sleep 0.1
      done
    fi
    # Only a folder this script made: DIR/socket could have been changed.
    if [ -f "$dir/socket" ]; then
      sock=$(cat "$dir/socket")
      case "$sock" in
        /tmp/stakblok-pg.*) rm -rf "$sock" ;;
      esac
    fi
    rm -rf "$home" "$dir"
    ;;
  *) usage ;;
esac
