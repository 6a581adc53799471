#!/usr/bin/env python3
"""Compares defrin with an independent preprocessor on the cases of .cases files that name
one: a case whose first line after `===` is `# gcc <options>` is run through `gcc -E -P
-undef <options>` too, with the same -D, -U and -I words, and the two outputs must hold
the same tokens. Tokens are cut as a C compiler cuts them (longest punctuator first,
preprocessing numbers whole), so two tokens written side by side that read as one do not
compare equal to the two.

Usage: oracle.py --bin <dir with defrin> file.cases...
Exit status 0 when every such case agrees; 77 (skipped) when gcc is missing.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'cli'))
import clitest  # noqa: E402

TOKEN = re.compile(r'''L?"(?:\\.|[^"\\\n])*"|L?'(?:\\.|[^'\\\n])*'|\.?[0-9](?:[eE][+-]|[A-Za-z0-9_.$])*'''
                   r'''|[A-Za-z_$][A-Za-z0-9_$]*|\.\.\.|<<=|>>=|->|\+\+|--|<<|>>|<=|>=|==|!=|&&|\|\||'''
                   r'''\*=|/=|%=|\+=|-=|&=|\^=|\|=|##|\S''')


def tokens(text):
    out = []
    for line in text.split('\n'):
        if re.match(r'\s*#\s*\d+', line) or re.match(r'\s*#\s*line\b', line):
            continue  # line markers
        out.extend(TOKEN.findall(line))
    return out


def oracle_options(path):
    """(case name, gcc options) for each case whose first line is '# gcc ...'."""
    found = {}
    name = None
    for line in open(path, encoding='utf-8'):
        if line.startswith('=== '):
            name = line[4:].strip()
            continue
        if name and line.startswith('# gcc '):
            found[name] = line[6:].split()
        name = None
    return found


def main():
    bindir = os.path.abspath(sys.argv[sys.argv.index('--bin') + 1])
    files = [a for a in sys.argv[1:] if a.endswith('.cases')]
    if not shutil.which('gcc'):
        print('skipped: gcc missing')
        sys.exit(77)
    checked = failed = 0
    for path in files:
        wanted = oracle_options(path)
        for case in clitest.parse(path):
            if case.name not in wanted:
                continue
            words = shlex.split(case.get('run')[1])
            with tempfile.TemporaryDirectory() as work:
                for name, value in case.all('file'):
                    with open(os.path.join(work, name), 'wb') as f:
                        f.write(clitest.value_bytes(value))
                d = subprocess.run([os.path.join(bindir, 'defrin')] + words[1:], cwd=work, capture_output=True,
                                   text=True, errors='replace')
                passed = [w for w in words[1:] if w[:2] in ('-D', '-U', '-I') or not w.startswith('-')]
                g = subprocess.run(['gcc', '-E', '-P', '-undef'] + wanted[case.name] + passed, cwd=work,
                                   capture_output=True, text=True, errors='replace')
            checked += 1
            a, b = tokens(d.stdout), tokens(g.stdout)
            if a != b:
                failed += 1
                i = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
                print('FAIL %s: %s: first difference at token %d: defrin %r, gcc %r' %
                      (os.path.basename(path), case.name, i, a[max(0, i - 3):i + 5], b[max(0, i - 3):i + 5]))
    print('%d of %d cases agree with gcc' % (checked - failed, checked))
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
