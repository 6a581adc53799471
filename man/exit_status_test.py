#!/usr/bin/env python3
"""Every exit status that the CLI case tables expect of a program is listed in the EXIT STATUS
section of its manual page.

The statuses come from the cases in tests/<program>/*.cases (a case without `status:` expects
0); the page's statuses are the *<n>* headings of its EXIT STATUS section. A status that the
page lists and no case expects is only noted (an interrupt or a failed seek, for instance, is
hard to bring about in a table).

usage: exit_status_test.py --tests <tests dir> --pages <man source dir> [program...]
"""
import glob
import os
import re
import sys

PROGRAMS = ['romform', 'defrin', 'romweave', 'arcat', 'dump', 'symtrim', 'tabulex', 'linum']


def page_statuses(path):
    """The statuses of the headings in the EXIT STATUS section, in page order."""
    statuses = []
    inside = False
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('# '):
                inside = line.strip() == '# EXIT STATUS'
            elif inside:
                m = re.match(r'^\*(-?\d+)\*\s*$', line)
                if m:
                    statuses.append(int(m.group(1)) & 0xff)
    return statuses


def case_statuses(tests, program, parse):
    """Maps each status the program's cases expect to the first case that expects it."""
    found = {}
    for path in sorted(glob.glob(os.path.join(tests, program, '*.cases'))):
        for case in parse(path):
            status = int((case.get('status') or (None, '0'))[1]) & 0xff
            found.setdefault(status, f'{os.path.basename(path)}:{case.line}: {case.name}')
    return found


def main():
    args = sys.argv[1:]
    opts = {}
    while len(args) >= 2 and args[0] in ('--tests', '--pages'):
        opts[args[0]] = args[1]
        args = args[2:]
    if set(opts) != {'--tests', '--pages'}:
        raise SystemExit(__doc__.strip().splitlines()[-1])
    tests, pages = opts['--tests'], opts['--pages']
    sys.path.insert(0, os.path.join(tests, 'cli'))
    from clitest import parse

    failed = 0
    for program in args or PROGRAMS:
        listed = page_statuses(os.path.join(pages, f'{program}.1.scd'))
        expected = case_statuses(tests, program, parse)
        if not listed:
            print(f'FAIL {program}: its page has no EXIT STATUS section with *<n>* headings')
            failed += 1
            continue
        if not expected:
            print(f'FAIL {program}: no case table in {os.path.join(tests, program)}')
            failed += 1
            continue
        missing = sorted(set(expected) - set(listed))
        for status in missing:
            print(f'FAIL {program}: status {status} is expected by {expected[status]}, '
                  f'but the page lists only {", ".join(map(str, listed))}')
        failed += bool(missing)
        untested = sorted(set(listed) - set(expected))
        note = f' (no case expects {", ".join(map(str, untested))})' if untested else ''
        if not missing:
            print(f'ok {program}: {", ".join(map(str, sorted(expected)))}{note}')
    total = len(args or PROGRAMS)
    print(f'{total - failed} passed, {failed} failed')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
