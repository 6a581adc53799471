#!/bin/sh
# A small tour of arcat: two object modules written with mkobj, a library made of them,
# then its modules, who defines or needs a symbol, and the symbol index.
#   examples/arcat/demo.sh BIN_DIR WORK_DIR
set -e
bin=$(cd "$1" && pwd)
mkdir -p "$2"
cd "$2"
rm -f demo.lib

# uart.obj defines _uart_init and _uart_putc and needs _clock_hz.
"$bin/mkobj" - uart.obj <<'DESC'
IDENT order:little "demo" u8:3 u8:5
PSECT u16:0x10 "text"
TEXT u32:0 "text" hex:c9c9c9
SYM u32:0 u16:0x10 "text" "_uart_init"  u32:1 u16:0x10 "text" "_uart_putc"  u32:0 u16:0x16 "" "_clock_hz"
END
DESC
# clock.obj defines _clock_hz, shares the common block _ticks and keeps a local symbol.
"$bin/mkobj" - clock.obj <<'DESC'
IDENT order:little "demo" u8:3 u8:5
TEXT u32:0 "text" hex:00e1f505
SYM u32:0 u16:0x10 "text" "_clock_hz"  u32:4 u16:0x12 "" "_ticks"  u32:2 u16:0x00 "text" "_local"
END
DESC

echo "\$ arcat r demo.lib uart.obj clock.obj"
"$bin/arcat" r demo.lib uart.obj clock.obj
echo "\$ arcat m demo.lib"
"$bin/arcat" m demo.lib
echo "\$ arcat md clock_hz demo.lib      (who defines it)"
"$bin/arcat" md clock_hz demo.lib
echo "\$ arcat mu clock_hz demo.lib      (who needs it)"
"$bin/arcat" mu clock_hz demo.lib
echo "\$ arcat s demo.lib"
"$bin/arcat" s demo.lib
