#!/usr/bin/env python3
"""Every option that a program accepts is described in its manual page, and every option
that a page describes is accepted by its program.

The options a program accepts are found by trying them: each letter and digit after '-',
and the common long options, run in an empty directory; a program's own way of refusing
an unknown option (a message, a usage text, a status) tells them apart. The options a page
describes are the *-...* words of the headings in its OPTIONS and KEYS sections. Letters
that a program takes in either case count once, in the case the page uses.

usage: options_test.py --bin <bin dir> --pages <man source dir> [program...]
"""
import os
import re
import string
import subprocess
import sys
import tempfile

LONG = ['--edf=x.txt', '--emax=5', '--msgdisable=1', '--disl=1', '--ver']


def run(bindir, prog, args, work):
    env = {'PATH': '/usr/bin:/bin', 'LANG': 'C', 'TMPDIR': work, 'HOME': work}
    env.update({k: v for k, v in os.environ.items() if k.endswith('SAN_OPTIONS')})
    p = subprocess.run([os.path.join(bindir, prog)] + args, cwd=work, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=20, env=env)
    return p.returncode, p.stdout, p.stderr


def numbered_168(status, out, err):
    return b'(168)' in err


class Program:
    def __init__(self, name, refuses, args=lambda o: [o], shorts=True, longs=LONG, values=('', '8')):
        self.name, self.refuses, self.args, self.shorts, self.longs, self.values = \
            name, refuses, args, shorts, longs, values


def dump_differs(bindir, work):
    """dump ignores unknown letters silently: an option is one that changes what it does."""
    base = run(bindir, 'dump', ['t.obj'], work)

    def refuses(status, out, err):
        made = os.path.exists(os.path.join(work, 'o.txt'))
        if made:
            os.remove(os.path.join(work, 'o.txt'))
        return not made and (status, out, err) == base
    return refuses


PROGRAMS = {
    'romform': Program('romform', numbered_168, args=lambda o: [o, 'none.obj']),
    'defrin': Program('defrin', numbered_168),
    'romweave': Program('romweave', numbered_168),
    # A refused option is a usage error (status 6); the key and library make the rest valid.
    'arcat': Program('arcat', lambda s, o, e: s == 6 and b'Usage' in e, args=lambda o: [o, 'm', 'none.lib']),
    'dump': Program('dump', None, args=lambda o: [o + ('o.txt' if not o.startswith('--') else ''), 't.obj'],
                    longs=['--ver']),
    # Every other '-' word is a list of symbol names, so only --ver can be told apart.
    'symtrim': Program('symtrim', lambda s, o, e: b'Component:' not in o, shorts=False, longs=['--ver'],
                       args=lambda o: [o, 'none.obj']),
    'tabulex': Program('tabulex', lambda s, o, e: b'Unrecognized switch' in e),
    'linum': Program('linum', numbered_168),
}


def page_options(path):
    opts = set()
    section = None
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('# '):
                section = line[2:].strip()
                continue
            if section in ('OPTIONS', 'KEYS') and line.strip() and not line.startswith('\t'):
                for m in re.finditer(r'\*(-[^*]*)\*', line):
                    opts.add(m.group(1).replace('\\', ''))
    return opts


def short_letter(opt):
    """The letter a documented option is chosen by ('' for '-' followed by a number)."""
    return opt[1] if len(opt) > 1 and opt[1] != '-' else ''


def check(prog, bindir, pagedir, work):
    problems = []
    documented = page_options(os.path.join(pagedir, prog.name + '.1.scd'))
    refuses = prog.refuses or dump_differs(bindir, work)

    def accepted(opt):
        return any(not refuses(*run(bindir, prog.name, prog.args(opt + v), work)) for v in prog.values)

    if prog.shorts:
        letters = {short_letter(o) for o in documented if not o.startswith('--')}
        takes = {c for c in string.ascii_letters + string.digits if accepted('-' + c)}
        for c in sorted(takes):
            if c in letters or (c.isdigit() and '' in letters):
                continue
            if c.swapcase() in letters and c.swapcase() in takes:
                continue
            problems.append(f'-{c} is accepted but not described')
        for o in sorted(documented):
            if not o.startswith('--') and not accepted(o):
                problems.append(f'{o} is described but refused')
    for o in prog.longs:
        word = o.split('=')[0] + ('=' if '=' in o else '')
        if accepted(o) != (word in documented):
            problems.append(f'{word} is ' + ('accepted but not described' if word not in documented
                                             else 'described but refused'))
    return problems


def main():
    args = sys.argv[1:]
    bindir = os.path.abspath(args[args.index('--bin') + 1])
    pagedir = os.path.abspath(args[args.index('--pages') + 1])
    names = [a for i, a in enumerate(args) if not a.startswith('--') and args[i - 1] not in ('--bin', '--pages')]
    failed = 0
    for name in names or PROGRAMS:
        if not os.path.exists(os.path.join(bindir, name)):
            print(f'{name}: not built, skipped')
            continue
        with tempfile.TemporaryDirectory() as work:
            if name == 'dump':
                mkobj = os.path.join(bindir, 'mkobj')
                if not os.path.exists(mkobj):
                    print('dump: mkobj not built, skipped')
                    continue
                subprocess.run([mkobj, '-e', 'TEXT u32:0 "text" hex:41424344; END', 't.obj'], cwd=work, check=True)
            problems = check(PROGRAMS[name], bindir, pagedir, work)
        print(f'{name}: ' + ('ok' if not problems else 'FAIL'))
        for p in problems:
            print('  ' + p)
        failed += bool(problems)
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
