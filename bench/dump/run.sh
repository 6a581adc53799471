#!/bin/sh
# dump's memory stays flat however long the input is (one record buffer): peak resident
# size for a 1 MB and a 100 MB object file, and the speed beside od, the general-purpose
# dumper a user would otherwise reach for.
# Usage: bench/dump/run.sh BIN_DIR   (needs hyperfine and GNU time)
# The machine is shared and noisy: quote medians.
set -eu
BIN=${1:?usage: run.sh BIN_DIR}
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
make_obj() {  # groups of TEXT records, a SYM and a RELOC record
  awk -v groups="$1" 'BEGIN {
    print "IDENT order:little \"bench\" u8:3 u8:5"
    for (g = 0; g < groups; g++) {
      print "repeat 3 TEXT u32:" g * 1500 " \"text\" fill:500:0x4E"
      print "SYM u32:1 u16:0x10 \"text\" \"_main\" u32:2 u16:6 \"\" \"ext\""
      print "RELOC u16:2 u8:0x34 op:sym \"x\" op:val u32:2 op:+ op:end u16:6 u8:0x22 \"y\""
    }
    print "END"
  }' > "$W/$2.txt"
  "$BIN/mkobj" "$W/$2.txt" "$W/$2.obj"
}
make_obj 650 small
make_obj 65000 big
ls -l "$W/small.obj" "$W/big.obj"
for f in small big; do
  /usr/bin/time -f "$f: max resident %M KiB, %e s" "$BIN/dump" "-O$W/$f.lst" "$W/$f.obj"
done
hyperfine --warmup 1 --runs 7 --export-json "$W/r.json" \
  -n od "od -A x -t x1 $W/big.obj > $W/od.lst" \
  -n dump "$BIN/dump -O$W/dump.lst $W/big.obj"
python3 - "$W/r.json" <<'PY'
import json, sys
r = {x['command']: x for x in json.load(open(sys.argv[1]))['results']}
od, d = r['od']['median'], r['dump']['median']
print(f"median od {od*1000:.0f} ms, dump {d*1000:.0f} ms: dump runs at {od/d:.2f} of od's speed")
PY
