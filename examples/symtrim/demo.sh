#!/bin/sh
# symtrim demo: makes the global symbol _helper of a module local, in place.
# Usage: examples/symtrim/demo.sh BIN_DIR
set -eu
BIN=${1:?usage: demo.sh BIN_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
"$BIN/mkobj" "$HERE/lib.txt" "$W/lib.obj"
echo "== symbols of lib.obj before"
"$BIN/dump" "$W/lib.obj" | sed -n '/SYM/,/END/p' | sed '$d'
echo "== symtrim -helper lib.obj   (matches _helper too; the file is replaced in one rename)"
TEMP=$W "$BIN/symtrim" -helper "$W/lib.obj"
echo "== symbols of lib.obj after: _helper has lost GLOBAL, the external _printf is untouched"
"$BIN/dump" "$W/lib.obj" | sed -n '/SYM/,/END/p' | sed '$d'
