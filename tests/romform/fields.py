#!/usr/bin/env python3
"""fields.py FILE ORDER CHECK...: checks fields of a binary file.

ORDER is le or be (the order of 2- and 4-byte fields). A CHECK is one of
  OFF:W=VALUE   the W-byte field (W 1, 2 or 4) at offset OFF has VALUE
  OFF:hex=HEX   the bytes at OFF are HEX
  size=N        the file is N bytes long
Numbers may be decimal or 0x hexadecimal. Every failing check is listed.
"""
import sys

data = open(sys.argv[1], 'rb').read()
order = {'le': 'little', 'be': 'big'}[sys.argv[2]]
bad = []
for check in sys.argv[3:]:
    where, want = check.split('=', 1)
    if where == 'size':
        got = len(data)
        ok = got == int(want, 0)
    else:
        off, kind = where.split(':')
        off = int(off, 0)
        if kind == 'hex':
            w = bytes.fromhex(want)
            got = data[off:off + len(w)].hex()
            ok = data[off:off + len(w)] == w
        else:
            width = int(kind)
            got = int.from_bytes(data[off:off + width], order) if off + width <= len(data) else None
            ok = got == int(want, 0)
        if isinstance(got, int):
            got = '0x%X' % got
    if not ok:
        bad.append('%s: got %s' % (check, got))
if bad:
    print('\n'.join(bad))
    sys.exit(1)
