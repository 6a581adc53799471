#!/usr/bin/env python3
"""Writes the benchmark inputs into a directory: macro.c (macro-heavy), plain.c (C text with
few macros) and headers.c (real device headers, every object-like macro used once)."""
import os
import random
import subprocess
import sys

out = sys.argv[1]
scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
os.makedirs(out, exist_ok=True)
rnd = random.Random(1)

# Macro-heavy: register access macros nested a few levels, as device code uses them.
with open(os.path.join(out, 'macro.c'), 'w') as f:
    f.write('#define SFR(a) (*(volatile unsigned char *)((a) + 0x20))\n')
    f.write('#define BIT(n) (1 << (n))\n')
    f.write('#define SETB(r, b) ((r) |= BIT(b))\n')
    f.write('#define CLRB(r, b) ((r) &= (unsigned char)~BIT(b))\n')
    f.write('#define TST(r, b) (((r) & BIT(b)) != 0)\n')
    f.write('#define MAX(a, b) ((a) > (b) ? (a) : (b))\n')
    f.write('#define MIN(a, b) ((a) < (b) ? (a) : (b))\n')
    f.write('#define CLAMP(x, lo, hi) MIN(MAX(x, lo), hi)\n')
    f.write('#define CAT(a, b) a##b\n#define STR(x) #x\n')
    for i in range(200):
        f.write('#define PORT%d SFR(0x%02X)\n#define PIN%d SFR(0x%02X)\n' % (i, i % 64, i, (i + 1) % 64))
    lines = int(160000 * scale)
    for i in range(lines):
        p = rnd.randrange(200)
        k = i % 5
        if k == 0:
            f.write('  SETB(PORT%d, %d); CLRB(PIN%d, %d);\n' % (p, i % 8, p, (i + 3) % 8))
        elif k == 1:
            f.write('  v = CLAMP(v + PORT%d, 0, 255); if (TST(PIN%d, 2)) w++;\n' % (p, p))
        elif k == 2:
            f.write('  CAT(reg, %d) = MAX(PORT%d, MIN(PIN%d, 7)); s = STR(PORT%d);\n' % (i, p, p, p))
        elif k == 3:
            f.write('  total += MAX(MAX(a%d, b%d), MAX(c, MIN(d, e))); /* step */\n' % (i % 97, i % 89))
        else:
            f.write('  PORT%d = PIN%d ^ BIT(%d);\n' % (p, p, i % 8))

# Plain text: C code with few macros and no expansion to speak of.
words = ['int', 'unsigned', 'return', 'while', 'for', 'if', 'else', 'value', 'count', 'index',
         'buffer', 'length', 'result', 'state', 'next', 'table', 'size_t', 'char', 'const', 'static']
with open(os.path.join(out, 'plain.c'), 'w') as f:
    f.write('#define LIMIT 100\n')
    target = int(30_000_000 * scale)
    n = 0
    i = 0
    while n < target:
        a, b, c = rnd.choice(words), rnd.choice(words), rnd.choice(words)
        line = '    %s_%d = %s[%d] + %s * 0x%X; /* %s %s */ // %d\n' % (a, i % 1000, b, i % 300, c, i, a, c, i)
        if i % 50 == 0:
            line = 'static int %s_fn%d(int x) { return x < LIMIT ? x : "%s"[0]; }\n' % (b, i, c)
        f.write(line)
        n += len(line)
        i += 1

# Real headers: device headers of several devices, each object-like macro used once.
inc = '/usr/lib/avr/include'
if os.path.isdir(inc):
    with open(os.path.join(out, 'headers.c'), 'w') as f:
        for dev in ['__AVR_ATmega328P__', '__AVR_ATmega2560__', '__AVR_ATxmega128A1__', '__AVR_AT90USB1287__',
                    '__AVR_ATtiny85__', '__AVR_ATmega32U4__']:
            r = subprocess.run(['gcc', '-E', '-dM', '-undef', '-nostdinc', '-I', inc, '-D' + dev, '-'],
                               input='#include <avr/io.h>\n', capture_output=True, text=True)
            names = sorted({l.split()[1] for l in r.stdout.splitlines()
                            if l.startswith('#define ') and '(' not in l.split()[1]})
            f.write('#define %s\n#include <avr/io.h>\n' % dev)
            for k in range(int(20 * scale) or 1):
                f.write(''.join('x = %s;\n' % n for n in names))
            f.write('#undef %s\n' % dev)
