#!/bin/bash
# Benchmark of arcat against GNU ar, side by side in one hyperfine run per task.
#   bench/arcat/bench.sh BIN_DIR [WORK_DIR]
# Library: 1000 modules with three global symbols each (about 1 KiB per module), as an
# arcat library and as an ar archive of ELF objects of the same symbols and similar size.
# Tasks: replace one module in the middle (ar r, which also rebuilds its symbol index as
# arcat does, and ar rS, which does not); extract that module into a file that exists (both
# replace it); list the modules; list the modules' symbols
# (ar has no symbol listing of its own, so nm -g stands in for it).
# Then the peak memory of arcat r and arcat s for libraries of 250 to 1000 modules and for
# modules of 1 KiB to 60 KiB, which must not grow with the library's size.
# The machine is shared and noisy: medians are quoted, and the ratios matter.
set -euo pipefail
bin=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
N=1000

make_modules() {  # $1 count, $2 TEXT records of 500 bytes per module, $3 directory
  mkdir -p "$3"
  for ((i = 0; i < $1; i++)); do
    n=$(printf %04d $i)
    "$bin/mkobj" -e "SYM u32:0 u16:0x10 \"text\" \"_f$n\" u32:2 u16:0x10 \"text\" \"_g$n\" u32:0 u16:0x16 \"\" \"_h$n\"; repeat $2 TEXT u32:0 \"text\" fill:500:$((i % 256)); END" "$3/m$n.obj"
  done
}
make_library() {  # $1 library, $2 directory of modules (arcat takes 255 names per run)
  rm -f "$1"
  (cd "$2" && ls | sort | xargs -n 250 "$bin/arcat" -q r "../$1")
}

echo "building $N modules in $work ..."
make_modules $N 2 mods
make_library base.lib mods
mkdir -p elf
for ((i = 0; i < N; i++)); do
  n=$(printf %04d $i)
  printf '\t.text\n\t.globl f%s\nf%s:\t.fill 1000,1,%d\n\t.globl g%s\ng%s:\tret\n\tcall h%s\n' $n $n $((i % 256)) $n $n $n > elf/m$n.s
  as -o elf/m$n.o elf/m$n.s
  rm elf/m$n.s
done
(cd elf && ls *.o | sort | xargs ar rcs ../base.a)
cp mods/m0500.obj m0500.obj
cp elf/m0500.o m0500.o
echo "arcat library: $(stat -c %s base.lib) bytes; ar archive: $(stat -c %s base.a) bytes"

hf() {  # name, arcat command, ar command, arcat's prepare, ar's prepare
  hyperfine -N --warmup 3 --runs 30 --export-json "$1.json" --prepare "$4" --prepare "$5" -n arcat "$2" -n ar "$3" >/dev/null
  python3 - "$1" <<'EOF'
import json, sys
name = sys.argv[1]
r = {x['command']: x for x in json.load(open(name + '.json'))['results']}
a, g = r['arcat']['median'], r['ar']['median']
print(f'{name:10s} arcat {a * 1000:8.2f} ms   ar {g * 1000:8.2f} ms   arcat/ar {a / g:6.3f}')
EOF
}
cp base.lib work.lib
cp base.a work.a
hf replace "$bin/arcat r work.lib m0500.obj" "ar r work.a m0500.o" "cp base.lib work.lib" "cp base.a work.a"
# The same without ar's symbol index (ar rS): less work for ar than arcat does.
hf replace-S "$bin/arcat r work.lib m0500.obj" "ar rS work.a m0500.o" "cp base.lib work.lib" "cp base.a work.a"
hf extract "$bin/arcat x work.lib m0500.obj" "ar x work.a m0500.o" true true
hf modules "$bin/arcat m work.lib" "ar t work.a" true true
hf symbols "$bin/arcat s work.lib" "nm -g work.a" true true

echo "peak memory (KiB) of arcat r and arcat s:"
for sizes in "250 2" "500 2" "1000 2" "250 120"; do
  set -- $sizes
  rm -rf m$1_$2 && make_modules $1 $2 m$1_$2 && make_library l$1_$2.lib m$1_$2
  cp m$1_$2/m0100.obj m0100.obj
  r=$( { /usr/bin/time -f %M "$bin/arcat" r l$1_$2.lib m0100.obj; } 2>&1 )
  s=$( { /usr/bin/time -f %M "$bin/arcat" s l$1_$2.lib >/dev/null; } 2>&1 )
  printf '  %4d modules of %6d bytes, library %9d bytes: r %6s  s %6s\n' $1 $(stat -c %s m$1_$2/m0100.obj) $(stat -c %s l$1_$2.lib) "$r" "$s"
done
