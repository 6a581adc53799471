#!/usr/bin/env python3
"""Table-driven CLI tests: runs the built programs on the cases of a .cases file.

A case is a block that starts with a line `=== <name>`. Keys, one per line:

  run: <command line>      shell-like quoting; the first word is a program or tool in bin/
  stdin: <text>            | stdin-file: <name in the case directory>
  env: NAME=value          repeatable; the environment is clean apart from PATH, HOME, LANG=C
                           and TMPDIR=<case dir>/tmp (which must be empty again after the run,
                           unless `tmp-may-remain: yes`)
  file NAME: <text>        an input file; file-hex NAME: 01 02 ff; file-copy NAME: <path
                           relative to the .cases file>
  pre: <shell command>     run in the case directory before `run` (repeatable)
  stdout: / stderr:        expected exactly (a key left out is not checked)
  stdout-has: / stderr-has:  a text that must appear (repeatable)
  status: <n>              expected exit status (default 0)
  out NAME: <text>         expected content of a file; out-hex NAME: hex bytes
  absent: NAME             the file must not exist afterwards
  post: <shell command>    must exit 0 afterwards (repeatable)
  timeout: <seconds>       default 30
  only: posix              the case needs a POSIX host (pipes, modes, devices): not run under an emulator

Values use C escapes (\\n \\t \\r \\\\ \\xNN \\0 \\e), or a heredoc: `key <<END`, then raw lines up to
a line `END`; each raw line ends in a newline. In run/pre/post, $BIN is the bin directory and
$CASES the folder of the .cases file. Lines starting with '#' between keys are comments.

UPDATE_GOLDEN=1 prints the actual outputs of failing cases in case syntax, for review.

Cross builds (all three are off unless set in the environment):
  VOLC_CLI_EMULATOR=<command>  runs <prog>.exe of the bin directory through this command (for
                           example wine), in `run:` and, through small wrappers that $BIN and
                           PATH then name, in pre:/post: steps; TEMP inside the programs is the
                           case's tmp directory (via VOLC_TEMP, see scripts/test-windows.sh);
                           $BIN_EXE names the directory of the .exe files
  VOLC_CLI_CRLF=1          CRLF becomes LF in the actual stdout, stderr and `out` files before
                           they are compared (text files on hosts with CRLF line ends);
                           `out-hex` files are still compared byte for byte
  VOLC_CLI_SKIP=<file>     cases not run, one `<file>.cases: <case name>` a line ('#' comments)
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ESCAPES = {'n': b'\n', 't': b'\t', 'r': b'\r', '\\': b'\\', '0': b'\0', 'e': b'\x1b',
           'f': b'\f', 'v': b'\v', 'a': b'\a', 'b': b'\b', '"': b'"', "'": b"'"}


def unescape(s):
    out = bytearray()
    i = 0
    raw = s.encode('utf-8')
    while i < len(raw):
        c = raw[i:i + 1]
        if c == b'\\' and i + 1 < len(raw):
            n = chr(raw[i + 1])
            if n == 'x' and i + 3 < len(raw) + 1 and re.match(rb'[0-9a-fA-F]{2}', raw[i + 2:i + 4]):
                out += bytes([int(raw[i + 2:i + 4], 16)])
                i += 4
                continue
            if n in ESCAPES:
                out += ESCAPES[n]
                i += 2
                continue
        out += c
        i += 1
    return bytes(out)


def parse_hex(s):
    s = re.sub(r'#.*', '', s)
    return bytes(int(x, 16) for x in s.split())


class Case:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.items = []  # (key, arg, value-bytes or str)

    def get(self, key):
        for k, a, v in self.items:
            if k == key:
                return v
        return None

    def all(self, key):
        return [(a, v) for k, a, v in self.items if k == key]


def parse(path):
    cases = []
    cur = None
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith('==='):
            cur = Case(line[3:].strip(), i)
            cases.append(cur)
            continue
        if not line.strip() or line.lstrip().startswith('#'):
            continue
        if cur is None:
            raise SystemExit(f'{path}:{i}: text before the first case')
        m = re.match(r'^([a-z][a-z-]*)(?: +([^:<]+?))? *(?::(?: ?)(.*)|<<(\w+))$', line)
        if not m:
            raise SystemExit(f'{path}:{i}: cannot read this line: {line!r}')
        key, arg, value, here = m.group(1), m.group(2), m.group(3), m.group(4)
        if here:
            body = []
            while i < len(lines) and lines[i] != here:
                body.append(lines[i] + '\n')
                i += 1
            if i >= len(lines):
                raise SystemExit(f'{path}: heredoc {here} not closed')
            i += 1
            raw = ''.join(body).encode('utf-8')
            text = ''.join(body)
        else:
            raw = None
            text = value
        cur.items.append((key, arg, (raw, text)))
    return cases


def value_bytes(v):
    raw, text = v
    return raw if raw is not None else unescape(text)


def show(b, limit=3000):
    s = b.decode('utf-8', errors='backslashreplace')
    return s if len(s) <= limit else s[:limit] + f'... ({len(s)} characters in all)'



def escape_for_case(b):
    s = ''
    for ch in b:
        c = chr(ch)
        if c == '\n':
            s += '\\n'
        elif c == '\t':
            s += '\\t'
        elif c == '\\':
            s += '\\\\'
        elif 32 <= ch < 127:
            s += c
        else:
            s += '\\x%02x' % ch
    return s


EMULATOR = shlex.split(os.environ.get('VOLC_CLI_EMULATOR', ''))
CRLF = os.environ.get('VOLC_CLI_CRLF') == '1'


LOADER_FAULT = b'Inconsistency detected by ld.so'


def text_of(b):
    return b.replace(b'\r\n', b'\n') if CRLF else b


def emulated_bin(bindir):
    """A directory of wrappers that run each <prog>.exe of bindir through the emulator."""
    wrap = tempfile.mkdtemp(prefix='clitest-bin-')
    for name in os.listdir(bindir):
        if name.endswith('.exe'):
            path = os.path.join(wrap, name[:-4])
            cmd = ' '.join(shlex.quote(w) for w in EMULATOR + [os.path.join(bindir, name)])
            with open(path, 'w') as f:
                # What pre: and post: steps read from a program is text with LF (with CRLF on);
                # a run that the emulator's own loader broke at exit is repeated once.
                f.write('#!/bin/sh\no=$(mktemp)\ne=$(mktemp)\nfor t in 1 2; do\n'
                        '  %s "$@" >"$o" 2>"$e"; s=$?\n'
                        '  grep -q "%s" "$e" || break\ndone\n'
                        '%s "$o"\ncat "$e" >&2\nrm -f "$o" "$e"\nexit $s\n'
                        % (cmd, LOADER_FAULT.decode(), 'sed "s/\\r\\$//"' if CRLF else 'cat'))
            os.chmod(path, 0o755)
    return wrap


def load_skips():
    skips = set()
    path = os.environ.get('VOLC_CLI_SKIP')
    if path:
        with open(path, encoding='utf-8') as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith('#'):
                    skips.add(line)
    return skips


def run_case(case, bindir, casesdir, wrapdir=None):
    problems = []
    work = tempfile.mkdtemp(prefix='clitest-')
    try:
        tmp = os.path.join(work, 'tmp')
        os.mkdir(tmp)
        env = {'PATH': bindir + os.pathsep + os.environ.get('PATH', '/usr/bin:/bin'),
               'HOME': os.environ.get('HOME', work), 'LANG': 'C', 'LC_ALL': 'C', 'TMPDIR': tmp,
               'BIN': bindir, 'CASES': casesdir, 'TZ': os.environ.get('TZ', 'UTC')}
        for k in ('ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS', 'WINEPREFIX', 'WINEDEBUG'):
            if k in os.environ:
                env[k] = os.environ[k]
        if wrapdir:
            # The emulator keeps its own TMPDIR (where it finds its server); the programs get
            # the case's tmp directory as TEMP.
            for k, v in os.environ.items():
                if k.startswith('XDG_') or k.startswith('WINE') or k == 'TMPDIR':
                    env[k] = v
            env['VOLC_TEMP'] = 'Z:' + tmp.replace('/', '\\')
            env['PATH'] = wrapdir + os.pathsep + env['PATH']
            env['BIN'] = wrapdir
            env['BIN_EXE'] = bindir  # the .exe files themselves
        for _, v in case.all('env'):
            name, _, val = v[1].partition('=')
            env[name] = val
            if wrapdir and name == 'TEMP':
                env['VOLC_TEMP'] = 'Z:' + val.replace('/', '\\') if val.startswith('/') else val
        for k, a, v in case.items:
            if k == 'file':
                with open(os.path.join(work, a), 'wb') as f:
                    f.write(value_bytes(v))
            elif k == 'file-hex':
                with open(os.path.join(work, a), 'wb') as f:
                    f.write(parse_hex(v[1] if v[0] is None else v[0].decode()))
            elif k == 'file-copy':
                src = os.path.join(casesdir, v[1].strip())
                dst = os.path.join(work, a)
                if os.path.isdir(src):
                    shutil.copytree(src, dst)
                else:
                    shutil.copyfile(src, dst)
        timeout = float((case.get('timeout') or (None, '30'))[1])
        for _, v in case.all('pre'):
            cmd = v[1] if v[0] is None else v[0].decode()
            p = subprocess.run(['/bin/sh', '-c', cmd], cwd=work, env=env, capture_output=True, timeout=timeout)
            if p.returncode != 0:
                problems.append(f'pre-step failed ({p.returncode}): {cmd}\n{show(p.stdout)}{show(p.stderr)}')
                return problems, None
        run = case.get('run')
        if run is None:
            return ['no run: line'], None
        line = run[1] if run[0] is None else run[0].decode()
        line = line.replace('$BIN', wrapdir or bindir).replace('$CASES', casesdir)
        words = shlex.split(line)
        exe = os.path.join(bindir, words[0])
        if os.path.exists(exe):
            words[0] = exe
        elif wrapdir and os.path.exists(exe + '.exe'):
            words = EMULATOR + [exe + '.exe'] + words[1:]
        elif wrapdir and os.path.exists(os.path.join(wrapdir, words[0])):
            words[0] = os.path.join(wrapdir, words[0])
        stdin = b''
        if case.get('stdin') is not None:
            stdin = value_bytes(case.get('stdin'))
        if case.get('stdin-file') is not None:
            with open(os.path.join(work, case.get('stdin-file')[1].strip()), 'rb') as f:
                stdin = f.read()
        try:
            p = subprocess.run(words, cwd=work, env=env, input=stdin, capture_output=True, timeout=timeout)
            if wrapdir and LOADER_FAULT in p.stderr:
                p = subprocess.run(words, cwd=work, env=env, input=stdin, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return [f'timed out after {timeout} s'], None
        except FileNotFoundError:
            return [f'program not found: {words[0]}'], None
        actual = {'stdout': text_of(p.stdout), 'stderr': text_of(p.stderr), 'status': p.returncode}
        want_status = int((case.get('status') or (None, '0'))[1])
        if p.returncode != want_status:
            problems.append(f'status {p.returncode}, expected {want_status}')
        for stream in ('stdout', 'stderr'):
            want = case.get(stream)
            got = actual[stream]
            if want is not None and value_bytes(want) != got:
                problems.append(f'{stream} differs\n--- expected\n{show(value_bytes(want))}\n--- actual\n{show(got)}')
            for _, v in case.all(stream + '-has'):
                if value_bytes(v) not in got:
                    problems.append(f'{stream} lacks {show(value_bytes(v))!r}\n--- actual\n{show(got)}')
        for k, a, v in case.items:
            if k in ('out', 'out-hex'):
                path = os.path.join(work, a)
                if not os.path.exists(path):
                    problems.append(f'file {a} was not written')
                    continue
                with open(path, 'rb') as f:
                    got = f.read()
                if k == 'out':
                    got = text_of(got)
                want = value_bytes(v) if k == 'out' else parse_hex(v[1] if v[0] is None else v[0].decode())
                if got != want:
                    problems.append(f'file {a} differs\n--- expected\n{show(want) if k == "out" else want.hex(" ")}\n--- actual\n{show(got) if k == "out" else got.hex(" ")}')
            elif k == 'absent':
                if os.path.exists(os.path.join(work, v[1].strip())):
                    problems.append(f'file {v[1].strip()} should not exist')
        for _, v in case.all('post'):
            cmd = v[1] if v[0] is None else v[0].decode()
            q = subprocess.run(['/bin/sh', '-c', cmd], cwd=work, env=env, capture_output=True, timeout=timeout)
            if q.returncode != 0:
                problems.append(f'post-check failed ({q.returncode}): {cmd}\n{show(q.stdout)}{show(q.stderr)}')
        if (case.get('tmp-may-remain') or (None, 'no'))[1].strip() != 'yes':
            left = os.listdir(tmp)
            if left:
                problems.append(f'temporary files left behind: {left}')
        return problems, actual
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    args = sys.argv[1:]
    bindir = None
    if len(args) >= 2 and args[0] == '--bin':
        bindir = os.path.abspath(args[1])
        args = args[2:]
    if not bindir or not args:
        raise SystemExit('usage: clitest.py --bin <bin dir> <file.cases>... [-k <name filter>]')
    filt = None
    if '-k' in args:
        k = args.index('-k')
        filt = args[k + 1]
        del args[k:k + 2]
    failed = total = skipped = 0
    skips = load_skips()
    wrapdir = emulated_bin(bindir) if EMULATOR else None
    for path in args:
        casesdir = os.path.dirname(os.path.abspath(path))
        for case in parse(path):
            if filt and filt not in case.name:
                continue
            only = (case.get('only') or (None, ''))[1].strip()
            if f'{os.path.basename(path)}: {case.name}' in skips or (only == 'posix' and EMULATOR):
                skipped += 1
                continue
            total += 1
            problems, actual = run_case(case, bindir, casesdir, wrapdir)
            if problems:
                failed += 1
                print(f'FAIL {os.path.basename(path)}:{case.line}: {case.name}')
                for pr in problems:
                    print('  ' + pr.replace('\n', '\n  '))
                if os.environ.get('UPDATE_GOLDEN') and actual:
                    print('  --- actual, in case syntax:')
                    print('  stdout: ' + escape_for_case(actual['stdout']))
                    print('  stderr: ' + escape_for_case(actual['stderr']))
                    print('  status: %d' % actual['status'])
    if wrapdir:
        shutil.rmtree(wrapdir, ignore_errors=True)
    print(f'{total - failed}/{total} cases passed' + (f', {skipped} skipped' if skipped else ''))
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
