#!/bin/sh
# The start-up cost of all eight programs: --ver (the banner, no catalogue), --version, and a
# missing input (the catalogue is found, loaded and one message shown). With a baseline bin
# directory, each command is timed for both programs in one hyperfine run, and the ratio of
# the medians is shown (below 1: faster than the baseline). The machine is shared and noisy:
# run it more than once and read the ratios, not the absolute times.
# Usage: bench/startup/run.sh BIN_DIR [BASELINE_BIN_DIR]
# Each bin directory needs its installation's dat/ beside it (a build tree has one).
set -eu
[ $# -ge 1 ] || { echo "usage: $0 BIN_DIR [BASELINE_BIN_DIR]" >&2; exit 2; }
new_bin=$(cd "$1" && pwd)
old_bin=
[ $# -ge 2 ] && old_bin=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
n=0
for p in romform defrin romweave arcat dump symtrim tabulex linum; do
  for args in --ver --version; do echo "$p $args"; done
done > cmds.txt
cat >> cmds.txt <<'LIST'
romform missing.obj
defrin missing.c
romweave missing.hex
arcat t missing.lib
dump missing.obj
symtrim missing.obj
tabulex missing.xrf
linum missing.c
LIST
while IFS= read -r c; do
  n=$((n + 1))
  [ -x "$new_bin/${c%% *}" ] || continue
  if [ -n "$old_bin" ]; then
    hyperfine -N -i -w 20 -r 300 --export-json "$n.json" "$new_bin/$c" "$old_bin/$c" > /dev/null 2>&1
  else
    hyperfine -N -i -w 20 -r 300 --export-json "$n.json" "$new_bin/$c" > /dev/null 2>&1
  fi
  echo "$n $c" >> done.txt
done < cmds.txt
python3 - <<'PY'
import json, statistics
for line in open('done.txt'):
    n, cmd = line.rstrip('\n').split(' ', 1)
    r = json.load(open(n + '.json'))['results']
    m = [statistics.median(x['times']) * 1000 for x in r]
    out = f"{cmd:<24} median {m[0]:7.3f} ms"
    if len(m) > 1:
        out += f"   baseline {m[1]:7.3f} ms   ratio {m[0] / m[1]:.2f}"
    print(out)
PY
