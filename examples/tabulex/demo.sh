#!/bin/sh
# tabulex: cross-reference listings of the bundled data of the blink example, in full and
# without the start-up library, the assembler's local labels and a stop-listed name.
set -eu
BIN=$1
here=$(dirname "$0")
echo "\$ tabulex -Hblink examples/tabulex/blink.xrf"
"$BIN/tabulex" -Hblink "$here/blink.xrf"
echo
echo "\$ tabulex -Hblink -Flib/ -X_L0 -Sstop.txt -P50 examples/tabulex/blink.xrf"
"$BIN/tabulex" -Hblink -Flib/ -X_L0 -S"$here/stop.txt" -P50 "$here/blink.xrf"
