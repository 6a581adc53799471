#!/usr/bin/env python3
"""Compares defrin's output with an independent preprocessor (gcc -E -P -undef) on real
headers: avr-libc's device headers, selected with several device macros, and its plain C
library headers. For each header the source includes it and then uses every object-like
macro the header defines, one per line. The token streams are compared with line markers
and white space ignored; punctuators are compared one character at a time, because defrin
writes the tokens of an expansion without spaces between them.

Usage: conformance.py --bin <dir with defrin> [--verbose]
Exit status 0 when every file passes; 77 (skipped) when gcc or the headers are missing.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

AVR_INCLUDE = '/usr/lib/avr/include'
# The compiler's own headers (stddef.h, stdarg.h, stdbool.h) of the AVR cross compiler.
GCC_INCLUDE = next(iter(sorted(glob.glob('/usr/lib/gcc/avr/*/include'))), None)
DEVICES = ['__AVR_ATmega328P__', '__AVR_ATmega2560__', '__AVR_ATtiny85__', '__AVR_ATmega32U4__',
           '__AVR_ATmega8__', '__AVR_ATxmega128A1__', '__AVR_ATtiny13A__', '__AVR_AT90USB1287__']
DEVICE_HEADERS = ['avr/io.h', 'avr/sfr_defs.h', 'avr/interrupt.h', 'avr/eeprom.h', 'avr/pgmspace.h',
                  'avr/power.h', 'avr/sleep.h', 'avr/wdt.h', 'util/delay_basic.h', 'util/parity.h']
PLAIN_HEADERS = ['stdint.h', 'inttypes.h', 'limits.h', 'stdlib.h', 'string.h', 'ctype.h', 'errno.h',
                 'setjmp.h', 'assert.h', 'math.h', 'stdbool.h', 'stddef.h', 'stdarg.h', 'alloca.h',
                 'time.h', 'locale.h', 'fcntl.h', 'util/crc16.h', 'util/atomic.h', 'avr/version.h',
                 'avr/fuse.h', 'avr/lock.h', 'avr/signature.h', 'avr/boot.h', 'avr/cpufunc.h']

TOKEN = re.compile(r'''"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'|[A-Za-z_$][A-Za-z0-9_$]*|[0-9.][A-Za-z0-9_.]*|\S''')


def tokens(text):
    out = []
    for line in text.split('\n'):
        if re.match(r"\s*#\s*pragma\s+GCC\s+(system_header|poison)\b", line):
            continue  # the other preprocessor consumes this pragma itself
        if re.match(r'\s*#\s*\d+', line) or re.match(r'\s*#\s*line\b', line):
            continue  # line markers
        out.extend(TOKEN.findall(line))
    return out


# Names the independent preprocessor defines even with -undef; defrin is given them with -D.
GCC_PREDEFINED = ['__STDC_HOSTED__=1', '__STDC_UTF_16__=1', '__STDC_UTF_32__=1', '__STDC_VERSION__=201710L']


def include_args():
    return ['-I' + AVR_INCLUDE] + (['-I' + GCC_INCLUDE] if GCC_INCLUDE else [])


def object_macros(header, defines):
    src = '#include <%s>\n' % header
    r = subprocess.run(['gcc', '-E', '-dM', '-undef', '-nostdinc'] + include_args() + ['-D' + d for d in defines] + ['-'],
                       input=src, capture_output=True, text=True)
    names = []
    for line in r.stdout.splitlines():
        m = re.match(r'#define ([A-Za-z_][A-Za-z0-9_]*) ', line)
        if m and not m.group(1).startswith('__STDC'):
            names.append(m.group(1))
    return sorted(set(names))


def run_one(bindir, tmp, header, defines, verbose):
    names = object_macros(header, defines)
    src = os.path.join(tmp, 'use.c')
    with open(src, 'w') as f:
        f.write('#include <%s>\n' % header)
        for n in names:
            f.write('%s\n' % n)
    args = include_args() + ['-D' + d for d in defines]
    # -N255: the default of 31 significant characters cuts longer names on purpose.
    d = subprocess.run([os.path.join(bindir, 'defrin'), '-N255'] + ['-D' + x for x in GCC_PREDEFINED] + args + [src],
                       capture_output=True, text=True, errors='replace')
    g = subprocess.run(['gcc', '-E', '-P', '-undef', '-nostdinc'] + args + [src], capture_output=True, text=True,
                       errors='replace')
    if g.returncode != 0:
        return None, 'gcc failed: ' + g.stderr.strip()[:200]
    a, b = tokens(d.stdout), tokens(g.stdout)
    if a == b:
        note = '%d macros, %d tokens' % (len(names), len(b))
        if d.returncode != 0:
            # a warning or an error was reported, and the text still matches
            note += '; defrin status %d: %s' % (d.returncode, ' '.join(d.stderr.split())[-120:])
        return True, note
    i = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
    note = 'first difference at token %d: defrin %r, gcc %r' % (i, a[i - 3:i + 6], b[i - 3:i + 6])
    if d.returncode != 0:
        note += '; defrin status %d: %s' % (d.returncode, d.stderr.strip().splitlines()[-1:] )
    return False, note


def main():
    bindir = sys.argv[sys.argv.index('--bin') + 1]
    verbose = '--verbose' in sys.argv
    if not shutil.which('gcc') or not os.path.isdir(AVR_INCLUDE) or not GCC_INCLUDE:
        print('skipped: gcc, the avr-libc headers (%s) or the AVR compiler headers missing' % AVR_INCLUDE)
        sys.exit(77)
    runs = [(h, [dev]) for dev in DEVICES for h in DEVICE_HEADERS]
    runs += [(h, ['__AVR_ATmega328P__']) for h in PLAIN_HEADERS]
    passed = failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for header, defines in runs:
            ok, note = run_one(bindir, tmp, header, defines, verbose)
            if ok is None:
                continue
            if ok:
                passed += 1
            else:
                failed += 1
            if verbose or not ok:
                print('%s %s %s: %s' % ('PASS' if ok else 'FAIL', header, ' '.join(defines), note))
    print('%d of %d files pass' % (passed, passed + failed))
    sys.exit(0 if failed == 0 else 1)


if __name__ == '__main__':
    main()
