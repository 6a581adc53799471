#!/bin/sh
# dump demo: builds a small object module from examples/dump/hello.txt and lists it.
# Usage: examples/dump/demo.sh BIN_DIR
set -eu
BIN=${1:?usage: demo.sh BIN_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
echo "== mkobj: building hello.obj from $HERE/hello.txt"
"$BIN/mkobj" "$HERE/hello.txt" "$W/hello.obj"
echo "== dump -V hello.obj: every record, TEXT data with its character column"
"$BIN/dump" -V "$W/hello.obj"
