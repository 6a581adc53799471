#!/bin/sh
# Preprocesses the bundled example program: a quoted include found next to the source, an
# angle-bracket include found through -I, object-like and function-like macros with
# stringizing, #if on a clock frequency, #ifdef selected with -D, and an #asm block.
# Usage: demo.sh <bin directory>
set -e
bin=$(cd "${1:?usage: demo.sh <bin directory>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
echo "== defrin -DWATCHDOG -Iinclude blink.c"
"$bin/defrin" -DWATCHDOG -Iinclude blink.c
echo "== the files it included (-L)"
"$bin/defrin" -Iinclude -L blink.c
