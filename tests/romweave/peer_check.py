#!/usr/bin/env python3
"""HEX and S-record files written by other tools, and srec_cat as the oracle for romweave.

usage: peer_check.py make KIND FILE     writes FILE with the tool that KIND names
       peer_check.py same OUT IN...     srec_cat reads in OUT (Intel HEX) the union of the
                                        images of the IN files, and srec_info the start
                                        address of the first IN that has one (--no-start:
                                        OUT has none)
KIND: objcopy-segment (02, 03), objcopy-linear (04, 05), avr-objcopy (02, 03),
srec_cat-linear (04, 05), srec_cat-segment (02, 03), gpasm-inhx8m, gpasm-inhx32,
sdcc-packihx (records out of address order), srec_cat-srec (S0 S1 S5 S9),
objcopy-srec (S0 S2 S8), objcopy-srec3 (S0 S3 S7).
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

PIC16 = """    list p=16f84a
    org 0
    goto start
    org 4
    retfie
start:
    movlw 0x55
    movwf 0x0c
    goto $
    org 0x2100
    de 1, 2, 3
    __config 0x3FF1
    end
"""
PIC18 = """    list p=18f452
    org 0
    goto start
    org 0x20
start:
    movlw 0x55
    bra start
    config 0x300001, 0x22
    config 0x300006, 0x81
    org 0xF00000
    de 1, 2, 3
    end
"""
PIC18 = PIC18.replace('    config ', '    __config ')
SDCC = """__code unsigned char table[] = {1, 2, 3, 4};
volatile unsigned char n;
void timer(void) __interrupt(1) { ++n; }
void main(void) { for (;;) n = table[n & 3]; }
"""


def run(cmd, **kw):
    p = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if p.returncode != 0:
        sys.exit(f'{cmd[0]} failed: {p.stderr.strip()}')
    return p


def blob(tmp, size=3000, seed=19):
    random.seed(seed)
    path = os.path.join(tmp, 'blob.bin')
    with open(path, 'wb') as f:
        f.write(bytes(random.getrandbits(8) for _ in range(size)))
    return path


def make(kind, out):
    out = os.path.abspath(out)
    with tempfile.TemporaryDirectory() as tmp:
        b = blob(tmp)
        if kind == 'objcopy-segment':
            run(['objcopy', '-I', 'binary', '-O', 'ihex', '--change-addresses', '0x1F000', '--set-start', '0x80', b, out])
        elif kind == 'objcopy-linear':
            run(['objcopy', '-I', 'binary', '-O', 'ihex', '--change-addresses', '0x1234F800', '--set-start', '0x100', b, out])
        elif kind == 'avr-objcopy':
            run(['avr-objcopy', '-I', 'binary', '-O', 'ihex', '--change-addresses', '0x3E000', b, out])
        elif kind == 'srec_cat-linear':
            run(['srec_cat', b, '-binary', '-offset', '0x2FF00', '-execution-start-address', '0x2FF40',
                 '-o', out, '-intel'])
        elif kind == 'srec_cat-segment':
            run(['srec_cat', b, '-binary', '-offset', '0x4F800', '-execution-start-address', '0x4F810',
                 '-o', out, '-intel', '-address-length=3'])
        elif kind in ('gpasm-inhx8m', 'gpasm-inhx32'):
            src = os.path.join(tmp, 'p.asm')
            with open(src, 'w') as f:
                f.write(PIC16 if kind == 'gpasm-inhx8m' else PIC18)
            run(['gpasm', '-a', kind[6:], src, '-o', os.path.join(tmp, 'p.hex')], cwd=tmp)
            shutil.copy(os.path.join(tmp, 'p.hex'), out)
        elif kind == 'sdcc-packihx':
            with open(os.path.join(tmp, 's.c'), 'w') as f:
                f.write(SDCC)
            run(['sdcc', '-mmcs51', 's.c'], cwd=tmp)
            with open(out, 'w') as f:
                f.write(run(['packihx', os.path.join(tmp, 's.ihx')]).stdout)
        elif kind == 'srec_cat-srec':
            run(['srec_cat', b, '-binary', '-offset', '0x6000', '-execution-start-address', '0x6010', '-o', out,
                 '-motorola'])
        elif kind == 'objcopy-srec':
            run(['objcopy', '-I', 'binary', '-O', 'srec', '--change-addresses', '0x7F800', '--set-start', '0x20',
                 b, out])
        elif kind == 'objcopy-srec3':
            run(['objcopy', '-I', 'binary', '-O', 'srec', '--srec-forceS3', '--change-addresses', '0x80FF0000', b, out])
        else:
            sys.exit(f'unknown kind {kind}')


def fmt(path):
    with open(path) as f:
        for line in f:
            if line.strip():
                return '-motorola' if line.startswith('S') else '-intel'
    return '-intel'


def image(path):
    p = run(['srec_cat', path, fmt(path), '-o', '-', '-motorola', '-address-length=4'])
    img = {}
    for line in p.stdout.splitlines():
        if line.startswith('S3'):
            n, a = int(line[2:4], 16), int(line[4:12], 16)
            for i in range(n - 5):
                img[a + i] = int(line[12 + 2 * i:14 + 2 * i], 16)
    return img


def start(path):
    m = re.search(r'Execution Start Address: ([0-9A-F]+)', run(['srec_info', path, fmt(path)]).stdout)
    return int(m.group(1), 16) if m else None


def same(out, inputs, want_start=True):
    want = {}
    for path in inputs:
        for a, v in image(path).items():
            want.setdefault(a, v)
    got = image(out)
    if got != want:
        diff = sorted(set(got) ^ set(want)) or [a for a in sorted(got) if got[a] != want[a]]
        sys.exit(f'images differ: {len(got)} bytes in {out}, {len(want)} in the inputs; first at {diff[0]:X}h')
    starts = [s for s in map(start, inputs) if s is not None]
    if want_start and starts and start(out) != starts[0]:
        sys.exit(f'start address {start(out)} in {out}, {starts[0]:X}h in the inputs')
    if not want_start and start(out) is not None:
        sys.exit(f'{out} has a start address')
    if want_start and not starts:
        sys.exit('no input has a start address')


def main():
    if sys.argv[1] == 'make':
        make(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == 'same':
        args = [a for a in sys.argv[3:] if a != '--no-start']
        same(sys.argv[2], args, '--no-start' not in sys.argv)
    return 0


if __name__ == '__main__':
    sys.exit(main())
