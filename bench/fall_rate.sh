#!/usr/bin/env bash
# How fast pieces fall, headless, in virtual time: Fastest must take one
# clock tick per step (18.2 rows a second, within 5%), the other speeds their
# step delay rounded up to whole ticks (within one tick of it).
#
#   bench/fall_rate.sh [BUILD_DIR]     (default: ./build)
#
# Every piece is the single square (command line 1), so the pieces fall in
# column 10 from row 3 and pile up: piece k (from 0) makes 18 - k falls and
# one landing step, 19 - k steps in all, until 19 squares fill rows 3 to 21.
# Two screenshots a known virtual time apart show how many squares have
# settled and where the falling one is; their difference in steps over the
# time between them is the rate.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib/game_folder.bash"
game_folder fall_rate "${1:-}"

# Steps made so far, read from a screenshot (8-bit indexed PNG).
steps_in() {
  python3 - "$1" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
pos, idat, width, height = 8, b'', 0, 0
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b'IHDR':
        width, height, depth, colour = struct.unpack('>IIBB', body[:10])
        assert depth == 8 and colour == 3, 'not an 8-bit indexed PNG'
    elif kind == b'IDAT':
        idat += body
    pos += 12 + length
raw, rows, prev = zlib.decompress(idat), [], bytearray(width)
for y in range(height):
    kind, line = raw[y * (width + 1)], bytearray(raw[y * (width + 1) + 1:(y + 1) * (width + 1)])
    for x in range(width):
        a = line[x - 1] if x else 0
        b, c = prev[x], (prev[x - 1] if x else 0)
        if kind == 1: line[x] = (line[x] + a) & 255
        elif kind == 2: line[x] = (line[x] + b) & 255
        elif kind == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
cell = lambda x, y: rows[8 * y + 7][8 * x + 25]    # inside of grid cell (x, y)
settled = sum(1 for y in range(1, 22) if cell(10, y) == 6)
falling = [y for y in range(1, 22) if cell(10, y) == 2]
assert len(falling) == 1, 'no falling square in column 10'
print(sum(19 - k for k in range(settled)) + falling[0] - 3)
PY
}

# rate SPEED_KEYS FIRST_SHOT SPAN: steps between shots at FIRST_SHOT and
# FIRST_SHOT + SPAN seconds of virtual time.
measure() {
  local keys=$1 first=$2 span=$3
  printf '%s\n' "Space 1 Enter $keys Enter wait $first shot $work/a.png wait $span shot $work/b.png" >"$work/keys.txt"
  (cd "$work" && "$game" --headless --clock 1000 --keys "$work/keys.txt" 1 >/dev/null)
  echo $(($(steps_in "$work/b.png") - $(steps_in "$work/a.png")))
}

tick=$(awk 'BEGIN { printf "%.6f", 1 / 18.2 }')
status=0

# Fastest: the whole pile takes 190 ticks, about 10.4 s.
steps=$(measure "Down Down Enter" 1 8)
rate=$(awk -v s="$steps" 'BEGIN { printf "%.2f", s / 8 }')
off=$(awk -v r="$rate" 'BEGIN { d = (r - 18.2) / 18.2 * 100; printf "%+.1f", d }')
if awk -v r="$rate" 'BEGIN { exit !(r >= 18.2 * 0.95 && r <= 18.2 * 1.05) }'; then verdict=met; else verdict=MISSED; status=1; fi
echo "Fastest: $steps steps in 8 s of virtual time = $rate rows a second ($off% from 18.2; target within 5%: $verdict)"

# The others: seconds per step against the step delay.
for entry in "Slow|Up Enter|1.0|4|190" "Normal|Enter|0.5|2|96" "Quick|Down Enter|0.25|1|48"; do
  IFS='|' read -r name keys delay first span <<<"$entry"
  steps=$(measure "$keys" "$first" "$span")
  per=$(awk -v s="$steps" -v t="$span" 'BEGIN { printf "%.4f", t / s }')
  if awk -v p="$per" -v d="$delay" -v k="$tick" 'BEGIN { exit !(p >= d - k && p <= d + k) }'; then
    verdict=met
  else
    verdict=MISSED
    status=1
  fi
  echo "$name: $steps steps in $span s = $per s a row (delay $delay s, tick $tick s; target within a tick: $verdict)"
done
exit $status
