#!/usr/bin/env python3
"""Checks romweave's -CK CRCs against independent references.

usage: crc_oracle.py ROMWEAVE
Over "123456789" each algorithm must give its published check value; over a random image
with a hole (left out by every side) romweave's result must equal a bit-by-bit reference,
srec_cat's CRC filter where srec_cat has the same algorithm, and binascii.crc32 for CRC-32.
The +offset control replaces the initial value; w and its sign choose width and byte order.
"""
import binascii
import random
import subprocess
import sys
import tempfile
import os

# code: name, width, poly, init, reflected, xorout, check, srec_cat filter arguments
MODELS = {
    5: ('CRC-16/CCITT-FALSE', 16, 0x1021, 0xFFFF, False, 0, 0x29B1, ['-broken', '-aug', '-most-to-least']),
    6: ('CRC-16/XMODEM', 16, 0x1021, 0, False, 0, 0x31C3, ['-xmodem', '-aug', '-most-to-least']),
    7: ('CRC-16/ARC', 16, 0x8005, 0, True, 0, 0xBB3D, ['-xmodem', '-aug', '-least-to-most', '-poly', 'ibm']),
    8: ('CRC-32', 32, 0x04C11DB7, 0xFFFFFFFF, True, 0xFFFFFFFF, 0xCBF43926, []),
    9: ('CRC-16/KERMIT', 16, 0x1021, 0, True, 0, 0x2189, ['-xmodem', '-aug', '-least-to-most']),
    10: ('CRC-16/MODBUS', 16, 0x8005, 0xFFFF, True, 0, 0x4B37, None),
}


def reflect(v, bits):
    return int(format(v, '0%db' % bits)[::-1], 2)


def reference(code, data, init=None):
    _, width, poly, init0, refl, xorout, _, _ = MODELS[code]
    mask = (1 << width) - 1
    r = (init0 if init is None else init) & mask
    for byte in data:
        r ^= (reflect(byte, 8) if refl else byte) << (width - 8)
        for _ in range(8):
            r = ((r << 1) ^ poly if r >> (width - 1) & 1 else r << 1) & mask
    if refl:
        r = reflect(r, width)
    return r ^ xorout


def hex_lines(chunks):
    out = []
    for base, data in chunks:
        for i in range(0, len(data), 16):
            a = base + i
            if i == 0 or a & 0xFFFF == 0:
                b = [2, 0, 0, 4, a >> 24, a >> 16 & 255]
                out.append(':' + ''.join('%02X' % x for x in b) + '%02X' % (-sum(b) & 255))
            part = data[i:i + 16]
            b = [len(part), a >> 8 & 255, a & 255, 0] + list(part)
            out.append(':' + ''.join('%02X' % x for x in b) + '%02X' % (-sum(b) & 255))
    return '\n'.join(out + [':00000001FF']) + '\n'


def image_of(hex_text):
    image, upper = {}, 0
    for line in hex_text.split():
        b = bytes.fromhex(line[1:])
        if b[3] == 4:
            upper = (b[4] << 8 | b[5]) << 16
        elif b[3] == 0:
            a = upper + (b[1] << 8 | b[2])
            for i, x in enumerate(b[4:-1]):
                image[a + i] = x
    return image


def romweave(prog, hexfile, ck):
    run = subprocess.run([prog, hexfile, ck], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f'romweave {ck} failed: {run.stderr}')
    return image_of(run.stdout), run.stderr


def value(image, at, n, big):
    b = bytes(image[at + i] for i in range(n))
    return int.from_bytes(b, 'big' if big else 'little')


def srec_cat(hexfile, args, width):
    flt = ['-crc16-b-e' if width == 16 else '-crc32-b-e', '0x100000'] + args
    run = subprocess.run(['srec_cat', hexfile, '-intel'] + flt + ['-crop', '0x100000', '0x100004',
                          '-o', '-', '-intel'], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f'srec_cat {flt} failed: {run.stderr}')
    return value(image_of(run.stdout), 0x100000, width // 8, True)


def main():
    prog = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        check = os.path.join(tmp, 'check.hex')
        with open(check, 'w') as f:
            f.write(hex_lines([(0, b'123456789')]))
        random.seed(16)
        low = bytes(random.getrandbits(8) for _ in range(3000))
        high = bytes(random.getrandbits(8) for _ in range(1203))
        data = os.path.join(tmp, 'data.hex')
        with open(data, 'w') as f:
            f.write(hex_lines([(0x1FF00, low), (0x21000, high)]))
        for code, (name, width, _, _, _, _, check_value, sc_args) in MODELS.items():
            n = width // 8
            img, _ = romweave(prog, check, f'-CK=0-8@100g{code}w{n}')
            got = value(img, 0x100, n, True)
            if got != check_value or reference(code, b'123456789') != check_value:
                failures.append(f'{name}: check {got:X}, expected {check_value:X}')
            # Over the image with a hole; little-endian as -CK's default, and with +offset.
            img, err = romweave(prog, data, f'-CK=1FF00-222FF@300000g{code}')
            got = value(img, 0x300000, n, False)
            want = reference(code, low + high)
            if got != want:
                failures.append(f'{name}: {got:X} over the image, reference {want:X}')
            if 'CRC range includes unused memory' not in err:
                failures.append(f'{name}: no warning for the hole')
            if sc_args is not None and srec_cat(data, sc_args, width) != want:
                failures.append(f'{name}: srec_cat gives {srec_cat(data, sc_args, width):X}, romweave {want:X}')
            if code == 8 and binascii.crc32(low + high) != got:
                failures.append(f'{name}: binascii.crc32 gives {binascii.crc32(low + high):X}')
            img, _ = romweave(prog, data, f'-CK=1FF00-222FF@300000+1D0Fg{code}w-{n}')
            got = value(img, 0x300000, n, False)
            want = reference(code, low + high, 0x1D0F)
            if got != want:
                failures.append(f'{name}: +1D0F gives {got:X}, reference {want:X}')
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
