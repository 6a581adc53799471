#!/bin/sh
# Benchmarks romform against objcopy and srec_cat on the same image, side by side in one
# hyperfine run, and against the I/O floor (reading the input with cat and writing the
# same number of output bytes with dd). Prints medians and ratios.
#
# Two floors are shown. "floor" truncates and rewrites its output in place. romform never
# does that: it writes a temporary beside the output and renames it over the old file, so
# that a failed run leaves the old file whole, and on ext4 a rename over an existing file
# also starts the new file's writeback. "floor+replace" does that work too (dd into a
# temporary, then mv over the output; one more process start than "floor").
#
#   bench/romform/bench.sh BIN_DIR [WORK_DIR]
#
# The image is 3900 pages (about 4 MB, just under the 4000-page limit), so it passes 1 MB
# (Intel HEX with -I) and most of it goes through the swap file. A 140-page image that fits
# in the 150 page buffers shows what the swap file costs per page.
set -e
bin=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work" && cd "$work"
[ -f big.obj ] || { python3 "$here/make_image.py" 3900 big && "$bin/mkobj" big.desc big.obj; }
[ -f small.obj ] || { python3 "$here/make_image.py" 140 small && "$bin/mkobj" small.desc small.obj; }
"$bin/mkobj" -e 'END' empty.obj

median() {  # median of a hyperfine JSON export, for command number $2
  python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]; print(r['median'])" "$1" "$2"
}

run() {  # run NAME FORMAT ROMFORM_OPT OBJCOPY_FMT SREC_FMT
  "$bin/romform" $3 big.obj rf.out
  bytes=$(wc -c < rf.out)
  hyperfine -N --warmup 3 --runs 30 --export-json "$1.json" \
    -n romform "$bin/romform $3 big.obj rf.out" \
    -n objcopy "objcopy -I binary -O $4 big.bin oc.out" \
    -n srec_cat "srec_cat big.bin -binary -o sc.out $5" \
    -n floor "sh -c 'cat big.obj > /dev/null; dd if=/dev/zero of=fl.out bs=1M count=$bytes iflag=count_bytes status=none'" \
    -n floor+replace "sh -c 'cat big.obj > /dev/null; dd if=/dev/zero of=fr.tmp bs=1M count=$bytes iflag=count_bytes status=none; mv -f fr.tmp fr.out'" \
    > "$1.txt"
  r=$(median "$1.json" 0); o=$(median "$1.json" 1); s=$(median "$1.json" 2); f=$(median "$1.json" 3); g=$(median "$1.json" 4)
  python3 -c "import sys; r,o,s,f,g=map(float,sys.argv[1:6]); print('%-6s romform %.1f ms  objcopy %.1f ms  srec_cat %.1f ms  floor %.1f ms  floor+replace %.1f ms   romform/objcopy %.2f  srec_cat/romform %.1f  romform/floor %.2f  romform/(floor+replace) %.2f' % (sys.argv[6], r*1e3, o*1e3, s*1e3, f*1e3, g*1e3, r/o, s/r, r/f, r/g))" "$r" "$o" "$s" "$f" "$g" "$2"
}

run ihex ihex "-I" ihex -intel
run srec srec "-M" srec -motorola

# The swap file: cost per page of the 3900-page image against the 140-page one, with the
# start-up of an empty conversion taken off both.
hyperfine -N --warmup 3 --runs 30 --export-json swap.json \
  -n big "$bin/romform -I big.obj b.out" -n small "$bin/romform -I small.obj s.out" -n empty "$bin/romform empty.obj e.out" > swap.txt
b=$(median swap.json 0); s=$(median swap.json 1); e=$(median swap.json 2)
python3 -c "import sys; b,s,e=map(float,sys.argv[1:4]); print('swap   per page: 3900 pages %.2f us, 140 pages %.2f us, ratio %.2f' % ((b-e)/3900*1e6, (s-e)/140*1e6, ((b-e)/3900)/((s-e)/140)))" "$b" "$s" "$e"
echo "(medians of 30 runs; the machine is shared and noisy; details in $work/*.txt)"
