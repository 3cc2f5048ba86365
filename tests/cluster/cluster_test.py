#!/usr/bin/env python3
"""Real headless games played through the front of the world made by
cluster.sh, while its parts are cut off, killed, stopped and replaced.

  cluster_test.py DIR BUILD   the whole test, run in the client's namespace
                              (cluster_test.sh does it all)
  cluster_test.py fetch URL...  GET each URL, print [status, body] of each as
                              JSON (run in a server's namespace, to ask it
                              directly)

Each step says what it checked and how long it took; at the end every game
answered 201 or 202 is looked for in the database, in each server directly
and through the front: there exactly once, with the total `stakblok
--verify` gives it here, and nothing else there.
"""
import concurrent.futures
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
# Nothing written beside the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, '..', '..', 'bench', 'tools'))
import answer_games  # noqa: E402  (the bench's headless games: folder and keys)

CLUSTER = os.path.join(HERE, 'cluster.sh')
ADDRESS = {'front': '10.231.7.2', 'app1': '10.231.7.21', 'app2': '10.231.7.22'}
FRONT = f'http://{ADDRESS["front"]}:8080'
# How long a player's game waits for an answer before it keeps the game
# for later: no answer may take longer.
CLIENT_BUDGET = 90


def request(method, url, body=None, timeout=CLIENT_BUDGET):
    """(status or the error's name, parsed JSON or None, headers, seconds)."""
    headers = {'Content-Type': 'application/octet-stream'} if body is not None else {}
    req = urllib.request.Request(url, data=body, method=method, headers=headers)
    started = time.monotonic()
    try:
        with urllib.request.urlopen(req, timeout=timeout) as response:
            status, text, got = response.status, response.read(), response.headers
    except urllib.error.HTTPError as error:
        status, text, got = error.code, error.read(), error.headers
    except (OSError, ValueError) as error:
        return type(error).__name__, None, {}, time.monotonic() - started
    try:
        parsed = json.loads(text)
    except ValueError:
        parsed = None
    return status, parsed, got, time.monotonic() - started


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def poll(seconds, what, test, every=0.1):
    """Calls `test` until it returns something true, for at most `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        got = test()
        if got:
            return got
        if time.monotonic() > deadline:
            raise Failed(f'{what}: not within {seconds} s')
        time.sleep(every)


class Game:
    def __init__(self, n, token, recording, total):
        self.n, self.token, self.recording, self.total = n, token, recording, total
        self.name = f'Cluster {n}'
        self.id = None        # the game's number once answered 201 or 202
        self.answers = []     # every status it was answered


class World:
    def __init__(self, dir, build):
        self.dir, self.build = dir, build
        self.games = []
        self.lock = threading.Lock()
        self.last_refusal = None

    def cluster(self, *args):
        run = subprocess.run(['bash', CLUSTER, args[0], self.dir, *args[1:]], capture_output=True, text=True,
                             timeout=120)
        if run.returncode != 0:
            raise Failed(f'cluster.sh {" ".join(args)}: {run.stderr.strip()}')
        return run.stdout.strip()

    def sql(self, host, query):
        return self.cluster('sql', host, query)

    # The games: each from a challenge of the front, played headless to its
    # end here, its total as this build's --verify gives it.
    def make_games(self, count):
        root = tempfile.mkdtemp(prefix='games-', dir=self.dir)

        def one(n):
            status, challenge, _, _ = request('POST', FRONT + '/api/challenges', timeout=30)
            if status != 201:
                raise Failed(f'POST /api/challenges through the front answered {status}: {challenge}')
            folder = answer_games.game_folder(self.build, root)
            with open(os.path.join(folder, 'keys.txt'), 'w') as f:
                f.write(answer_games.game_keys(random.Random(n)))
            game = os.path.join(self.build, 'stakblok')
            subprocess.run([game, '--headless', '--keys', 'keys.txt', '--seed', challenge['seed'], '--record',
                            'game.sbr'], cwd=folder, capture_output=True, env=answer_games.GAME_ENV, timeout=60,
                           check=True)
            verdict = subprocess.run([game, '--verify', 'game.sbr', '--verdict-fields'], cwd=folder,
                                     capture_output=True, text=True, env=answer_games.GAME_ENV, timeout=60)
            found = re.search(r'verdict=verified\t.*\ttotal=(\d+)', verdict.stdout)
            check(found, f'game {n} is not verified here: {verdict.stdout.strip()}')
            with open(os.path.join(folder, 'game.sbr'), 'rb') as f:
                return Game(n, challenge['token'], f.read(), int(found.group(1)))

        first = len(self.games)
        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            made = list(pool.map(one, range(first, first + count)))
        shutil.rmtree(root)
        self.games.extend(made)
        return made

    def send(self, game):
        """One sending through the front: (status, headers, seconds)."""
        query = urllib.parse.urlencode({'token': game.token, 'name': game.name})
        status, body, headers, took = request('POST', f'{FRONT}/api/games?{query}', game.recording)
        with self.lock:
            game.answers.append(status)
            if status == 503 and isinstance(body, dict):
                self.last_refusal = body.get('error')
            if status in (201, 202):
                got = body.get('game') if isinstance(body, dict) else None
                check(isinstance(got, int), f'{game.name}: answered {status} without its number: {body}')
                check(game.id in (None, got), f'{game.name}: answered as game {got}, before as {game.id}')
                game.id = got
        return status, headers, took

    def send_answered(self, game, seconds=30):
        """Sent, and again after the server's trouble (as the game's outbox
        does), until answered 201 or 202."""
        deadline = time.monotonic() + seconds
        while True:
            status, headers, _ = self.send(game)
            if status in (201, 202):
                return status
            check(not isinstance(status, int) or status >= 500, f'{game.name}: answered {status}')
            check(time.monotonic() < deadline, f'{game.name}: still answered {status} after {seconds} s')
            # Retry-After is minded up to a second: the test has no minutes.
            try:
                wait = float(headers.get('Retry-After', '1'))
            except ValueError:
                wait = 1
            time.sleep(min(wait, 1.0))

    def state(self, game, base=FRONT):
        status, body, _, _ = request('GET', f'{base}/api/games/{game.id}', timeout=10)
        return body if status == 200 and isinstance(body, dict) else None

    def wait_entered(self, games, seconds=30):
        for game in games:
            check(game.id is not None, f'{game.name} was never answered')
            entered = poll(seconds, f'{game.name} (game {game.id}) entered',
                           lambda: (s := self.state(game)) and s.get('status') == 'entered' and s)
            check(entered.get('total') == game.total,
                  f'{game.name}: entered with {entered.get("total")}, its verification here gives {game.total}')

    def table(self):
        return request('GET', f'{FRONT}/api/tables/all?limit=100', timeout=CLIENT_BUDGET)

    def in_table(self, games):
        status, body, _, _ = self.table()
        if status != 200:
            return False
        ids = {e.get('game') for e in body.get('entries', [])}
        return all(g.id in ids for g in games)

    def caught_up(self, primary='db1', replica='db2', seconds=30):
        """Waits until the replica has replayed all the primary has written
        so far; the seconds it took."""
        started = time.monotonic()
        lsn = self.sql(primary, 'SELECT pg_current_wal_lsn()')
        poll(seconds, f'the replica replaying {lsn}',
             lambda: self.sql(replica, f"SELECT pg_last_wal_replay_lsn() >= '{lsn}'::pg_lsn") == 't', every=0.2)
        return time.monotonic() - started

    def log_lines(self, host):
        with open(os.path.join(self.dir, host, 'log'), errors='replace') as f:
            return f.read().splitlines()


# The steps, in order: each leaves the world whole for the next.

def step_deploy_doc(world):
    # The front's configuration shown in docs/deploy.md is the one tested.
    with open(os.path.join(HERE, '..', '..', 'docs', 'deploy.md')) as f:
        doc = f.read()
    start = doc.index('(its step `deploy.md`)')
    block = doc[doc.index('\n\n', start) + 2:doc.index('\nWhy each part:', start)]
    shown = [line[4:].rstrip() for line in block.splitlines() if line.strip()]
    with open(os.path.join(world.dir, 'front', 'haproxy.cfg')) as f:
        used = [line.rstrip() for line in f if line.strip() and not line.lstrip().startswith('#')]
    check(shown == used, 'docs/deploy.md shows another front configuration than tests/cluster/haproxy.cfg.in: '
          f'first difference {next(((a, b) for a, b in zip(shown, used) if a != b), (len(shown), len(used)))}')
    return f'its front configuration is the test\'s ({len(used)} lines)'


def step_warm_up(world):
    games = world.make_games(6)
    for game in games:
        check(world.send(game)[0] in (201, 202), f'{game.name}: answered {game.answers[-1]}')
    world.wait_entered(games)
    poll(30, 'the games in the tables through the front', lambda: world.in_table(games), every=0.25)
    # Started before the replica had the schema, each server said where it
    # read the tables from.
    said = sorted({line[len('stakblok-server: '):].split(' (')[0] for host in ('app1', 'app2')
                   for line in world.log_lines(host) if line.startswith('stakblok-server: tables read from')})
    return f'{len(games)} games entered and in the tables through the front; the servers: {"; ".join(said)}'


def tables_answered(world, games, what):
    """The tables through the front, asked a few times while a fault lasts:
    answered at once, from the primary (these games in them) or from the
    replica's last state, said to be so. How they were answered."""
    slowest, how = 0, set()
    for _ in range(4):
        status, body, headers, took = world.table()
        slowest = max(slowest, took)
        check(status == 200, f'the tables with {what}: answered {status} in {took:.1f} s: {json.dumps(body)[:200]}')
        check(took < 15, f'the tables with {what} took {took:.1f} s')
        ids = {e.get('game') for e in body.get('entries', [])}
        if all(g.id in ids for g in games):
            how.add('up to date')
        else:
            marked = {k: v for k, v in body.items() if k not in ('entries', 'structure')}
            marked.update({k: v for k, v in headers.items() if k.lower() in ('age', 'warning')})
            check(marked, f'the tables with {what} lack the new games and do not say they are old: '
                          f'{json.dumps(body)[:300]}')
            how.add(f'old, marked {json.dumps(marked)[:120]}')
        time.sleep(0.3)
    return f'{", ".join(sorted(how))} (slowest {slowest:.2f} s)'


def replica_cut(world, peer, what):
    games = world.make_games(3)
    world.cluster('cut', 'db2', *([peer] if peer else []))
    try:
        for game in games:
            status = world.send(game)[0]
            check(status in (201, 202), f'{game.name} with {what}: answered {status}')
        world.wait_entered(games)
        said = f'tables {tables_answered(world, games, what)}'
    finally:
        world.cluster('heal', 'db2')
    lag = world.caught_up()
    poll(30, f'the games entered with {what} in the tables after', lambda: world.in_table(games), every=0.25)
    return f'{said}; caught up {lag:.1f} s after the heal'


def step_replica_lagging(world):
    # The servers still read the replica, which hears nothing new.
    return replica_cut(world, 'db1', 'the replica cut off from the primary')


def step_replica_cut(world):
    return replica_cut(world, None, 'the replica cut off from all')


def step_worker_cut(world):
    game, = world.make_games(1)
    holds = {w: os.path.join(world.dir, w, 'hold') for w in ('w1', 'w2')}
    holding = {w: os.path.join(world.dir, w, 'holding') for w in ('w1', 'w2')}
    for w in holds:
        open(holds[w], 'w').close()
    victim = None
    try:
        check(world.send(game)[0] == 202, f'{game.name}: answered {game.answers[-1]}, not queued')
        victim = poll(20, 'a worker claiming the game', lambda: next((w for w in holding if os.path.exists(holding[w])),
                                                                      None))
        other = 'w2' if victim == 'w1' else 'w1'
        log_before = len(world.log_lines(victim))
        world.cluster('cut', victim, 'db1')
        cut_at = time.monotonic()
        os.remove(holds[other])
        # The primary drops the cut-off worker's connection, and its claim
        # with it; the other worker takes the game.
        world.wait_entered([game], seconds=40)
        taken_over = time.monotonic() - cut_at
        # The cut-off worker's verification ends while it is still cut off:
        # its verdict cannot be written, and the game stays as it is.
        os.remove(holds[victim])
        poll(30, f'{victim} finding its claim gone',
             lambda: any(f"game {game.id}'s verdict" in line for line in world.log_lines(victim)[log_before:]),
             every=0.2)
    finally:
        for w in holds:
            if os.path.exists(holds[w]):
                os.remove(holds[w])
        if victim:
            world.cluster('heal', victim)
    rows = world.sql('db1', f"SELECT status, total FROM games WHERE token = '{game.token}'").splitlines()
    check(rows == [f'entered|{game.total}'], f'the game\'s rows after the cut-off worker came back: {rows}')
    # The cut-off worker lives on, and the queue goes on as before.
    more = world.make_games(4)
    for g in more:
        check(world.send(g)[0] == 202, f'{g.name}: answered {g.answers[-1]}')
    world.wait_entered(more)
    check(world.state(game).get('status') == 'entered', f'{game.name} is no longer entered')
    pid = open(os.path.join(world.dir, 'pids', f'{victim}.pid')).read().strip()
    check(os.path.exists(f'/proc/{pid}'), f'{victim} ended after its cut')
    return f'{victim} cut off in its claim; {other} entered the game {taken_over:.1f} s after the cut; ' \
           f'once, with its total, after {victim} came back'


def step_server_killed(world):
    games = world.make_games(24)
    statuses = {}
    slowest = [0.0]

    def send(game):
        status, _, took = world.send(game)
        with world.lock:
            statuses[status] = statuses.get(status, 0) + 1
            slowest[0] = max(slowest[0], took)

    # 12 a second, app1 killed after the eighth.
    with concurrent.futures.ThreadPoolExecutor(24) as pool:
        started = time.monotonic()
        for i, game in enumerate(games):
            time.sleep(max(0.0, started + i / 12 - time.monotonic()))
            if i == 8:
                world.cluster('kill', 'app1')
                front_lines = len(world.log_lines('front'))
            pool.submit(send, game)
    told = ', '.join(f'{k}: {v}' for k, v in sorted(statuses.items(), key=str))
    # Where the front sent the games after the kill, and how many it sent
    # again (its log's last count of the five, "+N" when redispatched).
    after = [line.split() for line in world.log_lines('front')[front_lines:] if '"POST /api/games?' in line]
    servers = sorted({fields[3] for fields in after if len(fields) > 10})
    retried = sum(1 for fields in after if len(fields) > 10 and fields[10].split('/')[-1].lstrip('+') != '0')
    # Any game the front could not place is sent again, as the game does.
    resent = [g for g in games if g.answers[-1] not in (201, 202)]
    for game in resent:
        world.send_answered(game)
    check(slowest[0] < CLIENT_BUDGET, f'an answer took {slowest[0]:.1f} s')
    check(servers == ['writers/app2'], f'after the kill the front answered games from {servers}')
    world.wait_entered(games)
    world.cluster('start', 'app1')
    check(not resent, f'{len(resent)} games not answered 201/202 at first ({told}); all answered when sent again')
    return f'{len(games)} games at 12/s, app1 SIGKILLed after 8: answers {told}, slowest {slowest[0]:.2f} s; ' \
           f'after the kill the front sent them to {", ".join(servers)}, {retried} sent again; all entered'


def reads_go_on(world, game, what, seconds):
    """A game answered before, and its recording, read through the front
    (from the replica) while the primary is away."""
    status, body, _, took = request('GET', f'{FRONT}/api/games/{game.id}', timeout=CLIENT_BUDGET)
    check(status == 200 and body.get('status') == 'entered' and body.get('total') == game.total,
          f'{game.name} with {what}: answered {status} {body}')
    check(took < seconds, f'{game.name} with {what}: answered in {took:.1f} s')
    req = urllib.request.Request(f'{FRONT}/api/games/{game.id}/recording')
    try:
        with urllib.request.urlopen(req, timeout=CLIENT_BUDGET) as response:
            check(response.read() == game.recording, f'{game.name}\'s recording with {what} is another')
    except urllib.error.HTTPError as error:
        raise Failed(f'{game.name}\'s recording with {what}: answered {error.code}')


def refused_for_now(world, games, fault, most_seconds):
    """Sends each game while `fault` lasts: each must be answered 503 with
    Retry-After within `most_seconds`. The slowest answer's time."""
    slowest = 0
    for game in games:
        status, headers, took = world.send(game)
        slowest = max(slowest, took)
        check(status == 503, f'{game.name} with {fault}: answered {status} in {took:.1f} s')
        check('Retry-After' in headers, f'{game.name}: 503 without Retry-After')
        check(took < most_seconds, f'{game.name}: its 503 took {took:.1f} s')
    return slowest


def step_primary_stopped(world):
    games = world.make_games(3)
    before = [g for g in world.games if g.id is not None]
    world.cluster('stop', 'db1')
    try:
        slowest = refused_for_now(world, games, 'the primary stopped', 10)
        status, _, _, took = world.table()
        check(status == 200, f'the tables with the primary stopped: answered {status} in {took:.1f} s')
        said = world.last_refusal
        reads_go_on(world, before[-1], 'the primary stopped', 5)
    finally:
        world.cluster('start', 'db1')
    for game in games:
        world.send_answered(game, seconds=40)
    world.wait_entered(before + games)
    return f'{len(games)} games answered 503 with Retry-After (slowest {slowest:.2f} s, "{said}"), tables, a game and ' \
           f'its recording read on; with the primary back, they and the {len(before)} answered before are entered'


def step_primary_cut(world):
    # Worse than stopped: the primary's machine silent, its connections
    # neither answered nor closed.
    games = world.make_games(2)
    world.cluster('cut', 'db1')
    try:
        slowest = refused_for_now(world, games, 'the primary cut off', 15)
        said = world.last_refusal
        status, _, _, took = world.table()
        check(status == 200, f'the tables with the primary cut off: answered {status} in {took:.1f} s')
        reads_go_on(world, world.games[0], 'the primary cut off', 15)
    finally:
        world.cluster('heal', 'db1')
    for game in games:
        world.send_answered(game, seconds=40)
    world.wait_entered(games)
    return f'{len(games)} games answered 503 with Retry-After (slowest {slowest:.2f} s, "{said}"), tables, a game and ' \
           'its recording read on; entered once it was back'


def step_promote(world):
    lag = world.caught_up()
    world.cluster('stop', 'db1')
    world.cluster('promote')
    world.cluster('repoint', 'db2')
    games = world.make_games(6)
    for game in games:
        world.send_answered(game)
    world.wait_entered(games)
    # The old primary comes back as the new one's replica, and the servers
    # read from it again, restarted one at a time behind the front.
    world.cluster('rejoin', 'db1')
    world.cluster('repoint', 'db2', 'db1')
    more = world.make_games(3)
    for game in more:
        world.send_answered(game)
    world.wait_entered(more)
    behind = world.caught_up('db2', 'db1')
    poll(30, 'the games in the tables read from the new replica', lambda: world.in_table(games + more), every=0.25)
    return f'replica caught up ({lag:.1f} s), db1 stopped, db2 promoted, servers and workers on db2: ' \
           f'{len(games)} more games entered; db1 made db2\'s replica, read by the servers, ' \
           f'{len(more)} more entered and in its tables ({behind:.1f} s behind)'


def step_history(world):
    answered = [g for g in world.games if g.id is not None]
    unanswered = [g for g in world.games if g.id is None]
    check(not unanswered, f'games never answered: {[g.name for g in unanswered]}')
    world.wait_entered(answered)
    rows = world.sql('db2', 'SELECT token, id, status, total FROM games ORDER BY id').splitlines()
    by_token = {}
    for row in rows:
        token, id, status, total = row.split('|')
        by_token.setdefault(token, []).append((int(id), status, int(total)))
    for game in answered:
        check(by_token.get(game.token) == [(game.id, 'entered', game.total)],
              f'{game.name}: its rows are {by_token.get(game.token)}, not game {game.id} entered with {game.total}')
    strays = set(by_token) - {g.token for g in answered}
    check(not strays, f'{len(strays)} games in the database that were never answered')
    check(len(answered) <= 100, 'more games than a table shows')
    expected = {g.id: g.total for g in answered}
    for where in ('front', 'app1', 'app2'):
        base = f'http://{ADDRESS[where]}:8080'
        urls = [f'{base}/api/games/{g.id}' for g in answered] + [f'{base}/api/tables/all?limit=100']
        if where == 'front':
            got = [list(request('GET', url, timeout=30)[:2]) for url in urls]
        else:
            # Asked from the server's own namespace: the client reaches the
            # front alone.
            got = json.loads(world.cluster('in', where, 'python3', os.path.abspath(__file__), 'fetch', *urls))
        for game, (status, body) in zip(answered, got):
            check(status == 200 and body.get('status') == 'entered' and body.get('total') == game.total,
                  f'{where}: {game.name} (game {game.id}) answered {status} {body}')
        status, body = got[-1]
        check(status == 200, f'{where}: the tables answered {status}')
        ids = [e.get('game') for e in body.get('entries', [])]
        check(len(ids) == len(set(ids)), f'{where}: a game twice in the tables')
        check({e.get('game'): e.get('total') for e in body['entries']} == expected,
              f'{where}: the tables are not the games answered')
    return f'{len(answered)} games answered, each entered once with its total: in the database, ' \
           'in app1 and app2 directly and through the front; nothing else'


def fetch(urls):
    out = []
    for url in urls:
        status, body, _, _ = request('GET', url, timeout=30)
        out.append([status, body])
    print(json.dumps(out))


def main(argv):
    if argv[:1] == ['fetch']:
        fetch(argv[1:])
        return 0
    if len(argv) != 2:
        print(__doc__.split('\n\n')[1], file=sys.stderr)
        return 2
    world = World(os.path.abspath(argv[0]), os.path.abspath(argv[1]))
    steps = [('deploy.md', step_deploy_doc), ('warm up', step_warm_up), ('replica lagging', step_replica_lagging),
             ('replica cut off', step_replica_cut), ('worker cut off', step_worker_cut),
             ('server killed', step_server_killed), ('primary stopped', step_primary_stopped),
             ('primary cut off', step_primary_cut),
             ('replica promoted', step_promote), ('whole history', step_history)]
    started = time.monotonic()
    passed = 0
    for name, step in steps:
        step_started = time.monotonic()
        try:
            said = step(world)
            passed += 1
            print(f'cluster_test: ok     {name} ({time.monotonic() - step_started:.1f} s): {said}', flush=True)
        except Exception as error:  # noqa: BLE001 (any failure of a step is its failure; the next runs)
            print(f'cluster_test: FAILED {name} ({time.monotonic() - step_started:.1f} s): '
                  f'{error if isinstance(error, Failed) else repr(error)}', flush=True)
    print(f'cluster_test: {passed} of {len(steps)} steps passed in {time.monotonic() - started:.1f} s, '
          f'{sum(g.id is not None for g in world.games)} of {len(world.games)} games answered')
    return 0 if passed == len(steps) else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
