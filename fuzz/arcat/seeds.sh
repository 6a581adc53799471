#!/bin/sh
# Writes a seed corpus for arcat_fuzz into $2, built with the programs of bin dir $1
# (fuzz/arcat/corpus/ holds its output, the seeds the CI run starts from).
set -e
bin=$(cd "$1" && pwd); out=$2
mkdir -p "$out"; w=$(mktemp -d); cd "$w"
"$bin/mkobj" -e 'IDENT order:big "m"; SYM u32:0 u16:0x10 "t" "_f" u32:0 u16:0x16 "" "_g" u32:0 u16:0x12 "" "_c"; TEXT u32:0 "t" hex:0102; END' a.obj
"$bin/mkobj" -e 'SYM u32:0 u16:0x10 "" "f"; END' b.obj
printf '[v _x 1 0 e\n[i _x\n[v _y 1 -> 2 3 e\n' > m.p1
"$bin/arcat" -w r x.lib a.obj m.p1
"$bin/arcat" -w r y.lib b.obj
seed() { { printf "\\$(printf %03o "$1")"; cat "$2"; } > "$out/$3"; }
seed 0 x.lib lib-s; seed 1 y.lib lib-m; seed 2 x.lib lib-x; seed 3 a.obj obj; seed 4 m.p1 p1
n=$(wc -c < y.lib)
{ printf '\005'; printf "\\$(printf %03o $((n % 256)))\\$(printf %03o $((n / 256)))"; cat y.lib b.obj; } > "$out/replace"
rm -rf "$w"
