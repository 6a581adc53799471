#!/usr/bin/env python3
"""Two builds of romform on the bench image, run in turn (old, new, new, old, ...) so that
the load of a shared machine falls on both alike; prints the median of each and their ratio
per format, and whether the outputs are byte for byte the same.

  bench/romform/compare.py OLD_BIN_DIR NEW_BIN_DIR [RUNS] [WORK_DIR]

The image is the 3900-page one of bench.sh (made with make_image.py and mkobj from NEW).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

old, new = (os.path.abspath(d) for d in sys.argv[1:3])
if old == new:
    sys.exit('compare.py: give two different bin directories')
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 100
work = sys.argv[4] if len(sys.argv) > 4 else tempfile.mkdtemp()
here = os.path.dirname(os.path.abspath(__file__))
os.makedirs(work, exist_ok=True)
os.chdir(work)
if not os.path.exists('big.obj'):
    subprocess.run([sys.executable, os.path.join(here, 'make_image.py'), '3900', 'big'], check=True)
    subprocess.run([os.path.join(new, 'mkobj'), 'big.desc', 'big.obj'], check=True)
env = dict(os.environ, SOURCE_DATE_EPOCH='0')
# The same names in two directories: the S0 record and the loader file hold them.
for d in ('old', 'new'):
    os.makedirs(d, exist_ok=True)
for fmt in ['-I', '-M', '-T', '-B', '-UB']:
    times = {old: [], new: []}
    for i in range(runs):
        for d in (old, new) if i % 2 == 0 else (new, old):
            start = time.perf_counter()
            subprocess.run([os.path.join(d, 'romform'), fmt, '../big.obj', 'out'], check=True, env=env,
                           cwd='new' if d == new else 'old')
            times[d].append(time.perf_counter() - start)
    same = open('old/out', 'rb').read() == open('new/out', 'rb').read()
    a, b = statistics.median(times[old]), statistics.median(times[new])
    print('%-4s old %.2f ms  new %.2f ms  new/old %.3f  outputs %s' % (fmt, a * 1e3, b * 1e3, b / a,
                                                                    'identical' if same else 'DIFFER'))
print('(medians of %d interleaved runs each; the machine is shared and noisy; work dir %s)' % (runs, work))
