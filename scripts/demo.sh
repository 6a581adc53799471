#!/bin/sh
# Builds everything and runs the demo: the typical road through the tools on the bundled
# examples. The C source is preprocessed, object modules are collected into a library and
# adjusted, the absolute object file is converted to Intel HEX, the HEX file is merged with
# others, filled, numbered and checksummed, and the listings tools show what was made.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh demo
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B out/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOLC_TESTS=OFF >/dev/null
cmake --build out/demo -j "$jobs" >/dev/null
BIN=$(pwd)/out/demo/bin
WORK=$(pwd)/out/demo/work
rm -rf "$WORK"; mkdir -p "$WORK"
step() {
  script="examples/$1/demo.sh"
  shift
  if [ -x "$script" ] || [ -f "$script" ]; then
    echo
    echo "######## $(dirname "$script" | sed 's|examples/||')"
    sh "$script" "$@"
  fi
}
step defrin "$BIN" "$WORK"
step arcat "$BIN" "$WORK"
step symtrim "$BIN" "$WORK"
step romform "$BIN" "$WORK"
step romweave "$BIN" "$WORK/l.hex"
# The memory-map picture of the image merged above: the same inputs and options, with -MAP.
echo
echo "######## memory map"
map_in=l.hex
[ -f "$WORK/l.hex" ] || { map_in=boot.hex; cp examples/romweave/boot.hex "$WORK/"; }
cp examples/romweave/app.hex "$WORK/"
printf 'boot 0 1000\napp 1000 1000\nhigh 10000 1000\n' > "$WORK/regions.txt"
(cd "$WORK" && "$BIN/romweave" "$map_in" app.hex -FILL=FF@0-1FFF -SERIAL=00000001@1FF0 -STRING@1FF4=DEMO \
  -CK=0-1FFD@1FFEw-2 -Odemo.hex -MAP=demo-map.svg,regions.txt) || echo "romweave -MAP exited with status $?"
if command -v rsvg-convert >/dev/null 2>&1; then rsvg-convert -o "$WORK/demo-map.png" "$WORK/demo-map.svg"; fi
echo "the memory map of the merged image: $WORK/demo-map.svg"
step dump "$BIN" "$WORK"
step tabulex "$BIN" "$WORK"
step linum "$BIN" "$WORK"
echo
echo "demo finished; its files are in $WORK"
