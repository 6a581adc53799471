#!/usr/bin/env python3
"""make_image.py PAGES NAME: NAME.bin (PAGES x 1024 pseudo-random bytes from address 0) and
NAME.desc, the same image as an absolute object-file description for mkobj."""
import random
import sys

pages, name = int(sys.argv[1]), sys.argv[2]
rnd = random.Random(1)
data = bytes(rnd.getrandbits(8) for _ in range(pages * 1024))
with open(name + '.bin', 'wb') as f:
    f.write(data)
with open(name + '.desc', 'w') as f:
    f.write('IDENT order:little "cpu"\n')
    for off in range(0, len(data), 500):
        f.write('TEXT u32:0x%X "" hex:%s\n' % (off, data[off:off + 500].hex()))
    f.write('END\n')
