#!/usr/bin/env python3
"""The games of bench/answer_time.sh: made, sent as background load, and
timed from their end to the answer the console prints.

  answer_games.py make SERVER BUILD DIR COUNT JOBS
      COUNT real games, each from a challenge of SERVER (its token kept
      beside the recording), played headless to their end: the well full,
      the final score, back to the menu.
  answer_games.py load SERVER DIR FIRST RATE SECONDS
      The games of DIR from number FIRST on, sent RATE a second for at most
      SECONDS (or until they run out, or SIGTERM), each under an address of
      its own (X-Forwarded-For, the server trusting 127.0.0.1 as a front),
      as many players' games are. Ends with one line of what it sent.
  answer_games.py console SERVER BUILD COUNT
      COUNT headless games played with --server: from the last key, which
      ends the game, to the answer line on the console.
  answer_games.py submit SERVER BUILD DIR FIRST COUNT
      COUNT games of DIR written as outbox files and sent with --submit:
      from the command's start to its answer line.

The timed commands print one line: "N MEDIAN_MS P99_MS MAX_MS ANSWERS",
ANSWERS counting each kind of answer line; standard error has every
game's figure, in the order played.
"""
import concurrent.futures
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

DATA_FILES = ('STAKBLOK.SHP', 'STAKBLOK.FNT', 'STAKBLOK.DSC')
# Any program run here is given up after this long: a run that hangs ends
# the bench instead of holding it.
RUN_SECONDS = 60
ANSWER_PATTERN = re.compile(r'(entered the world tables|queued for the world tables|refused the game|could not be sent)')


# No run here writes into a real player's folder: the game keeps its files
# beside the data files of its own folder.
GAME_ENV = {k: v for k, v in os.environ.items() if k != 'XDG_DATA_HOME'}
GAME_ENV['HOME'] = '/dev/null/home'


def fail(message):
    print(f'answer_games: {message}', file=sys.stderr)
    sys.exit(1)


def post(url, body=b'', headers=None, timeout=30):
    """(status, parsed JSON body or None)."""
    request = urllib.request.Request(url, data=body, method='POST', headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            status, text = response.status, response.read()
    except urllib.error.HTTPError as error:
        status, text = error.code, error.read()
    try:
        return status, json.loads(text)
    except ValueError:
        return status, None


def game_folder(build, root):
    """A folder with the data files and a score file whose tables are full
    of totals no game reaches, past its first start: the game goes straight
    to the welcome screen and asks for no name at its end."""
    folder = tempfile.mkdtemp(prefix='game-', dir=root)
    for name in DATA_FILES:
        shutil.copy(os.path.join(build, name), folder)
    record = lambda name, score: name.ljust(24).encode() + struct.pack('<i', score)
    with open(os.path.join(folder, 'STAKBLOK.HSC'), 'wb') as f:
        f.write(b''.join(record('Best', 1000000000) for _ in range(70)) + record('StakBlok HighScore', 3))
    return folder


def game_keys(rng, last_key_before=''):
    """A game at Fastest from the welcome screen: each piece turned and
    moved at random at a player's pace, then dropped, until well after the
    well is full; then the game over, the final score, and Space back to the
    menu. `last_key_before` goes just before that Space."""
    lines = ['Space 1 Enter Down Down Down Enter Enter wait 0.5']
    for _ in range(60):
        moves = ['Up'] * rng.randrange(4) + [rng.choice(['Left', 'Right'])] * rng.randrange(6)
        lines.append(' wait 0.15 '.join(moves + ['Down']) + ' wait 0.3')
    lines.append('wait 5 Enter wait 2')
    lines.append(f'{last_key_before} Space'.strip())
    return '\n'.join(lines) + '\n'


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def summary(times, answers):
    kinds = {}
    for line in answers:
        found = ANSWER_PATTERN.search(line)
        kind = found.group(1).split()[0] if found else 'none'
        kinds[kind] = kinds.get(kind, 0) + 1
    told = ','.join(f'{k}={v}' for k, v in sorted(kinds.items()))
    if not times:
        return f'0 - - - {told}'
    ms = [t * 1000 for t in times]
    # Each figure too, for a look at the slow ones (standard error: the
    # summary line alone goes to the caller).
    print('  ms: ' + ' '.join(f'{t:.0f}' for t in ms), file=sys.stderr)
    return f'{len(ms)} {percentile(ms, 0.5):.1f} {percentile(ms, 0.99):.1f} {max(ms):.1f} {told}'


def make(server, build, out, count, jobs):
    os.makedirs(out, exist_ok=True)
    root = tempfile.mkdtemp(prefix='make-', dir=out)

    def one(n):
        status, challenge = post(server + '/api/challenges')
        if status != 201 or not isinstance(challenge, dict) or not all(
                isinstance(challenge.get(key), str) for key in ('token', 'seed', 'expires')):
            raise RuntimeError(f'POST /api/challenges answered {status}: {challenge}')
        folder = game_folder(build, root)
        with open(os.path.join(folder, 'keys.txt'), 'w') as f:
            f.write(game_keys(random.Random(n)))
        run = subprocess.run([os.path.join(build, 'stakblok'), '--headless', '--keys', 'keys.txt', '--seed',
                              challenge['seed'], '--record', 'game.sbr'], cwd=folder, capture_output=True,
                             env=GAME_ENV, timeout=RUN_SECONDS)
        if run.returncode != 0:
            raise RuntimeError(f'a headless game ended with {run.returncode}: {run.stderr.decode(errors="replace")}')
        shutil.move(os.path.join(folder, 'game.sbr'), os.path.join(out, f'{n}.sbr'))
        with open(os.path.join(out, f'{n}.token'), 'w') as f:
            f.write(f'{challenge["token"]} {challenge["expires"]}\n')
        shutil.rmtree(folder)

    pool = concurrent.futures.ThreadPoolExecutor(jobs)
    try:
        for made in concurrent.futures.as_completed([pool.submit(one, n) for n in range(count)]):
            made.result()
    finally:
        # At the first failure, the games not begun are not made.
        pool.shutdown(cancel_futures=True)
        shutil.rmtree(root, ignore_errors=True)


def stored_game(folder, n):
    with open(os.path.join(folder, f'{n}.token')) as f:
        token, expires = f.read().split()
    with open(os.path.join(folder, f'{n}.sbr'), 'rb') as f:
        return token, expires, f.read()


def load(server, folder, first, rate, seconds):
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    signal.signal(signal.SIGINT, lambda *_: stopping.set())
    lock = threading.Lock()
    statuses, times = {}, []

    def send(n):
        try:
            token, _, recording = stored_game(folder, n)
            started = time.monotonic()
            status, _ = post(f'{server}/api/games?token={token}&name=Load%20{n}', recording,
                             {'Content-Type': 'application/octet-stream',
                              'X-Forwarded-For': f'10.{n >> 16 & 255}.{n >> 8 & 255}.{n & 255}'})
            took = time.monotonic() - started
        except (OSError, ValueError) as error:
            status, took = type(error).__name__, None
        with lock:
            statuses[status] = statuses.get(status, 0) + 1
            if took is not None:
                times.append(took)

    start = time.monotonic()
    n = first
    # Enough senders that a slow answer never holds the next game back.
    with concurrent.futures.ThreadPoolExecutor(64) as pool:
        while not stopping.is_set():
            due = start + (n - first) / rate
            if due - start >= seconds or not os.path.exists(os.path.join(folder, f'{n}.token')):
                break
            if stopping.wait(max(0.0, due - time.monotonic())):
                break
            pool.submit(send, n)
            n += 1
    sent = n - first
    told = ','.join(f'{k}={v}' for k, v in sorted(statuses.items(), key=str))
    ms = [t * 1000 for t in times]
    spread = f'p50 {percentile(ms, 0.5):.1f} ms, p99 {percentile(ms, 0.99):.1f} ms' if ms else 'none answered'
    print(f'load: {sent} games sent in {time.monotonic() - start:.1f} s ({sent / max(time.monotonic() - start, 1e-9):.1f}/s), '
          f'answers {told}; answered in {spread}', flush=True)


def timed_run(args, cwd, is_answer):
    """Runs the program with `args` in `cwd`, its standard error and output
    read line by line as they come; the time of the first line that
    `is_answer`, and that line."""
    run = subprocess.Popen(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                           env=GAME_ENV)
    answered, line = None, ''
    timer = threading.Timer(RUN_SECONDS, run.kill)
    timer.start()
    try:
        for raw in run.stdout:
            text = raw.decode(errors='replace').rstrip('\n')
            if answered is None and is_answer(text):
                answered, line = time.monotonic(), text
    finally:
        timer.cancel()
        run.wait()
    return answered, line, run.returncode


def console(server, build, count):
    root = tempfile.mkdtemp(prefix='stakblok-console-')
    times, answers = [], []
    try:
        for n in range(count):
            folder = game_folder(build, root)
            # The last key's moment: the game writes its screen into this
            # FIFO just before it types that key, and the reader is told the
            # instant the game closes it.
            fifo = os.path.join(folder, 'end.fifo')
            os.mkfifo(fifo)
            ended = []

            def read_end():
                with open(fifo, 'rb') as f:
                    f.read()
                ended.append(time.monotonic())

            reader = threading.Thread(target=read_end, daemon=True)
            reader.start()
            with open(os.path.join(folder, 'keys.txt'), 'w') as f:
                f.write(game_keys(random.Random(1000000 + n), f'shot {fifo}'))
            answered, line, status = timed_run(
                [os.path.join(build, 'stakblok'), '--headless', '--keys', 'keys.txt', '--server', server, '--name',
                 f'Console {n}'], folder, lambda text: text.startswith('stakblok: ') and ANSWER_PATTERN.search(text))
            if reader.is_alive():
                # The game never reached its last key: the reader is let go.
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                reader.join()
                fail(f'game {n} did not reach its end (status {status}): {line}')
            answers.append(line)
            if answered is not None:
                times.append(answered - ended[0])
            shutil.rmtree(folder)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(summary(times, answers))


def submit(server, build, folder, first, count):
    root = tempfile.mkdtemp(prefix='stakblok-submit-')
    times, answers = [], []
    try:
        for n in range(first, first + count):
            token, expires, recording = stored_game(folder, n)
            work = game_folder(build, root)
            # The outbox file as the game writes it for a game its server
            # has not answered.
            with open(os.path.join(work, 'game.sbo'), 'wb') as f:
                f.write(f'stakblok outbox 1\nserver {server}\ntoken {token}\nexpires {expires}\nname Submit {n}\n\n'
                        .encode() + recording)
            started = time.monotonic()
            answered, line, status = timed_run(
                [os.path.join(build, 'stakblok'), '--server', server, '--submit', 'game.sbo'], work,
                lambda text: text.startswith('game.sbo: '))
            answers.append(line)
            if answered is None:
                fail(f'--submit printed no answer (status {status})')
            times.append(answered - started)
            shutil.rmtree(work)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(summary(times, answers))


def main(argv):
    usage = __doc__.split('\n\n')[1]
    if len(argv) >= 3 and argv[0] in ('make', 'console', 'submit'):
        argv[2] = os.path.abspath(argv[2])  # the games run in folders of their own
    if len(argv) >= 4 and argv[0] in ('make', 'submit'):
        argv[3] = os.path.abspath(argv[3])
    try:
        if argv[:1] == ['make'] and len(argv) == 6:
            make(argv[1], argv[2], argv[3], int(argv[4]), int(argv[5]))
        elif argv[:1] == ['load'] and len(argv) == 6:
            load(argv[1], argv[2], int(argv[3]), float(argv[4]), float(argv[5]))
        elif argv[:1] == ['console'] and len(argv) == 4:
            console(argv[1], argv[2], int(argv[3]))
        elif argv[:1] == ['submit'] and len(argv) == 6:
            submit(argv[1], argv[2], argv[3], int(argv[4]), int(argv[5]))
        else:
            print(usage, file=sys.stderr)
            return 2
    except (RuntimeError, subprocess.TimeoutExpired) as error:
        fail(str(error))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
