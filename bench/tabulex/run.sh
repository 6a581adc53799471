#!/bin/sh
# Lists generated cross-reference data of 200 000 and 2 000 000 reference lines (15 000
# symbols, 500 files) and sorts the same lines with sort(1), side by side in one hyperfine
# run. Prints the medians, the growth for 10 times the input and tabulex's time against sort's.
# Usage: bench/tabulex/run.sh [bin dir]   (default: build-tabulex/bin of the source tree)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../build-tabulex/bin}
bin=$(cd "$bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/gen_xref.py" 200000 > "$work/small.xrf"
python3 "$here/gen_xref.py" 2000000 > "$work/large.xrf"
wc -l "$work/small.xrf" "$work/large.xrf"
cd "$work"
# sort gets the C locale, its fastest setting; it also sorts on several threads.
hyperfine -N -w 1 -r "${RUNS:-7}" --export-json times.json \
  -n tabulex-200k "$bin/tabulex small.xrf" \
  -n tabulex-2M "$bin/tabulex large.xrf" \
  -n sort-2M "env LC_ALL=C sort large.xrf"
python3 - <<'PY'
import json
r = {x['command']: sorted(x['times'])[len(x['times']) // 2] for x in json.load(open('times.json'))['results']}
t1, t2, s = r['tabulex-200k'], r['tabulex-2M'], r['sort-2M']
print(f"medians: tabulex 200k {t1:.3f} s, tabulex 2M {t2:.3f} s, sort 2M {s:.3f} s")
print(f"growth for 10x the input: {t2 / t1:.1f}x (n log n allows 12x)")
print(f"tabulex / sort on the same 2M lines: {t2 / s:.2f} ({'faster' if t2 < s else 'SLOWER'})")
PY
