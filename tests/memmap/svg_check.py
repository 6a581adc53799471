#!/usr/bin/env python3
"""Reads the memory-map picture of a fixture back with an XML parser and checks it.

romweave's fixture: a boot loader at 0 with fill behind it, an application across the 64 KB
boundary 110000h with a small gap inside, a data block at 2 MB that lies outside both
regions, and a serial number, a string and a checksum result at 3 MB. The three long gaps
must be breaks; the short one stays to scale.

  content  every used range of the log is one band in its owner's colour, with its start
           and end labels; the 64 KB label; the legend's byte counts; the breaks; the
           regions' fill; the warning for data outside every region
  render   rsvg-convert makes a PNG of the picture's size that is not blank (exit 77 when
           rsvg-convert is not installed)
  romform  the same reading of romform's picture of an object file, the psects as owners
           and a region file (see romform_content)
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

NS = '{http://www.w3.org/2000/svg}'


def hex_file(blocks):
    """Intel HEX text for {address: bytes}, with extended linear address records."""
    lines = []
    upper = None
    for addr, data in sorted(blocks.items()):
        for off in range(0, len(data), 16):
            a = addr + off
            if a >> 16 != upper:
                upper = a >> 16
                rec = bytes([2, 0, 0, 4, upper >> 8, upper & 0xFF])
                lines.append(':' + rec.hex().upper() + '%02X' % (-sum(rec) & 0xFF))
            chunk = data[off:off + 16]
            if (a & 0xFFFF) + len(chunk) > 0x10000:
                raise ValueError('record across 64 KB')
            rec = bytes([len(chunk), (a >> 8) & 0xFF, a & 0xFF, 0]) + chunk
            lines.append(':' + rec.hex().upper() + '%02X' % (-sum(rec) & 0xFF))
    lines.append(':00000001FF')
    return '\n'.join(lines) + '\n'


def pattern(n, seed):
    return bytes((i * 7 + seed) & 0xFF for i in range(n))


def run_fixture(bin_dir, work):
    files = {
        'boot.hex': {0x0: pattern(0x1000, 1)},
        'app.hex': {0x10F000: pattern(0x4000, 2), 0x113100: pattern(0x1000, 3)},
        'data.hex': {0x200000: pattern(0x800, 4)},
    }
    for name, blocks in files.items():
        with open(os.path.join(work, name), 'w') as f:
            f.write(hex_file(blocks))
    with open(os.path.join(work, 'regions.txt'), 'w') as f:
        f.write('# the fixture\'s memories\nflash 0 200000\neeprom 300000 100\n')
    cmd = [os.path.join(bin_dir, 'romweave'), 'boot.hex', 'app.hex', 'data.hex', '-FILL=FF@1000-10FF',
           '-SERIAL=12345678@300000', '-STRING@300004=ABC', '-CK=0-FFF@300008w-4', '-Oout.hex',
           '-LOGFILE=out.log', '-MAP=map.svg,regions.txt']
    p = subprocess.run(cmd, cwd=work, capture_output=True, text=True)
    return p


def log_ranges(text):
    """{owner description: [(first, last), ...]} from the log's memory usage."""
    usage = text.split('### Memory Usage ###', 1)[1]
    usage = re.split(r'\n###', usage, maxsplit=1)[0]
    ranges = {}
    owner = None
    for line in usage.split('\n'):
        m = re.match(r'^ (.*) ranges:$', line)
        if m:
            owner = m.group(1)
            ranges[owner] = []
            continue
        m = re.match(r'^  ([0-9A-F]+)h - ([0-9A-F]+)h$', line)
        if m:
            ranges[owner].append((int(m.group(1), 16), int(m.group(2), 16)))
    ranges.pop('Unused memory', None)
    return ranges


def picture(root, owners, check):
    """The checks that hold for any picture whose owners' ranges are known: SVG 1.1 with
    nothing active in it, a legend line per owner with its bytes and ranges in a colour of its
    own, one band per range in that colour with its start and end labels, labels that never
    overlap, the one 64 KB label (both fixtures cross 110000h), and a break for each gap of
    64 KB or more. Returns the used ranges, sorted, and the gaps between them."""
    check(root.tag == NS + 'svg' and root.get('version') == '1.1', 'not SVG 1.1')
    for bad in ('script', 'image', 'foreignObject', 'a'):
        check(not root.findall('.//' + NS + bad), 'has a <%s>' % bad)

    # Legend: name -> (colour, bytes).
    legend = {}
    for g in root.iter(NS + 'g'):
        if g.get('class') != 'legend':
            continue
        rect, text = g.find(NS + 'rect'), g.find(NS + 'text')
        m = re.match(r'^(.*) \[\w+\]: (\d+) bytes in (\d+) ranges?$', text.text or '')
        if m:
            legend[m.group(1)] = (rect.get('fill'), int(m.group(2)), int(m.group(3)))
    check(set(legend) == set(owners), 'legend owners %s, expected owners %s' % (sorted(legend), sorted(owners)))
    for owner, rs in owners.items():
        if owner in legend:
            total = sum(b - a + 1 for a, b in rs)
            check(legend[owner][1] == total, '%s: legend %d bytes, expected %d' % (owner, legend[owner][1], total))
            check(legend[owner][2] == len(rs), '%s: legend %d ranges, expected %d' % (owner, legend[owner][2], len(rs)))
    colours = [c for c, _, _ in legend.values()]
    check(len(set(colours)) == len(colours), 'owners share a colour: %s' % colours)

    # One band per used range, in its owner's colour; nothing merged.
    bands = {}
    for r in root.iter(NS + 'rect'):
        if r.get('class') == 'range':
            title = r.find(NS + 'title').text
            m = re.match(r'^(.*): ([0-9A-F]+)h to ([0-9A-F]+)h, (\d+) bytes$', title)
            key = (m.group(1), int(m.group(2), 16), int(m.group(3), 16))
            check(key not in bands, 'two bands for %s' % (key,))
            bands[key] = r
    want = {(o, a, b) for o, rs in owners.items() for a, b in rs}
    check(set(bands) == want, 'bands %s, expected %s' % (sorted(set(bands) ^ want), ''))
    for (owner, a, b), r in bands.items():
        if owner in legend:
            check(r.get('fill') == legend[owner][0], '%s %Xh: colour %s, legend %s' % (owner, a, r.get('fill'), legend[owner][0]))
        check(float(r.get('height')) >= 2, '%s %Xh is not visible' % (owner, a))
    check(not [p for p in root.iter(NS + 'path') if p.get('class') == 'merged'], 'merged shapes in the fixture')

    # Address labels: the start and the end of every range, at or just below its band.
    def texts(cls):
        return [(t.text, float(t.get('y'))) for t in root.iter(NS + 'text') if t.get('class') == cls]
    starts, ends = texts('start'), texts('end')
    check(sorted(int(t[:-1], 16) for t, _ in starts) == sorted(a for _, a, _ in want), 'start labels %s' % starts)
    check(sorted(int(t[:-1], 16) for t, _ in ends) == sorted(b for _, _, b in want), 'end labels %s' % ends)
    by_start = {a: r for (_, a, _), r in bands.items()}
    for t, y in starts:
        r = by_start.get(int(t[:-1], 16))
        if r is not None:
            check(y >= float(r.get('y')), 'start label %s above its band' % t)
    # Labels never overlap: each is at least a line below the one before.
    ys = sorted(y for _, y in starts + ends)
    check(all(b - a >= 11.9 for a, b in zip(ys, ys[1:])), 'labels overlap')
    check([t for t, _ in texts('kb64')] == ['110000h'], '64 KB labels %s' % texts('kb64'))

    # A break for each long gap, showing its length; a short gap stays to scale.
    used = sorted((a, b) for _, a, b in want)
    gaps = [n[0] - p[1] - 1 for p, n in zip(used, used[1:]) if n[0] > p[1] + 1]
    long_gaps = sorted('%Xh' % g for g in gaps if g >= 0x10000)
    breaks = [g for g in root.iter(NS + 'g') if g.get('class') == 'break']
    shown = sorted(re.search(r'\(([0-9A-F]+h) bytes\)', g.find(NS + 'text').text).group(1) for g in breaks)
    check(shown == long_gaps, 'breaks %s, long gaps %s' % (shown, long_gaps))
    return used, gaps


def regions(root, used, memories, check):
    """A frame for each of `memories` ((name, start, size), ...) with how much of it is used,
    and one red mark for the data outside every region."""
    frames = [r for r in root.iter(NS + 'rect') if r.get('class') == 'region']
    check(len(frames) == len(memories), '%d region frames' % len(frames))
    region_texts = [t.text for t in root.iter(NS + 'text') if t.get('class') == 'region']
    for name, start, size in memories:
        inside = sum(max(0, min(b + 1, start + size) - max(a, start)) for a, b in used)
        line = 'region %s %Xh to %Xh: %d of %d bytes used' % (name, start, start + size - 1, inside, size)
        check(any(t.startswith(line) for t in region_texts), 'no legend line "%s" in %s' % (line, region_texts))
    outside = [p for p in root.iter(NS + 'path') if p.get('class') == 'outside']
    check(len(outside) == 1 and outside[0].get('d').count('M') == 1, 'red marks %s' % outside)


def checker():
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)
    return failures, check


def content(bin_dir):
    failures, check = checker()
    with tempfile.TemporaryDirectory() as work:
        p = run_fixture(bin_dir, work)
        check(p.returncode == 0, 'romweave status %d: %s' % (p.returncode, p.stderr))
        with open(os.path.join(work, 'out.log')) as f:
            log = log_ranges(f.read())
        root = ET.parse(os.path.join(work, 'map.svg')).getroot()
    expected_owners = {'boot.hex', 'app.hex', 'data.hex', 'Filled ROM', 'Stored serial code',
                       'Stored ASCII string', 'Stored checksum result'}
    check(set(log) == expected_owners, 'log owners %s' % sorted(log))
    used, gaps = picture(root, log, check)
    check(len([g for g in gaps if g >= 0x10000]) == 3 and len(gaps) == 4, 'fixture gaps %s' % gaps)
    # Regions: a frame each, the fill from the log's ranges, the data at 2 MB outside.
    regions(root, used, (('flash', 0, 0x200000), ('eeprom', 0x300000, 0x100)), check)
    check('(1303)' in p.stderr and '2048 bytes' in p.stderr and '200000h' in p.stderr, 'warning: %r' % p.stderr)
    return failures


def romform_content(bin_dir):
    """romform's picture of an object file: the psects that text records name are the owners.
    text at 0 is taken over in part by a later record of boot, data crosses the 64 KB
    boundary 110000h, and const at 2 MB lies outside the one region."""
    stores = [('text', 0x0, 0x800), ('boot', 0x100, 0x40), ('data', 0x10F000, 0x2000),
              ('data', 0x111100, 0x80), ('const', 0x200000, 0x100)]
    owners = {'text': [(0x0, 0xFF), (0x140, 0x7FF)], 'boot': [(0x100, 0x13F)],
              'data': [(0x10F000, 0x110FFF), (0x111100, 0x11117F)], 'const': [(0x200000, 0x2000FF)]}
    failures, check = checker()
    records = []
    for psect, addr, n in stores:
        for off in range(0, n, 256):
            records.append('TEXT u32:0x%X "%s" fill:%d:%d' % (addr + off, psect, min(256, n - off), len(records) & 0xFF))
    with tempfile.TemporaryDirectory() as work:
        mk = subprocess.run([os.path.join(bin_dir, 'mkobj'), '-e', '; '.join(records + ['END']), 'a.obj'],
                            cwd=work, capture_output=True, text=True)
        if mk.returncode != 0:
            return ['mkobj status %d: %s' % (mk.returncode, mk.stderr)]
        with open(os.path.join(work, 'reg.txt'), 'w') as f:
            f.write('flash 0 200000\n')
        p = subprocess.run([os.path.join(bin_dir, 'romform'), '-I', '--map-regions=reg.txt', '--map=map.svg',
                            'a.obj', 'a.hex'], cwd=work, capture_output=True, text=True)
        check(p.returncode == 0, 'romform status %d: %s' % (p.returncode, p.stderr))
        root = ET.parse(os.path.join(work, 'map.svg')).getroot()
    used, gaps = picture(root, owners, check)
    check(len([g for g in gaps if g >= 0x10000]) == 2 and len(gaps) == 3, 'fixture gaps %s' % gaps)
    regions(root, used, (('flash', 0, 0x200000),), check)
    check('(1303)' in p.stderr and '256 bytes' in p.stderr and '200000h' in p.stderr, 'warning: %r' % p.stderr)
    return failures


def png_pixels(path):
    """(width, height, rows of RGB or RGBA tuples) of an 8-bit non-interlaced PNG."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG')
    pos, idat, head = 8, b'', None
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            head = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    width, height, depth, colour, _, _, interlace = head
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError('unexpected PNG layout %s' % (head,))
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


def render(bin_dir):
    tool = shutil.which('rsvg-convert')
    if tool is None:
        print('rsvg-convert is not installed (Debian package librsvg2-bin)')
        sys.exit(77)
    failures = []
    with tempfile.TemporaryDirectory() as work:
        p = run_fixture(bin_dir, work)
        if p.returncode != 0:
            return ['romweave status %d: %s' % (p.returncode, p.stderr)]
        svg = os.path.join(work, 'map.svg')
        root = ET.parse(svg).getroot()
        want_w, want_h = int(float(root.get('width'))), int(float(root.get('height')))
        r = subprocess.run([tool, '-o', os.path.join(work, 'map.png'), svg], capture_output=True, text=True)
        if r.returncode != 0 or r.stderr:
            return ['rsvg-convert: %d %s' % (r.returncode, r.stderr)]
        width, height, bpp, rows = png_pixels(os.path.join(work, 'map.png'))
        legend_colours = {tuple(int(g.find(NS + 'rect').get('fill')[i:i + 2], 16) for i in (1, 3, 5))
                          for g in root.iter(NS + 'g')
                          if g.get('class') == 'legend' and g.find(NS + 'rect').get('fill', 'none') != 'none'}
    if (width, height) != (want_w, want_h):
        failures.append('PNG is %dx%d, the SVG %dx%d' % (width, height, want_w, want_h))
    seen, inked = set(), 0
    for row in rows:
        for x in range(0, len(row), bpp):
            px = tuple(row[x:x + 3])
            seen.add(px)
            inked += px != (255, 255, 255)
    if inked < width * height // 10:
        failures.append('only %d of %d pixels are not white' % (inked, width * height))
    missing = legend_colours - seen
    if missing:
        failures.append('colours of the legend not in the PNG: %s' % sorted(missing))
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bin', required=True)
    ap.add_argument('what', choices=('content', 'render', 'romform'))
    args = ap.parse_args()
    bin_dir = os.path.abspath(args.bin)
    failures = {'content': content, 'render': render, 'romform': romform_content}[args.what](bin_dir)
    for f in failures:
        print('FAIL:', f)
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
