#!/bin/sh
# romweave demonstration: merges a boot loader and an application image (or, when it exists,
# the HEX file named by $2 with the application image), fills the unused memory of 0..1FFFh with FFh, stores a serial
# number and a tag, places a 16-bit checksum at 1FFEh and prints the log and the output.
#
# usage: examples/romweave/demo.sh BIN_DIR [HEX_FILE]
set -eu
bin=$(cd "${1:?usage: demo.sh BIN_DIR [HEX_FILE]}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "${2:-}" ] && [ -f "$2" ]; then
  cp "$2" "$work/input.hex"
  cp "$here/app.hex" "$work/"
  set -- input.hex app.hex
else
  cp "$here/boot.hex" "$here/app.hex" "$work/"
  set -- boot.hex app.hex
fi
cd "$work"
status=0
"$bin/romweave" "$@" -FILL=FF@0-1FFF -SERIAL=00000001@1FF0 -STRING@1FF4=DEMO \
  -CK=0-1FFD@1FFEw-2 -Odemo.hex -LOGFILE=demo.log || status=$?
echo "romweave $* ... exited with status $status"
echo "--- demo.log"
cat demo.log
echo "--- demo.hex (first and last records)"
head -n 3 demo.hex
echo "..."
tail -n 3 demo.hex
exit "$status"
