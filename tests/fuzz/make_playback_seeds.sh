#!/bin/sh
# Makes the seeds of the playback harness (corpus/playback) from games the
# built program records headless on its virtual clock:
#   tests/fuzz/make_playback_seeds.sh BUILD
# Each seed is its first byte (see playback_fuzz.cpp) and a recording or one
# game's block:
#   two-games        1 + two games: structure 3 into its table, with F1, F2 and
#                      the quit question answered no; then structure 4, ended
#                      by the script's end
#   forced-shape     1 + structure 1, Quick, a dozen squares, with the command
#                      tail 22 (every piece shape 22), ended by the script's end
#   sound-quit       0 + sound on before the game, structure 6, Fastest, too
#                      many squares, ended by the quit question answered yes
#   game-over        3 + the block of a game played to its end, with the
#                      description (F1) and an entry into the table
#   changed-shapes   3 + the block of the second game of two-games: the shapes
#                      the first game turned, sound on
#   edits            2 + the number of the seed to edit (4: two-games, the
#                      fifth of the seeds that are recordings, by name), no edit
# A format change asks for new seeds: run this again.
set -eu

if [ $# -ne 1 ]; then
  echo "usage: tests/fuzz/make_playback_seeds.sh BUILD" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
out=$(cd "$(dirname "$0")" && pwd)/corpus/playback
[ -x "$build/stakblok" ] || { echo "make_playback_seeds: build $build/stakblok first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/stakblok-seeds-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$build/STAKBLOK.SHP" "$build/STAKBLOK.FNT" "$build/STAKBLOK.DSC" "$work/"
cd "$work"

# A score file of empty tables whose start count says the next start is the
# second: no greeting, straight to the welcome screen.
score_file() {
  i=0
  while [ $i -lt 70 ]; do
    printf 'no name                 \000\000\000\000'
    i=$((i + 1))
  done
  printf 'StakBlok HighScore      \002\000\000\000'
}

# record NAME KEYS [ARG]: the games of one headless run into NAME.sbr.
record() {
  name=$1
  score_file >STAKBLOK.HSC
  printf '%s\n' "$2" >keys.txt
  shift 2
  "$build/stakblok" --headless --keys keys.txt --record "$name.sbr" --clock 43200 "$@" >/dev/null
  "$build/stakblok" --verify "$name.sbr" >/dev/null
}

# The little-endian 32-bit number at byte OFFSET of FILE.
u32() {
  set -- $(od -An -v -tu1 -j "$2" -N4 "$1")
  echo $(($1 + 256 * $2 + 65536 * $3 + 16777216 * $4))
}

# block FILE N: the bytes of game N's block.
block() {
  at=6 n=1
  while [ $n -lt "$2" ]; do
    at=$((at + 8 + $(u32 "$1" $at)))
    n=$((n + 1))
  done
  dd if="$1" bs=1 skip=$((at + 4)) count=$(u32 "$1" $at) 2>/dev/null
}

# seed NAME MODE: the mode byte, then standard input.
seed() {
  { printf "\\00$2"; cat; } >"$out/$1"
}

record two-games '
wait 1 Enter wait 1 Enter wait 1 Enter Enter Enter wait 1
Left Left Up Down wait 1 Right Right Right Down wait 1 F2 Up Up Down wait 1 F1 wait 1 Esc wait 1 Left Down
wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down
wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down wait 1 Down
wait 1 Enter wait 1 Enter wait 1 "ABC" Enter wait 2
Enter wait 1 Down Enter Down Enter Enter wait 1 Left Up wait 0.7 Right Down wait 1.3 Left'
record forced-shape '
wait 1 Enter wait 1 Enter
Up Up Enter wait 0.3 Down Enter wait 0.2 Down Down Enter
wait 0.5 Left Up Down wait 0.8 Right Right Up wait 0.4 Down wait 1 Up Up Right Down
wait 0.6 Left Left Left Down wait 1.5 Down' 22
record sound-quit '
wait 1 Enter wait 0.5 F2 wait 0.5 Enter wait 0.5 Enter
Down Down Down Enter Down Down Down Enter Down Down Down Down Enter
wait 0.5 Esc wait 0.5 n wait 0.5 Up Down wait 0.5 Esc wait 0.3 y wait 0.5 x'
record game-over '
wait 1 Enter wait 0.5 Enter
Down Down Down Enter Down Down Down Enter Down Down Down Down Enter
wait 0.5 Right Right Up wait 0.5 F1 wait 0.5 Enter wait 0.5 Esc wait 0.5 Left Down
wait 15 Enter wait 0.5 Enter wait 0.5 "Q" Enter wait 1'

mkdir -p "$out"
seed two-games 1 <two-games.sbr
seed forced-shape 1 <forced-shape.sbr
seed sound-quit 0 <sound-quit.sbr
block game-over.sbr 1 | seed game-over 3
block two-games.sbr 2 | seed changed-shapes 3
printf '\004' | seed edits 2
ls -l "$out"
