#!/usr/bin/env python3
"""Writes a test image two ways: as an object-file description for mkobj, and as the plain
binary pieces that srec_cat reads to decode the same image independently.

  mkimage.py NAME [--big] [--start A] [--chunk N] ADDR:LEN ...

writes NAME.desc (IDENT, TEXT records of at most N data bytes, START, END), NAME.N.bin per
piece, NAME.args, the srec_cat input arguments of all pieces, and NAME.ranges, their address
ranges as srec_cat writes them (start and end, the end exclusive). The bytes are a fixed
pseudo-random sequence, so every piece differs from its neighbours.
"""
import sys


def main():
    args = sys.argv[1:]
    name = args.pop(0)
    order = 'little'
    start = None
    chunk = 200
    pieces = []
    while args:
        a = args.pop(0)
        if a == '--big':
            order = 'big'
        elif a == '--start':
            start = int(args.pop(0), 0)
        elif a == '--chunk':
            chunk = int(args.pop(0), 0)
        else:
            addr, length = a.split(':')
            pieces.append((int(addr, 0), int(length, 0)))
    state = 12345
    lines = ['IDENT order:%s "testcpu"' % order]
    srec_args = []
    for n, (addr, length) in enumerate(pieces):
        data = bytearray()
        for _ in range(length):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            data.append((state >> 16) & 0xFF)
        with open('%s.%d.bin' % (name, n), 'wb') as f:
            f.write(data)
        srec_args.append('%s.%d.bin -binary -offset 0x%X' % (name, n, addr))
        for off in range(0, length, chunk):
            part = data[off:off + chunk]
            lines.append('TEXT u32:0x%X "text" hex:%s' % (addr + off, part.hex()))
    if start is not None:
        lines.append('START u32:0x%X ""' % start)
    lines.append('END')
    with open(name + '.desc', 'w') as f:
        f.write('\n'.join(lines) + '\n')
    with open(name + '.args', 'w') as f:
        f.write(' '.join(srec_args) + '\n')
    with open(name + '.ranges', 'w') as f:
        f.write(' '.join('0x%X 0x%X' % (a, a + n) for a, n in pieces) + '\n')


main()
