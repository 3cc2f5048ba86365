#!/bin/sh
# The two commands of the README, for a machine that may not have make yet:
#   ./make.sh play   install what playing needs, build, start the game
#   ./make.sh test   install what the tests need, build, run every test
#   ./make.sh world  install what the world server needs, build the game, the
#                    server and the page, start the server with the page
# Further arguments go to make: ./make.sh play ARGS=9
set -eu
cd "$(dirname "$0")"
case "${1:-}" in
  play | test | world) target=$1 ;;
  *) echo "usage: ./make.sh play|test|world [MAKE ARGUMENTS]" >&2; exit 2 ;;
esac
shift
./tools/install-deps "$target"
exec make "$target" "$@"
