#!/bin/sh
# Builds everything and runs the demo: the typical road through the tools on the bundled
# examples. The C source is preprocessed, object modules are collected into a library and
# adjusted, the absolute object file is converted to Intel HEX, the HEX file is merged with
# others, filled, numbered and checksummed, and the listings tools show what was made.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh build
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
step dump "$BIN" "$WORK"
step tabulex "$BIN" "$WORK"
step linum "$BIN" "$WORK"
echo
echo "demo finished; its files are in $WORK"
