#!/usr/bin/env bash
# The world on several machines (tests/cluster/cluster.sh: a PostgreSQL
# primary and replica, two servers reading the replica, two workers, an
# HAProxy front, each a network namespace of its own), measured through
# its front from the client's namespace:
#   - the tables read with wrk (100 connections, 10 s), the servers reading
#     the replica, then the primary: reads a second and p99;
#   - real games sent at 20 a second and at 100 (RATES), each for SECONDS
#     (10): from the sending to the game entered, p50 and p99, and the
#     replica's replay lag meanwhile;
#   - a server SIGKILLed under a stream of requests: how long until the
#     front marks it down, the slowest answer around it, and any answer
#     that failed.
#
#   sudo bash bench/cluster.sh [BUILD_DIR]   (default ./build)
#
# Needs root, ip netns, haproxy, nftables, wrk and PostgreSQL; everything it
# makes is removed when it ends, however it ends. About 75 s.
#
# Three runs on 15 cores shared with other builds (load average 6-10), the
# workers of 2 verifiers each:
#   reads, the servers reading the replica   104533-110570 reads/s, p99 3.0-3.6 ms
#   reads, the servers reading the primary    78312-103242 reads/s, p99 3.1-5.5 ms
#     (both mostly the servers' kept answers, made again every 100 ms:
#     the database is asked little either way)
#   20 games/s, sending to entered           p50 266-285 ms, p99 525-544 ms
#     (most of it the workers' half-second look at the queue)
#   100 games/s, sending to entered          p50 2.1-3.1 s, p99 4.0-5.1 s: the
#     four verifiers do not keep up, the queue grows while the games come
#   the replica's replay lag at either rate  1 ms or less
#   a server SIGKILLed at 160 requests/s     marked down 1.3-1.4 s after;
#     no answer lost (the front sends them to the other), slowest
#     186-1004 ms (HAProxy waits up to a second before a retry)
set -eu
if [ "$(id -u)" -ne 0 ]; then echo "bench/cluster.sh: needs root (network namespaces)" >&2; exit 2; fi
command -v wrk >/dev/null || { echo "bench/cluster.sh: needs wrk" >&2; exit 2; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-./build}" && pwd)
rates=${RATES:-20 100} seconds=${SECONDS_EACH:-10}
dir=$(mktemp -d /tmp/sbk-bench.XXXXXX)
trap 'bash "$here/../tests/cluster/cluster.sh" down "$dir"' EXIT
trap 'exit 130' INT TERM
bash "$here/../tests/cluster/cluster.sh" up "$dir" "$build"
run=$(sed -n 's/^run=//p' "$dir/cluster.env")
bench() { ip netns exec "sbk-$run-client" python3 "$here/tools/cluster_bench.py" "$dir" "$build" "$@"; }
bench reads
for rate in $rates; do bench submit "$rate" "$seconds"; done
bench failover
echo "machine: $(nproc) cores; load average (1, 5, 15 min) $(uptime | sed -E 's/.*load average: //')"
