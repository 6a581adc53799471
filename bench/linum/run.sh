#!/bin/sh
# linum against the pipeline a user would otherwise reach for (expand | nl), side by side,
# plus the start-up cost of `linum --ver` and of an empty file. Medians from hyperfine;
# the machine is shared and noisy, so read the ratios, not the absolute times.
# Usage: bench/linum/run.sh [build dir]   (default out/test)
set -eu
cd "$(dirname "$0")/../.."
B=${1:-out/test}/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 -c "
import random
r = random.Random(1)
words = ['int', 'x', '=', 'foo(y);', '\t', '/* c */', 'return', '{', '}']
with open('$work/big.c', 'w') as f:
    for i in range(400000):
        f.write(' '.join(r.choice(words) for _ in range(r.randint(0, 12))) + '\n')
"
: > "$work/empty.c"
hyperfine -N -w 20 -r 300 --export-json "$work/start.json" \
  "$B/linum --ver" "$B/linum $work/empty.c" >/dev/null
hyperfine -w 2 -r 15 --export-json "$work/big.json" \
  "$B/linum $work/big.c > /dev/null" \
  "expand -t 8 $work/big.c | nl -b a -w 6 -s ': ' > /dev/null" >/dev/null
python3 - "$work" <<'PY'
import json, sys
w = sys.argv[1]
s = json.load(open(w + '/start.json'))['results']
b = json.load(open(w + '/big.json'))['results']
for r in s:
    print(f"{r['command']:<50} median {r['median']*1000:.3f} ms")
l, o = b[0]['median'], b[1]['median']
print(f"linum on {sum(1 for _ in open(w + '/big.c'))} lines: median {l*1000:.1f} ms")
print(f"expand | nl on the same:        median {o*1000:.1f} ms")
print(f"ratio linum / (expand | nl): {l/o:.2f}")
PY
