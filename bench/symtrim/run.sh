#!/bin/sh
# symtrim against cp on a 100 MB object file: both read the whole file and write it anew.
# Usage: bench/symtrim/run.sh BIN_DIR   (needs hyperfine)
# The machine is shared and noisy: quote medians, and run it more than once.
set -eu
BIN=${1:?usage: run.sh BIN_DIR}
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
# 100 MiB: groups of three 512-byte TEXT records and one SYM record of 24 symbols.
awk 'BEGIN {
  print "IDENT order:little \"bench\" u8:3 u8:5"
  sym = "SYM"
  for (i = 0; i < 12; i++) sym = sym " u32:" i " u16:0x10 \"text\" \"_main\" u32:" i " u16:0x10 \"\" \"other\""
  for (g = 0; g < 53000; g++) {
    print "repeat 3 TEXT u32:" g * 1500 " \"text\" fill:500:0x4E"
    print sym
  }
  print "END"
}' > "$W/big.txt"
"$BIN/mkobj" "$W/big.txt" "$W/big.obj"
cp "$W/big.obj" "$W/copy.obj"
ls -l "$W/big.obj"
export TEMP="$W"
hyperfine --warmup 2 --runs 15 --export-json "$W/r.json" \
  -n cp "cp $W/copy.obj $W/cp-out.obj" \
  -n symtrim "$BIN/symtrim -main,x $W/big.obj"
python3 - "$W/r.json" <<'PY'
import json, sys
r = {x['command']: x for x in json.load(open(sys.argv[1]))['results']}
cp, st = r['cp']['median'], r['symtrim']['median']
print(f"median cp {cp*1000:.1f} ms, symtrim {st*1000:.1f} ms: symtrim runs at {cp/st:.2f} of cp's speed")
PY
