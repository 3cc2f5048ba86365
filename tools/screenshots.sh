#!/bin/sh
# Makes the README's pictures (docs/screenshots/*.png) from headless runs of
# the built game: tools/screenshots.sh BUILD (make screenshots).
#
# One run plays through the game with a key script on the virtual clock, so
# every picture comes out the same each time; scaleshot then scales each
# 320 x 200 screenshot to 960 x 720, the 4:3 of the screen, exactly as the
# game's window of that size shows it.
set -eu

if [ $# -ne 1 ]; then
  echo "usage: tools/screenshots.sh BUILD" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/docs/screenshots"
for tool in stakblok scaleshot; do
  if [ ! -x "$build/$tool" ]; then
    echo "screenshots: $build/$tool is missing; build first (make build)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/stakblok-screenshots-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$build/STAKBLOK.SHP" "$build/STAKBLOK.FNT" "$build/STAKBLOK.DSC" "$work/"
cd "$work"

# The first start greets the newcomer and shows the description; a run
# whose script is empty ends at its first wait for a key, leaving the score
# file behind, so that the pictures show an ordinary start.
: > first.keys
"$build/stakblok" --headless --keys first.keys > /dev/null

# Drops the piece 40 times: enough to fill the well whatever the shapes.
fill="Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down
Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down"

cat > tour.keys <<EOF
wait 1.5                  # a sparkle over the welcome screen
shot welcome.png
Space shot menu.png
1 Enter Enter Enter       # play: the standard shapes, Normal speed, no random squares
# Where each piece goes: turned (Up), shifted (Left, Right), dropped (Down).
Up Left Left Left Left Left Left Left Left Left Down
Up Up Left Left Left Down
Left Down
Up Left Left Down
Left Left Left Left Down
Up Up Right Down
Up Up Right Right Down
Right Right Right Right Right Down
Up Up Up Right Right Right Right Right Right Right Right Down
Right Right Right Down
Left Left Left Left Left Left Down
Left Left Left Left Left Left Left Left Left Down
Up Right Right Right Right Right Down
Right Right Right Right Right Right Right Right Down
Up Up Right Right Right Right Right Right Right Right Right Down
Right Right Right Right Right Right Right Down
Up Up Up Left Left Left Left Left Down
Right Down
Up Up Left Left Left Left Left Left Left Left Left Down
Up Up Left Left Left Left Left Down
Up Left Left Down
Up Right Right Right Right Down
Left Down
Up Up Up Left Left Left Down
Right Right Right Down
Up Right Right Right Right Right Right Right Down
Up Up Up Right Right Right Right Right Down
Up Right Down
Left Left Left Left Left Left Down
Up Right Right Right Right Right Right Right Right Down
wait 1.6                  # the next piece falls a few rows
shot play.png
$fill
Enter                     # "The Game Is Over!"
shot final-score.png
x "ANN" Enter             # her name into the tables
# Two more short games for the tables: the standard shapes, then the plain
# ones at the fastest speed.
1 Enter Enter Enter
$fill
Enter x "BEN" Enter
1 Up Enter Down Down Enter Enter
$fill
Enter x "CAROL" Enter
3 shot high-scores.png Esc
2 shot description.png Esc
EOF
"$build/stakblok" --headless --keys tour.keys > /dev/null

mkdir -p "$out"
for name in welcome menu play final-score description high-scores; do
  "$build/scaleshot" "$name.png" "$out/$name.png" 960 720
  echo "screenshots: docs/screenshots/$name.png"
done
