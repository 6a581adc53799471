#!/bin/sh
# linum: a numbered listing of the bundled example source, tabs expanded to 4 columns.
set -eu
BIN=$1
here=$(dirname "$0")
echo "\$ linum -T4 examples/linum/blink.c"
"$BIN/linum" -T4 "$here/blink.c"
