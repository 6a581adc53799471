#!/usr/bin/env python3
"""Benchmarks defrin against gcc -E and mcpp, side by side in one run, on three workloads
made by gen.py: a macro-heavy source, plain C text with few macros, and real device headers.
Prints the median wall time and peak memory of each tool and the ratio of defrin's median to
the faster of the other two (below 1.0: defrin is faster). The machine is shared and noisy.

Usage: bench.py --bin <dir with defrin> [--scale 1.0] [--runs 5] [--work <dir>]
mcpp takes over a minute on the macro-heavy input, so it runs once there.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))


def measure(cmd, runs):
    """Median wall time and peak resident memory (GNU time's %M) of `runs` runs."""
    times, peaks = [], []
    with tempfile.NamedTemporaryFile('r') as mem, open(os.devnull, 'wb') as null:
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run(['/usr/bin/time', '-f', '%M', '-o', mem.name] + cmd, stdout=null, stderr=null)
            times.append(time.perf_counter() - start)
            mem.seek(0)
            peaks.append(int(mem.read().split()[-1]) / 1024.0)
    return statistics.median(times), max(peaks)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bin', required=True)
    ap.add_argument('--scale', type=float, default=1.0)
    ap.add_argument('--runs', type=int, default=5)
    ap.add_argument('--work')
    a = ap.parse_args()
    work = a.work or tempfile.mkdtemp(prefix='defrin-bench-')
    subprocess.run([sys.executable, os.path.join(here, 'gen.py'), work, str(a.scale)], check=True)
    defrin = os.path.join(a.bin, 'defrin')
    inc = ['-I/usr/lib/avr/include']
    workloads = [('macro-heavy', 'macro.c', []), ('plain', 'plain.c', []), ('headers', 'headers.c', inc)]
    print('%-12s %10s %12s  %-8s %10s %10s   %s' % ('workload', 'input MB', 'output MB', 'tool', 'median s',
                                                   'peak MiB', 'ratio'))
    for name, fname, extra in workloads:
        src = os.path.join(work, fname)
        if not os.path.exists(src):
            continue
        out_mb = len(subprocess.run([defrin] + extra + [src], capture_output=True).stdout) / 1e6
        tools = [('defrin', [defrin] + extra + [src]), ('gcc -E', ['gcc', '-E'] + extra + [src])]
        if shutil.which('mcpp'):
            tools.append(('mcpp', ['mcpp'] + extra + [src]))
        res = {}
        for tool, cmd in tools:
            runs = 1 if (tool == 'mcpp' and name == 'macro-heavy') else a.runs
            res[tool] = measure(cmd, runs)
        best_other = min(v[0] for k, v in res.items() if k != 'defrin')
        for tool, (t, m) in res.items():
            ratio = '%.2f' % (res['defrin'][0] / best_other) if tool == 'defrin' else ''
            print('%-12s %10.1f %12.1f  %-8s %10.3f %10.1f   %s' % (name, os.path.getsize(src) / 1e6,
                                                                  out_mb, tool, t, m, ratio))
    if not a.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
