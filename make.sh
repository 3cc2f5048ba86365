#!/bin/sh
# The two commands of the README, for a machine that may not have make yet:
#   ./make.sh play   install what playing needs, build, start the game
#   ./make.sh test   install what the tests need, build, run every test
# Further arguments go to make: ./make.sh play ARGS=9
set -eu
cd "$(dirname "$0")"
case "${1:-}" in
  play | test) target=$1 ;;
  *) echo "usage: ./make.sh play|test [MAKE ARGUMENTS]" >&2; exit 2 ;;
esac
shift
./tools/install-deps "$target"
exec make "$target" "$@"
