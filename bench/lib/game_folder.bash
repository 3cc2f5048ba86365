# Sourced by the timing scripts: `game_folder NAME [BUILD_DIR]` sets $build
# and $game, and makes $work, a folder of the build's data files and a
# score file past its first start (no greeting: straight to the welcome),
# removed at the end unless KEEP is set.
game_folder() {
  local name=$1
  build=$(cd "${2:-./build}" && pwd)
  game="$build/stakblok"
  [[ -x $game ]] || { echo "$name: no stakblok in $build (build it first)" >&2; exit 2; }
  command -v python3 >/dev/null || { echo "$name: needs python3" >&2; exit 2; }
  work=$(mktemp -d "${TMPDIR:-/tmp}/stakblok-$name-XXXXXX")
  trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT
  local file
  for file in STAKBLOK.SHP STAKBLOK.FNT STAKBLOK.DSC; do
    [[ -f $build/$file ]] && cp "$build/$file" "$work/"
  done
  python3 - "$work/STAKBLOK.HSC" <<'PY'
import struct, sys
record = lambda name, score: name.ljust(24).encode() + struct.pack('<i', score)
with open(sys.argv[1], 'wb') as f:
    f.write(b''.join(record('no name', 0) for _ in range(70)) + record('StakBlok HighScore', 2))
PY
}
