#!/usr/bin/env bash
# The recording that takes --verify the longest of all it still accepts:
# a genuine game, recorded headless from the random state SEED (as a
# server's challenge gives it), whose description is paged through, each
# page drawn anew, at the most keys a second a recording may hold (a key
# every KEY_SECONDS, 0.0165 by default: 64 keys take more than 19 ticks)
# for as long as one game's block may be; then the game is left to fall to
# its end and a name goes into the table.
#
#   bench/tools/slowest_recording.sh SEED OUT [BUILD_DIR]    (default: ./build)
#
# SEED is 1 to 16 hex digits; OUT the recording made. KEYS sets how many
# page turns (330000 by default, just under 1 MiB). Says the file's size,
# its recorded length, and the CPU time --verify takes on it (VERIFY=0: not
# played back).
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: bench/tools/slowest_recording.sh SEED OUT [BUILD_DIR]" >&2
  exit 2
fi
seed=$1
out=$(realpath -m "$2")
source "$(dirname "${BASH_SOURCE[0]}")/../lib/game_folder.bash"
game_folder slowest "${3:-}"

python3 - "$work/keys.txt" <<'PY'
import os, sys
turns = int(os.environ.get('KEYS', '330000'))
pause = os.environ.get('KEY_SECONDS', '0.0165')
lines = ['wait 1 Enter wait 1 Enter wait 1 Enter Enter Enter wait 1 F1 wait 0.1']
lines += [('Down' if k % 2 == 0 else 'Up') + ' wait ' + pause for k in range(turns)]
# The pieces then pile up where they appear until the game is over.
lines.append('Esc wait 400 Enter wait 0.5 Enter wait 0.5 "Q" Enter wait 1')
open(sys.argv[1], 'w').write('\n'.join(lines) + '\n')
PY

cd "$work"
start=$(date +%s.%N)
"$game" --headless --keys keys.txt --seed "$seed" --record slowest.sbr >/dev/null
end=$(date +%s.%N)
cp slowest.sbr "$out"
python3 - "$out" "$start" "$end" <<'PY'
import sys
path, start, end = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
size = len(open(path, 'rb').read())
print(f'slowest: {path}: {size} bytes ({size / 1048576:.3f} MiB), recorded in {end - start:.1f} s')
PY
if [[ ${VERIFY:-1} != 0 ]]; then
  /usr/bin/time -f 'slowest: --verify took %U s user, %S s system, %e s in all' "$game" --verify slowest.sbr
fi
