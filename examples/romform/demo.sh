#!/bin/sh
# A small tour of romform: an absolute object file written with mkobj (a program at 0x0000
# with a 16-bit checksum at 0x00FE, a table above 64 KB, a start address and symbols) is
# converted to Intel HEX (l.hex, with 04 records for the addresses above 64 KB, which is the
# form romweave reads), to S-records (l.s19) with a symbol file, and shown.
#   examples/romform/demo.sh BIN_DIR OUT_DIR
set -e
bin=$(cd "$1" && pwd)
mkdir -p "$2"
cd "$2"

"$bin/mkobj" - demo.obj <<'DESC'
IDENT order:little "demo-mcu"
TEXT u32:0x0000 "text" hex:31FF00CD1000C3000021340011200001
TEXT u32:0x0010 "text" hex:3E55D301C9
TEXT u32:0x10000 "const" "Hello from above 64 KB"
SYM u32:0x0000 u16:0x10 "text" "_start"  u32:0x0010 u16:0x10 "text" "_init"  u32:0x10000 u16:0x10 "const" "_banner"
START u32:0x0000 "text"
END
DESC
echo "0-FD FE-FF   /* 16-bit sum of the program, stored at 0x00FE */" > sums.txt

echo "\$ romform -I -Csums.txt -Sdemo.sym demo.obj l.hex"
"$bin/romform" -I -Csums.txt -Sdemo.sym demo.obj l.hex
cat l.hex
echo "\$ cat demo.sym"
cat demo.sym
echo "\$ romform -M -Csums.txt demo.obj l.s19"
"$bin/romform" -M -Csums.txt demo.obj l.s19 2>/dev/null
cat l.s19
