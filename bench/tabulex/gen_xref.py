#!/usr/bin/env python3
"""Writes cross-reference data: LINES reference lines over SYMBOLS symbols and FILES source
files, in the compiler's layout ('~file', then 'name line' or '#name line'), to stdout.
Usage: gen_xref.py LINES [SYMBOLS [FILES [SEED]]]"""
import random
import sys

lines = int(sys.argv[1])
symbols = int(sys.argv[2]) if len(sys.argv) > 2 else 15000
files = int(sys.argv[3]) if len(sys.argv) > 3 else 500
rnd = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)

alpha = 'abcdefghijklmnopqrstuvwxyz'
chars = alpha + alpha.upper() + '0123456789_'
names = set()
while len(names) < symbols:
    n = rnd.choice(['_', '', '', 'F', '__', 'L']) + rnd.choice(alpha) + ''.join(
        rnd.choice(chars) for _ in range(rnd.randint(2, 17)))
    names.add(n)
names = sorted(names)
rnd.shuffle(names)
dirs = ['src', 'lib', 'drivers', 'app', 'test']
sources = ['%s/%s_%03d.c' % (rnd.choice(dirs), rnd.choice(['main', 'io', 'uart', 'timer', 'util', 'adc']), i)
           for i in range(files)]

out = []
per_file = lines // files
extra = lines - per_file * files
for i, src in enumerate(sources):
    out.append('~' + src)
    line = 1
    for _ in range(per_file + (1 if i < extra else 0)):
        line += rnd.randint(0, 3)
        name = names[rnd.randrange(symbols)]
        out.append(('#' if rnd.random() < 0.08 else '') + name + ' ' + str(line))
    if len(out) > 100000:
        sys.stdout.write('\n'.join(out) + '\n')
        out = []
if out:
    sys.stdout.write('\n'.join(out) + '\n')
