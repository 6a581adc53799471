#!/usr/bin/env python3
"""Reads and checks library files for the librarian's tests (an independent reader).

  lib.py settime LIB SECONDS...       set the entries' times in order (the last one repeats)
  lib.py expect LIB NAME[=TIME] ...   the entries in this order; TIME is seconds, or "now"
                                      (within a day of the current time), or "same" (equal
                                      to the previous entry's)
  lib.py bytes LIB HEX...             the whole file, byte for byte; "??" matches any byte
  lib.py contents LIB INDEX OUT       writes the stored contents of entry INDEX to OUT
"""
import struct
import sys
import time


def read(path):
    data = open(path, 'rb').read()
    dir_size, count = struct.unpack_from('<HH', data, 0)
    entries = []
    pos = 4
    for _ in range(count):
        sym_size, sym_count, size, t = struct.unpack_from('<HHII', data, pos)
        end = data.index(b'\0', pos + 12)
        name = data[pos + 12:end].decode('latin-1')
        entries.append({'at': pos, 'name': name, 'size': size, 'time': t, 'sym_size': sym_size})
        pos = end + 1 + sym_size
    if pos != 4 + dir_size:
        sys.exit(f'{path}: directory size {dir_size} but entries end at {pos - 4}')
    off = pos
    for e in entries:
        e['data'] = off
        off += e['size']
    if off != len(data):
        sys.exit(f'{path}: module data ends at {off}, file is {len(data)} bytes')
    return data, entries


def main(argv):
    cmd, path = argv[1], argv[2]
    data, entries = read(path)
    if cmd == 'settime':
        b = bytearray(data)
        times = [int(t) for t in argv[3:]]
        for i, e in enumerate(entries):
            struct.pack_into('<I', b, e['at'] + 8, times[min(i, len(times) - 1)])
        open(path, 'wb').write(b)
    elif cmd == 'expect':
        want = argv[3:]
        got = [e['name'] for e in entries]
        if [w.split('=')[0] for w in want] != got:
            sys.exit(f'entries {got}, expected {want}')
        prev = None
        for w, e in zip(want, entries):
            if '=' in w:
                t = w.split('=', 1)[1]
                ok = (t == 'now' and abs(e['time'] - time.time()) < 86400) or \
                     (t == 'same' and prev is not None and e['time'] == prev) or \
                     (t.isdigit() and e['time'] == int(t))
                if not ok:
                    sys.exit(f'{e["name"]}: time {e["time"]}, expected {t}')
            prev = e['time']
    elif cmd == 'bytes':
        want = ' '.join(argv[3:]).split()
        if len(want) != len(data):
            sys.exit(f'{len(data)} bytes, expected {len(want)}: {data.hex(" ")}')
        for i, (w, b) in enumerate(zip(want, data)):
            if w != '??' and int(w, 16) != b:
                sys.exit(f'byte {i}: {b:02x}, expected {w}: {data.hex(" ")}')
    elif cmd == 'contents':
        e = entries[int(argv[3])]
        open(argv[4], 'wb').write(data[e['data']:e['data'] + e['size']])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main(sys.argv)
