#!/usr/bin/env bash
# Recordings: a 10-minute game at Normal, recorded headless with --record,
# must verify at least 1,000 times faster than it was played and take at most
# 20 KB.
#
#   bench/replay.sh [BUILD_DIR]     (default: ./build)
#
# Every piece is the single square (command line 1), moved to the next
# column of the well in turn and dropped, one every 2 seconds, so that rows
# fill and clear and the game goes on for the whole 10 minutes: 300 pieces
# and about 2.7 keys a second, a player's pace. PIECE_SECONDS=0.5 types four
# times as fast.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib/game_folder.bash"
game_folder replay "${1:-}"

python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
seconds = float(os.environ.get('PIECE_SECONDS', '2'))
keys = ['wait 1 Enter wait 1 Enter wait 1 Enter Enter Enter wait 1']
for piece in range(int(600 / seconds)):
    column = piece % 18 + 2
    keys.append(' '.join(['Left'] * (10 - column) + ['Right'] * (column - 10) + ['Down', f'wait {seconds}']))
open(work + '/keys.txt', 'w').write('\n'.join(keys) + '\n')
PY

cd "$work"
"$game" --headless --keys keys.txt --record game.sbr --screenshot recorded.png 1 >/dev/null
seconds=$(python3 -c "
import re
total = 0.0
for w in re.findall(r'wait ([0-9.]+)', open('keys.txt').read()): total += float(w)
print(total)")
start=$(date +%s.%N)
line=$("$game" --verify game.sbr | tail -1)
end=$(date +%s.%N)
size=$(stat -c %s game.sbr)
python3 - "$seconds" "$start" "$end" "$size" "$line" <<'PY'
import sys
played, start, end, size, line = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
took = end - start
factor = played / took
print(f'replay: {line}')
print(f'replay: a game of {played / 60:.1f} minutes verified in {took:.3f} s: {factor:.0f} times faster than played (at least 1000)')
print(f'replay: its recording takes {size} bytes ({size / 1024:.1f} KB, at most 20 KB)')
ok = line.endswith(': verified') and factor >= 1000 and size <= 20 * 1024
sys.exit(0 if ok else 1)
PY
