#!/bin/sh
# The memory-map picture: the drawing alone (memmap_bench, two 4 MB images of 1,000 ranges),
# then romweave on a 4 MB HEX image of 1,000 ranges with and without -MAP, side by side in
# one hyperfine run when hyperfine is installed.
#
# usage: bench/memmap/run.sh BUILD_DIR [RUNS]
# The machine is shared and noisy: quote medians, and rerun when the spread is wide.
set -eu
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
build=$(cd "$build" && pwd)
runs=${2:-30}
cmake --build "$build" --target memmap_bench romweave >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/memmap/memmap_bench" 101 "$work"

cd "$work"
python3 - <<'PY'
import random
random.seed(7)
def rec(addr, data, typ=0):
    b = [len(data), (addr >> 8) & 255, addr & 255, typ] + list(data)
    return ':' + ''.join('%02X' % x for x in b) + '%02X' % (-sum(b) & 255) + '\n'
# 1,000 ranges over 4 MB: every hundredth 128 KB long, the rest 16 to 271 bytes.
with open('in.hex', 'w') as f:
    a, upper = 0, None
    for i in range(1000):
        n = 0x20000 if i % 100 == 0 else random.randint(16, 271)
        n = min(n, 0x400000 - a)
        for off in range(0, n, 16):
            x = a + off
            if x >> 16 != upper:
                upper = x >> 16
                f.write(rec(0, [upper >> 8, upper & 255], 4))
            k = min(16, n - off, 0x10000 - (x & 0xFFFF))
            f.write(rec(x & 0xFFFF, bytes(random.getrandbits(8) for _ in range(k))))
            if k < min(16, n - off):
                f.write(rec(0, [(x + k) >> 24, ((x + k) >> 16) & 255], 4))
                upper = (x + k) >> 16
                rest = min(16, n - off) - k
                f.write(rec((x + k) & 0xFFFF, bytes(random.getrandbits(8) for _ in range(rest))))
        a += n + random.randint(0, 2047)
    f.write(':00000001FF\n')
PY
printf 'flash 0 300000\next 300000 100000\n' > regions.txt
rw="$build/bin/romweave in.hex -Oout.hex"
"$build/bin/romweave" in.hex -O -MAP=map.svg,regions.txt
echo "romweave -MAP on in.hex: $(wc -c < map.svg) bytes of SVG"
if command -v hyperfine >/dev/null 2>&1; then
  hyperfine -N -w 3 -r "$runs" --export-json times.json "$rw" "$rw -MAP=map.svg,regions.txt" >/dev/null
  python3 -c "
import json
for r in json.load(open('times.json'))['results']:
    print('median %.1f ms (min %.1f, max %.1f)  %s' % (r['median'] * 1e3, r['min'] * 1e3, r['max'] * 1e3, r['command']))"
else
  for c in "$rw" "$rw -MAP=map.svg,regions.txt"; do
    /usr/bin/time -f "%e s  $c" sh -c "$c"
  done
fi
