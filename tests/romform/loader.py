#!/usr/bin/env python3
"""Checks the loader file of loader.cases' big-endian case against values worked out from
the layout: byte order code 2, big-endian fields, and a CRC recomputed bit by bit."""
import struct
import sys


def crc(reg, data):
    for b in data:
        for k in range(8):
            bit = (b >> k) & 1
            top = (reg >> 15) & 1
            reg = (reg << 1) & 0xFFFF
            if bit != top:
                reg ^= 0x8005
    return reg


d = open(sys.argv[1], 'rb').read()
m = bytes([0x4D, 2, 1, 70])
want = m + b'?' + struct.pack('>H', crc(0, m + b'?'))
rest = bytes([1, 4, 2, 0x10, 2, 1, 70, 1]) + b'l'
rest += b'L\x01' + struct.pack('>HI', 0, 1) + b'\x01a\0\0\0'
rest += b'L\x04' + struct.pack('>HI', 1, 2) + b'\x01b\0\0\0'
rest += b'L\x05' + struct.pack('>HI', 3, 3) + b'\x01c\0\0\0'
rest += b'Q\x01' + struct.pack('>I', 0x10) + b'9\x01\x01'
rest += b'=\0\0' + struct.pack('>I', 0x10)
want += rest + struct.pack('>H', crc(0, rest)) + b'\xff'
if d != want:
    print('got ', d.hex(' '))
    print('want', want.hex(' '))
    sys.exit(1)
