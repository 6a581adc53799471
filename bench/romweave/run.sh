#!/bin/sh
# Merge benchmarks, each side by side in one hyperfine run. Five 256 KiB HEX files at
# different addresses are merged by romweave and by srec_cat:
# - merge: the gaps filled with FFh and a 16-bit byte sum stored after them; the I/O floor
#   reads the same inputs with cat and writes as many output bytes with dd;
# - crc32: no fill, a CRC-32 over the whole range (the gaps left out by both) stored after it.
# Both tools' outputs are compared (srec_cmp) before timing.
#
# usage: bench/romweave/run.sh BIN_DIR [RUNS] [ROUNDS]
# The machine is shared and noisy: quote medians, and rerun when the spread is wide.
set -eu
bin=${1:?usage: run.sh BIN_DIR [RUNS] [ROUNDS]}
bin=$(cd "$bin" && pwd)
runs=${2:-30}
rounds=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import random
random.seed(7)
def rec(addr, data, typ=0):
    b = [len(data), (addr >> 8) & 255, addr & 255, typ] + list(data)
    return ':' + ''.join('%02X' % x for x in b) + '%02X' % (-sum(b) & 255) + '\n'
for k, name in enumerate('abcde'):
    base = k * 0x80000
    data = bytes(random.getrandbits(8) for _ in range(256 * 1024))
    with open(name + '.hex', 'w') as f:
        upper = None
        for i in range(0, len(data), 16):
            a = base + i
            if a >> 16 != upper:
                upper = a >> 16
                f.write(rec(0, [upper >> 8, upper & 255], 4))
            f.write(rec(a & 0xFFFF, data[i:i + 16]))
        f.write(':00000001FF\n')
PY

inputs="a.hex b.hex c.hex d.hex e.hex"
rw="$bin/romweave $inputs -FILL=FF@0-23FFFF -CK=0-23FFFF@240000w-2 -Orw.hex"
sc="srec_cat '(' '(' a.hex -intel b.hex -intel c.hex -intel d.hex -intel e.hex -intel ')' -fill 0xFF 0 0x240000 ')' \
-checksum-positive-little-endian 0x240000 2 1 -o sc.hex -intel -output-block-size=16"
$rw
eval "$sc"
srec_cmp rw.hex -intel sc.hex -intel
bytes=$(wc -c < rw.hex)
# The I/O floors read the inputs with cat and write the output's size with dd:
# - floor-1block, as this benchmark has always had it: one dd block of the whole size,
#   which first faults in a buffer of megabytes;
# - floor: in 256 KB blocks, the size that a file system takes fastest;
# - floor-rename: the same into a temporary renamed over the output, as every tool writes.
write_floor="dd if=/dev/zero bs=256K iflag=count_bytes count=$bytes status=none"
floor1="cat $inputs > /dev/null && dd if=/dev/zero of=floor1.out bs=$bytes count=1 status=none"
floor="cat $inputs > /dev/null && $write_floor of=floor.out"
floor2="cat $inputs > /dev/null && $write_floor of=floor.tmp && mv floor.tmp floor2.out"
echo "inputs: $(cat $inputs | wc -c) bytes of HEX; output: $bytes bytes; images agree"

rw2="$bin/romweave $inputs -CK=0-23FFFF@240000g8 -Orw2.hex"
sc2="srec_cat '(' a.hex -intel b.hex -intel c.hex -intel d.hex -intel e.hex -intel ')' \
-crc32-little-endian 0x240000 -o sc2.hex -intel -output-block-size=16"
$rw2 2>/dev/null
eval "$sc2" 2>/dev/null
srec_cmp rw2.hex -intel sc2.hex -intel
echo "crc32 workload: images and CRC agree"

# Each round times every command of a workload side by side; a moment of slow disk then
# shows in one round rather than in one command, and the ratios are the medians of the
# rounds' ratios.
for round in $(seq "$rounds"); do
  echo "== round $round of $rounds"
  hyperfine --style basic --warmup 3 --runs "$runs" --export-json "merge$round.json" \
    -n floor-1block "$floor1" -n floor "$floor" -n floor-rename "$floor2" -n romweave "$rw" -n srec_cat "$sc"
  hyperfine --style basic --warmup 3 --runs "$runs" --export-json "crc$round.json" \
    -n romweave "$rw2 2>/dev/null" -n srec_cat "$sc2 2>/dev/null"
done
ROUNDS=$rounds python3 - <<'PY'
import json, os, statistics
def medians(name):
    return {x['command']: x['median'] for x in json.load(open(name))['results']}
rows = []
for k in range(1, int(os.environ['ROUNDS']) + 1):
    m, c = medians(f'merge{k}.json'), medians(f'crc{k}.json')
    f1, f, f2, w, s = m['floor-1block'], m['floor'], m['floor-rename'], m['romweave'], m['srec_cat']
    rows.append((s / w, w / f1, w / f, w / f2, c['srec_cat'] / c['romweave']))
    print(f'round {k}: merge floor-1block {f1 * 1e3:.1f} ms, floor {f * 1e3:.1f} ms, floor-rename {f2 * 1e3:.1f} ms, '
          f'romweave {w * 1e3:.1f} ms, srec_cat {s * 1e3:.1f} ms; '
          f'crc32 romweave {c["romweave"] * 1e3:.1f} ms, srec_cat {c["srec_cat"] * 1e3:.1f} ms')
med = [statistics.median(col) for col in zip(*rows)]
print(f'median of {len(rows)} rounds: merge srec_cat / romweave = {med[0]:.1f}x   romweave / floor-1block = {med[1]:.2f}x   '
      f'romweave / floor = {med[2]:.2f}x   romweave / floor-rename = {med[3]:.2f}x   '
      f'crc32 srec_cat / romweave = {med[4]:.1f}x')
PY
