#!/bin/sh
# Lists generated cross-reference data of 200 000 and 2 000 000 reference lines (15 000
# symbols, 500 files), the larger one also into a named file (-O), and sorts the same lines
# with sort(1), side by side in one hyperfine run. Prints the medians, the growth for 10
# times the input and tabulex's time against sort's.
# Usage: bench/tabulex/run.sh <bin dir>   (the bin directory of a build tree, e.g. /tmp/build/bin)
# RUNS sets the number of timed runs of each command (default 7).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ne 1 ] || [ ! -x "$1/tabulex" ]; then
  echo "usage: $0 <bin dir holding tabulex>" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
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
  -n tabulex-2M-O "$bin/tabulex -Olarge.lst large.xrf" \
  -n sort-2M "env LC_ALL=C sort large.xrf"
python3 - <<'PY'
import json
results = json.load(open('times.json'))['results']
r = {x['command']: sorted(x['times'])[len(x['times']) // 2] for x in results}
cpu = {x['command']: x['user'] + x['system'] for x in results}
t1, t2, t3, s = r['tabulex-200k'], r['tabulex-2M'], r['tabulex-2M-O'], r['sort-2M']
print(f"medians: tabulex 200k {t1:.3f} s, tabulex 2M {t2:.3f} s, sort 2M {s:.3f} s")
print(f"tabulex 2M into a named file (-O, replaced through a temporary): {t3:.3f} s")
print(f"growth for 10x the input: {t2 / t1:.1f}x (n log n allows 12x)")
print(f"tabulex / sort on the same 2M lines: {t2 / s:.2f} ({'faster' if t2 < s else 'SLOWER'})")
print(f"processor time (user + system, means): tabulex 2M {cpu['tabulex-2M']:.3f} s, sort 2M {cpu['sort-2M']:.3f} s")
PY
