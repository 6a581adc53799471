#!/usr/bin/env python3
"""Decodes an Intel HEX file with srec_cat and compares the image with the expected one.

usage: srec_image.py FILE [SPEC ...]
SPEC is ADDR:BYTES (hex bytes stored from ADDR on) or FIRST-LAST:BYTES (the bytes repeated
from FIRST through LAST). The image must hold exactly these bytes and nothing else; no SPEC
means an empty image. srec_cat must read the file without a complaint.
"""
import subprocess
import sys


def expected(specs):
    image = {}
    for spec in specs:
        where, data = spec.split(':')
        data = bytes.fromhex(data)
        if '-' in where:
            first, last = (int(x, 16) for x in where.split('-'))
        else:
            first = int(where, 16)
            last = first + len(data) - 1
        for i, a in enumerate(range(first, last + 1)):
            image[a] = data[i % len(data)]
    return image


def decoded(path):
    run = subprocess.run(['srec_cat', path, '-intel', '-o', '-', '-motorola', '-address-length=4'],
                         capture_output=True, text=True)
    if run.returncode != 0 or run.stderr:
        sys.exit(f'srec_cat rejected {path}: {run.stderr.strip()}')
    image = {}
    for line in run.stdout.splitlines():
        if not line.startswith('S3'):
            continue
        count = int(line[2:4], 16)
        addr = int(line[4:12], 16)
        for i in range(count - 5):
            image[addr + i] = int(line[12 + 2 * i:14 + 2 * i], 16)
    return image


def main():
    got, want = decoded(sys.argv[1]), expected(sys.argv[2:])
    if got == want:
        return 0
    for a in sorted(set(got) | set(want)):
        if got.get(a) != want.get(a):
            g, w = got.get(a), want.get(a)
            print(f'first difference at {a:X}h: srec_cat reads {g if g is None else f"{g:02X}"}, '
                  f'expected {w if w is None else f"{w:02X}"}', file=sys.stderr)
            break
    return 1


if __name__ == '__main__':
    sys.exit(main())
