#!/usr/bin/env python3
"""The figures of bench/cluster.sh, run in the client's namespace of a world
made by tests/cluster/cluster.sh (its games and its requests are those of
tests/cluster/cluster_test.py):

  cluster_bench.py DIR BUILD reads      wrk on the tables through the front,
                                        the servers reading the replica, then
                                        the primary
  cluster_bench.py DIR BUILD submit RATE SECONDS
                                        real games sent RATE a second through
                                        the front: each game's time from its
                                        sending to its entry (GET /api/games/ID
                                        through the front, from the primary)
                                        and the replica's replay lag meanwhile
  cluster_bench.py DIR BUILD failover   a server SIGKILLed under 200 requests a
                                        second: the slowest answer around it,
                                        the failures, and how long the front
                                        took to mark it down
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tests', 'cluster'))
import cluster_test as ct  # noqa: E402


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else float('nan')


def wrk(url):
    run = subprocess.run(['wrk', '-t', '4', '-c', '100', '-d', '10s', '--latency', url], capture_output=True,
                         text=True, timeout=60)
    rate = re.search(r'Requests/sec:\s+([0-9.]+)', run.stdout)
    p99 = re.search(r'^\s+99%\s+(\S+)', run.stdout, re.M)
    errors = re.search(r'Non-2xx or 3xx responses: (\d+)', run.stdout)
    return (f'{float(rate.group(1)):.0f} reads/s, p99 {p99.group(1)}'
            f'{", non-2xx " + errors.group(1) if errors else ""}') if rate and p99 else run.stdout + run.stderr


def reads(world):
    url = f'{ct.FRONT}/api/tables/all'
    # The tables must have rows worth reading.
    games = world.make_games(40)
    for game in games:
        world.send_answered(game)
    world.wait_entered(games)
    world.caught_up()
    print(f'reads: GET /api/tables/all through the front, wrk 100 connections, 10 s, 40 games in the table')
    print(f'  the servers reading the replica (--read-db db2): {wrk(url)}', flush=True)
    world.cluster('repoint', 'db1', 'db1')
    print(f'  the servers reading the primary (--read-db db1): {wrk(url)}', flush=True)
    world.cluster('repoint', 'db1', 'db2')


def replica_lag(world):
    """The replica's replay lag as the primary sees it, in ms (0 when idle)."""
    out = world.sql('db1', 'SELECT COALESCE(EXTRACT(EPOCH FROM replay_lag) * 1000, 0) FROM pg_stat_replication')
    return float(out) if out else float('nan')


def submit(world, rate, seconds):
    count = int(rate * seconds)
    games = world.make_games(count)
    took, lags, failed = [], [], []
    stop = threading.Event()

    def sample_lag():
        while not stop.wait(0.25):
            try:
                lags.append(replica_lag(world))
            except ct.Failed:
                pass

    def one(game, due):
        time.sleep(max(0.0, due - time.monotonic()))
        started = time.monotonic()
        status, _, _ = world.send(game)
        if status not in (201, 202):
            failed.append(status)
            return
        deadline = started + 60
        while time.monotonic() < deadline:
            state = world.state(game)
            if state and state.get('status') == 'entered':
                took.append((time.monotonic() - started) * 1000)
                return
            time.sleep(0.02)
        failed.append('not entered in 60 s')

    sampler = threading.Thread(target=sample_lag)
    sampler.start()
    start = time.monotonic() + 0.5
    with concurrent.futures.ThreadPoolExecutor(min(count, 400)) as pool:
        list(pool.map(lambda i: one(games[i], start + i / rate), range(count)))
    sent_for = time.monotonic() - start
    stop.set()
    sampler.join()
    print(f'submit: {count} games at {rate}/s through the front (done in {sent_for:.1f} s): sending to entered '
          f'p50 {percentile(took, 0.5):.0f} ms, p99 {percentile(took, 0.99):.0f} ms, max {max(took, default=0):.0f} ms'
          f'{", failed " + str(len(failed)) + " " + str(sorted(set(map(str, failed)))) if failed else ""}; '
          f'replica replay lag p50 {percentile(lags, 0.5):.0f} ms, max {max(lags, default=0):.0f} ms', flush=True)


def failover(world):
    stop = threading.Event()
    answers = []  # (start, seconds, status)
    lock = threading.Lock()

    def ask():
        while not stop.is_set():
            started = time.monotonic()
            status, _, _, took = ct.request('POST', f'{ct.FRONT}/api/challenges', timeout=30)
            with lock:
                answers.append((started, took, status))
            stop.wait(max(0.0, 0.02 - took))

    askers = [threading.Thread(target=ask) for _ in range(4)]
    for t in askers:
        t.start()
    time.sleep(2)
    log = os.path.join(world.dir, 'front', 'log')
    downs_before = open(log, errors='replace').read().count('writers/app1 is DOWN')
    killed = time.monotonic()
    world.cluster('kill', 'app1')
    marked = ct.poll(30, 'the front marking app1 down',
                     lambda: open(log, errors='replace').read().count('writers/app1 is DOWN') > downs_before and
                     time.monotonic(), every=0.01)
    time.sleep(2)
    stop.set()
    for t in askers:
        t.join()
    world.cluster('start', 'app1')
    around = [a for a in answers if killed - 1 <= a[0] <= marked + 1]
    bad = [a for a in answers if a[2] != 201]
    print(f'failover: app1 SIGKILLed under {len(answers) / (answers[-1][0] - answers[0][0]):.0f} challenges/s '
          f'through the front: marked down {(marked - killed) * 1000:.0f} ms after the kill; '
          f'slowest answer from 1 s before the kill to 1 s after the mark {max(a[1] for a in around) * 1000:.0f} ms '
          f'(of {len(around)}); answers not 201: {len(bad)} of {len(answers)}', flush=True)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    world = ct.World(os.path.abspath(argv[0]), os.path.abspath(argv[1]))
    what = argv[2]
    if what == 'reads':
        reads(world)
    elif what == 'submit' and len(argv) == 5:
        submit(world, float(argv[3]), float(argv[4]))
    elif what == 'failover':
        failover(world)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
