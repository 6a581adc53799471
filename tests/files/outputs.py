#!/usr/bin/env python3
"""Every named file that a program writes, under each condition of the one output-file rule,
and every program's inputs under the conditions of the input rule:

  outputs.py --bin BIN_DIR [--dat DAT_DIR] [-v] [tool...]

For each output (a row of OUTPUTS), in a fresh directory:
  mode-kept     an existing 0644 file, written under umask 077: still 0644, new content
  new-022       a new file under umask 022: 0644;   new-077: under umask 077, 0600
  link          a symbolic link to a file: still a link, the file it leads to rewritten
  null-device   a private character device (mknod c 1 3): still a device
  full-device   a private full device (mknod c 1 7): still a device, a message, failing status
  size-limit    RLIMIT_FSIZE below the output's size, SIGXFSZ at its default: no signal, a
                message, failing status, the old file unchanged (an output written whole at
                each stage of the run may hold the stages before)
  protected     a write-protected (0444) file, as an ordinary user: refused, unchanged
and for each program:
  dir-input     a directory as its input: "Is a directory", failing status
  same-file     its output named through a link to its input: refused, the input unchanged
  soft-missing, soft-truncated
                with a catalogue in which every fatal number is a plain error (E): a missing
                input and a truncated one end with the status of the real catalogue (1 where
                the program uses the common rules), never a signal.
Every row also checks that no temporary file is left beside the output. Device rows are
skipped where mknod is not permitted, the protected row where no ordinary user can be had.
"""
import argparse
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

# Programs whose named outputs do not go through the common output service yet. Their rows
# are run and reported, but their failures are expected and do not fail the test; take a
# program off this list in the commit that moves it.
PENDING = set()

NOBODY = 65534
OLD = b'old content\n'


def mkobj(w, text, name):
    subprocess.run([os.path.join(w.bin, 'mkobj'), '-e', text, name], check=True, cwd=w.dir)


def put(w, name, data):
    with open(os.path.join(w.dir, name), 'wb') as f:
        f.write(data)


# ---- Fixtures, one per program: the inputs its rows read ---------------------------------

OBJ = ('IDENT order:little "m"; SYM u32:0x10 u16:0x10 "text" "main" u32:0x20 u16:0x10 "text" "x"; '
       'repeat 8 TEXT u32:0 "text" fill:200:0x55; TEXT u32:0x1000 "text" fill:100:0xAA; START u32:0 "text"; END')


def obj_inputs(w):
    mkobj(w, OBJ, 'a.obj')
    put(w, 'ck.txt', b'0-3 8\n')  # romform -C: a checksum, whose message goes to its -E file


def defrin_inputs(w):
    put(w, 'h.h', b''.join(b'int h%d = %d;\n' % (i, i) for i in range(200)))
    put(w, 'a.c', b'#include "h.h"\n#if 1\n#endif extra\nint main;\n')


def romweave_inputs(w):
    lines = []
    for a in range(0, 0x800, 16):
        data = bytes((a + i) & 0xFF for i in range(16))
        rec = bytes([16, a >> 8, a & 0xFF, 0]) + data
        lines.append(':' + rec.hex().upper() + '%02X' % (-sum(rec) & 0xFF))
    put(w, 'x.hex', ('\n'.join(lines) + '\n:00000001FF\n').encode())


def arcat_inputs(w):
    mkobj(w, 'SYM u32:0 u16:0x10 "" "_f"; repeat 8 TEXT u32:0 "t" fill:200:7; END', 'a.obj')
    mkobj(w, 'SYM u32:0 u16:0x10 "" "_g"; TEXT u32:0 "t" hex:01; END', 'm.obj')
    w.run(['arcat', 'r', 'lib.lib', 'm.obj'], check=True)
    os.remove(os.path.join(w.dir, 'm.obj'))


def arcat_old_library(w, name):
    mkobj(w, 'SYM u32:0 u16:0x10 "" "_old"; END', 'old.obj')
    w.run(['arcat', 'r', name, 'old.obj'], check=True)
    os.remove(os.path.join(w.dir, 'old.obj'))


def tabulex_inputs(w):
    put(w, 'x.xrf', b'~a.c\n' + b''.join(b'name%d %d\n' % (i, i + 1) for i in range(300)))


def linum_inputs(w):
    put(w, 'in.c', b''.join(b'\tline %d\n' % i for i in range(300)))


# ---- The programs ------------------------------------------------------------------------

class Tool:
    def __init__(self, name, inputs, input_name, read, truncate, same=None):
        self.name = name
        self.inputs = inputs          # makes the inputs in a row's directory
        self.input_name = input_name  # the input the input rows replace
        self.read = read              # a command that reads that input
        self.truncate = truncate      # bytes of the input kept for soft-truncated
        self.same = same              # the command with its output named ALIAS (a link to the input)


TOOLS = [
    Tool('defrin', defrin_inputs, 'a.c', ['defrin', 'a.c', 'a.i'], 10, ['defrin', 'a.c', 'ALIAS']),
    Tool('romform', obj_inputs, 'a.obj', ['romform', 'a.obj', 'a.hex'], 40, ['romform', 'a.obj', 'ALIAS']),
    Tool('romweave', romweave_inputs, 'x.hex', ['romweave', 'x.hex', '-Oy.hex'], 50),
    Tool('arcat', arcat_inputs, 'lib.lib', ['arcat', 'm', 'lib.lib'], 40),
    Tool('dump', obj_inputs, 'a.obj', ['dump', '-Oa.txt', 'a.obj'], 40, ['dump', '-OALIAS', 'a.obj']),
    Tool('symtrim', obj_inputs, 'a.obj', ['symtrim', '-x', 'a.obj'], 40),
    Tool('tabulex', tabulex_inputs, 'x.xrf', ['tabulex', '-Oa.lst', 'x.xrf'], 30, ['tabulex', '-OALIAS', 'x.xrf']),
    Tool('linum', linum_inputs, 'in.c', ['linum', 'in.c', 'a.lst'], 30, ['linum', 'in.c', 'ALIAS']),
]
BY_NAME = {t.name: t for t in TOOLS}


class Output:
    """One named output: the command writes it under the name OUT (or a fixed name)."""

    def __init__(self, tool, label, argv, fixed=None, old=None, in_place=False, appends=False, staged=False):
        self.tool = BY_NAME[tool]
        self.label = label
        self.argv = argv
        self.fixed = fixed        # the program chooses the name itself
        self.old = old            # makes valid old content under a name (default: OLD)
        self.in_place = in_place  # the output is the input itself
        self.appends = appends    # what is written goes after the old content
        self.staged = staged      # written whole at each stage of the run (romweave's log)

    def command(self, name):
        return [name if a == 'OUT' else a.replace('OUT', name) if 'OUT' in a else a for a in self.argv]


OUTPUTS = [
    Output('defrin', 'output', ['defrin', 'a.c', 'OUT']),
    Output('defrin', '-L', ['defrin', '-LOUT', 'a.c', 'a.i']),
    Output('defrin', '-LM-', ['defrin', '-LM-OUT', 'a.c', 'a.i']),
    Output('defrin', '-E', ['defrin', '-EOUT', 'a.c', 'a.i'], appends=True),
    Output('romform', 'hex', ['romform', 'a.obj', 'OUT']),
    Output('romform', '-S', ['romform', '-SOUT', 'a.obj', 'a.hex']),
    Output('romform', 'cod', ['romform', '-D', 'a.obj', 'OUT']),
    Output('romform', 'loader', ['romform', '-UB', 'a.obj', 'OUT']),
    Output('romform', '-E', ['romform', '-EOUT', '-Cck.txt', 'a.obj', 'a.hex'], appends=True),
    Output('romweave', '-O', ['romweave', 'x.hex', '-OOUT']),
    Output('romweave', '-LOGFILE', ['romweave', 'x.hex', '-Oy.hex', '-LOGFILE=OUT'], staged=True),
    Output('arcat', 'library', ['arcat', 'r', 'OUT', 'a.obj'], old=arcat_old_library),
    Output('arcat', 'extracted module', ['arcat', 'x', 'lib.lib', 'm.obj'], fixed='m.obj'),
    Output('dump', '-O', ['dump', '-OOUT', 'a.obj']),
    Output('symtrim', 'in place', ['symtrim', '-x', 'OUT'], fixed='a.obj', in_place=True),
    Output('tabulex', '-O', ['tabulex', '-OOUT', 'x.xrf']),
    Output('linum', 'output', ['linum', 'in.c', 'OUT']),
]


# ---- Running -----------------------------------------------------------------------------

class Work:
    """A fresh directory that everyone may write, and the programs of one installation."""

    def __init__(self, root, bindir, label):
        self.dir = tempfile.mkdtemp(prefix=label.replace('/', '_').replace(' ', '_') + '.', dir=root)
        os.chmod(self.dir, 0o777)
        os.makedirs(os.path.join(self.dir, 'tmp'))
        os.chmod(os.path.join(self.dir, 'tmp'), 0o777)
        self.bin = bindir

    def run(self, argv, umask=0o022, fsize=None, nobody=False, check=False):
        def child():
            os.umask(umask)
            if fsize is not None:
                # As from a shell: a write past the limit raises SIGXFSZ, and the program's own
                # handling decides whether it ends the run by signal (Python ignores it).
                signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
                resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
            if nobody:
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)
        env = {'PATH': '/usr/bin:/bin', 'HOME': self.dir, 'LANG': 'C', 'TMPDIR': os.path.join(self.dir, 'tmp')}
        r = subprocess.run([os.path.join(self.bin, argv[0])] + argv[1:], cwd=self.dir, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, preexec_fn=child, timeout=60)
        if check and r.returncode != 0:
            raise RuntimeError(f'{argv}: status {r.returncode}: {r.stderr!r}')
        return r

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), 'rb') as f:
            return f.read()

    def temporaries(self):
        return [n for n in os.listdir(self.dir) if n.endswith('.tmp')]


class Skip(Exception):
    pass


def private_installation(root, bindir, datdir, soften):
    """The programs and catalogues copied where every user may run and read them; the
    catalogue with every fatal kind made a plain error when `soften`."""
    top = tempfile.mkdtemp(prefix='soft.' if soften else 'inst.', dir=root)
    os.chmod(top, 0o755)
    b, d = os.path.join(top, 'bin'), os.path.join(top, 'dat')
    os.makedirs(b)
    os.makedirs(d)
    for t in TOOLS:
        if os.path.exists(os.path.join(bindir, t.name)):  # a build of some folders only
            shutil.copy2(os.path.join(bindir, t.name), b)
    shutil.copy2(os.path.join(bindir, 'mkobj'), b)
    with open(os.path.join(datdir, 'en_msgs.txt'), encoding='utf-8') as f:
        lines = f.read().split('\n')
    if soften:
        for i, line in enumerate(lines):
            parts = line.split(' ', 2)
            if len(parts) == 3 and parts[0].isdigit() and parts[1] in ('F', 'f'):
                lines[i] = parts[0] + ' E ' + parts[2]
    with open(os.path.join(d, 'en_msgs.txt'), 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines))
    for dirpath, dirs, files in os.walk(top):
        for n in dirs + files:
            p = os.path.join(dirpath, n)
            os.chmod(p, os.stat(p).st_mode | 0o555 if n in dirs or os.path.basename(dirpath) == 'bin' else 0o644)
    return b


def can_mknod(root):
    p = os.path.join(root, 'probe')
    try:
        os.mknod(p, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        os.remove(p)
        return True
    except OSError:
        return False


def can_be_nobody(w):
    try:
        return w.run(['mkobj', '-e', 'END', 'probe.obj'], nobody=True).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


def expect(cond, what):
    if not cond:
        raise AssertionError(what)


def signalled(r):
    return r.returncode < 0


class Suite:
    def __init__(self, args, root):
        self.root = root
        self.bin = private_installation(root, args.bin, args.dat, False)
        self.soft = private_installation(root, args.bin, args.dat, True)
        self.mknod = can_mknod(root)
        self.nobody = os.geteuid() != 0 or can_be_nobody(Work(root, self.bin, 'probe'))
        self.verbose = args.verbose
        self.counts = {'ok': 0, 'FAIL': 0, 'xfail': 0, 'XPASS': 0, 'skip': 0}

    def report(self, tool, label, fn):
        name = f'{tool.name} {label}'
        try:
            fn()
            outcome = 'XPASS' if tool.name in PENDING else 'ok'
            detail = ''
        except Skip as e:
            outcome, detail = 'skip', str(e)
        except (AssertionError, RuntimeError, OSError, subprocess.SubprocessError) as e:
            outcome = 'xfail' if tool.name in PENDING else 'FAIL'
            detail = str(e)
        self.counts[outcome] += 1
        if outcome != 'ok' or self.verbose:
            print(f'{outcome:5} {name}' + (f': {detail}' if detail else ''))

    # -- output rows --

    def fresh(self, out):
        w = Work(self.root, self.bin, f'{out.tool.name}-{out.label}')
        out.tool.inputs(w)
        return w

    def name_of(self, out):
        return out.fixed or 'out.dat'

    def make_old(self, w, out, name):
        if out.in_place:
            return
        if os.path.lexists(w.path(name)):
            os.remove(w.path(name))
        if out.old:
            out.old(w, name)
        else:
            put(w, name, OLD)

    def baseline(self, out):
        """The output written where nothing is in its way: its content and size."""
        w = self.fresh(out)
        name = self.name_of(out)
        before = w.read(name) if out.in_place else None
        if out.fixed and not out.in_place and os.path.lexists(w.path(name)):
            os.remove(w.path(name))
        r = w.run(out.command(name))
        expect(r.returncode == 0, f'baseline: status {r.returncode}: {r.stderr!r}')
        data = w.read(name)
        expect(data != before, 'baseline: the file was not rewritten')
        return data

    def finish(self, w, r):
        expect(not signalled(r), f'ended by signal {-r.returncode}')
        expect(not w.temporaries(), f'temporaries left: {w.temporaries()}')

    def run_output_rows(self, out):
        tool = out.tool
        found = []
        self.report(tool, f'{out.label}: written', lambda: found.append(self.baseline(out)))
        if not found:
            return
        want = found[0]
        name = self.name_of(out)

        def mode_kept():
            w = self.fresh(out)
            self.make_old(w, out, name)
            os.chmod(w.path(name), 0o644)
            r = w.run(out.command(name), umask=0o077)
            self.finish(w, r)
            expect(r.returncode == 0, f'status {r.returncode}: {r.stderr!r}')
            expect(stat.S_IMODE(os.stat(w.path(name)).st_mode) == 0o644,
                   f'mode {oct(stat.S_IMODE(os.stat(w.path(name)).st_mode))}')
            expect(w.read(name) != OLD, 'not rewritten')

        def new_file(mask, mode):
            def row():
                if out.in_place:
                    raise Skip('the output is its input')
                w = self.fresh(out)
                if os.path.lexists(w.path(name)):
                    os.remove(w.path(name))
                r = w.run(out.command(name), umask=mask)
                self.finish(w, r)
                expect(r.returncode == 0, f'status {r.returncode}: {r.stderr!r}')
                got = stat.S_IMODE(os.stat(w.path(name)).st_mode)
                expect(got == mode, f'mode {oct(got)}, not {oct(mode)}')
            return row

        def link():
            w = self.fresh(out)
            os.makedirs(w.path('sub'))
            if out.in_place:
                os.rename(w.path(name), w.path('sub/real'))
            else:
                self.make_old(w, out, 'sub/real')
                if os.path.lexists(w.path(name)):
                    os.remove(w.path(name))
            os.symlink('sub/real', w.path(name))
            before = w.read('sub/real')
            r = w.run(out.command(name))
            self.finish(w, r)
            expect(r.returncode == 0, f'status {r.returncode}: {r.stderr!r}')
            expect(os.path.islink(w.path(name)), 'the link was replaced')
            got = w.read('sub/real')
            # An output that takes the old content in (a library) differs from the baseline.
            expect(got == want or (out.appends and got == OLD + want) or (out.old and got != before),
                   'the file the link leads to was not rewritten')
            expect(os.listdir(w.path('sub')) == ['real'], f'beside the file: {os.listdir(w.path("sub"))}')

        def device(minor, fails):
            def row():
                if out.in_place:
                    raise Skip('the output is its input')
                if not self.mknod:
                    raise Skip('mknod is not permitted')
                w = self.fresh(out)
                if os.path.lexists(w.path(name)):
                    os.remove(w.path(name))
                os.mknod(w.path(name), 0o666 | stat.S_IFCHR, os.makedev(1, minor))
                r = w.run(out.command(name))
                self.finish(w, r)
                expect(stat.S_ISCHR(os.lstat(w.path(name)).st_mode), 'the device was replaced')
                # What the null device holds (nothing) may not be a valid old output for every
                # program (an empty library), so only the full device asks for a status.
                if fails:
                    expect(r.returncode != 0, 'status 0 after a write to a full device')
                    expect(r.stderr.strip(), 'no message')
            return row

        def size_limit():
            # Half the output's size: the old file itself is never written, so it may be larger.
            w = self.fresh(out)
            self.make_old(w, out, name)
            old = w.read(name)
            limit = len(want) // 2
            expect(limit > 0, 'the output is too small to cut')
            r = w.run(out.command(name), fsize=limit)
            self.finish(w, r)
            expect(r.returncode != 0, f'status 0 with the output cut at {limit} bytes')
            expect(r.stderr.strip(), 'no message')
            got = w.read(name)
            # A staged output may hold the complete stages before the one that failed.
            expect(got == old or (out.staged and got and want.startswith(got)), 'the old file was changed')

        def protected():
            if not self.nobody:
                raise Skip('no ordinary user to run as')
            w = self.fresh(out)
            self.make_old(w, out, name)
            old = w.read(name)
            os.chmod(w.path(name), 0o444)
            r = w.run(out.command(name), nobody=os.geteuid() == 0)
            self.finish(w, r)
            expect(r.returncode != 0, 'status 0: a write-protected file was written')
            expect(r.stderr.strip(), 'no message')
            expect(w.read(name) == old, 'the write-protected file was changed')
            expect(stat.S_IMODE(os.stat(w.path(name)).st_mode) == 0o444, 'its mode changed')

        for label, fn in [('mode-kept', mode_kept), ('new-022', new_file(0o022, 0o644)),
                          ('new-077', new_file(0o077, 0o600)), ('link', link),
                          ('null-device', device(3, False)), ('full-device', device(7, True)),
                          ('size-limit', size_limit), ('protected', protected)]:
            self.report(tool, f'{out.label}: {label}', fn)

    # -- input rows --

    def run_input_rows(self, tool):
        def fresh():
            w = Work(self.root, self.bin, f'{tool.name}-input')
            tool.inputs(w)
            return w

        def dir_input():
            w = fresh()
            os.remove(w.path(tool.input_name))
            os.makedirs(w.path(tool.input_name))
            r = w.run(tool.read)
            self.finish(w, r)
            expect(r.returncode != 0, 'status 0 for a directory as the input')
            expect(b'Is a directory' in r.stderr, f'no reason given: {r.stderr!r}')

        def same():
            if not tool.same:
                raise Skip('writes over its input by design' if tool.name in ('symtrim', 'romweave')
                           else 'no output beside its input')
            w = fresh()
            before = w.read(tool.input_name)
            os.symlink(tool.input_name, w.path('alias'))
            r = w.run([a.replace('ALIAS', 'alias') for a in tool.same])
            self.finish(w, r)
            expect(r.returncode != 0, 'status 0 for an output over its own input')
            expect(r.stderr.strip(), 'no message')
            expect(w.read(tool.input_name) == before, 'the input was changed')
            expect(os.path.islink(w.path('alias')), 'the link was replaced')

        def softened(cut):
            def row():
                statuses = []
                for bindir in (self.bin, self.soft):
                    w = Work(self.root, bindir, f'{tool.name}-soft')
                    tool.inputs(w)
                    if cut:
                        data = w.read(tool.input_name)
                        put(w, tool.input_name, data[:tool.truncate])
                    else:
                        os.remove(w.path(tool.input_name))
                    r = w.run(tool.read)
                    self.finish(w, r)
                    statuses.append(r.returncode)
                expect(statuses[1] == statuses[0], f'status {statuses[1]} with the softened catalogue, '
                       f'{statuses[0]} with the real one')
                if not cut:
                    expect(statuses[1] != 0, 'status 0 for a missing input')
                    if tool.name != 'arcat':  # arcat has statuses of its own
                        expect(statuses[1] == 1, f'status {statuses[1]}, not 1')
            return row

        for label, fn in [('dir-input', dir_input), ('same-file', same), ('soft-missing', softened(False)),
                          ('soft-truncated', softened(True))]:
            self.report(tool, label, fn)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bin', required=True)
    ap.add_argument('--dat')
    ap.add_argument('-v', '--verbose', action='store_true')
    ap.add_argument('tools', nargs='*')
    args = ap.parse_args()
    args.dat = args.dat or os.path.join(os.path.dirname(os.path.abspath(args.bin)), 'dat')
    only = set(args.tools) or {t.name for t in TOOLS}
    missing = sorted(t for t in only if not os.path.exists(os.path.join(args.bin, t)))
    if missing:
        print('not built, not tested:', ', '.join(missing))
    only -= set(missing)
    root = tempfile.mkdtemp(prefix='volc-files.')
    os.chmod(root, 0o755)
    try:
        s = Suite(args, root)
        for out in OUTPUTS:
            if out.tool.name in only:
                s.run_output_rows(out)
        for tool in TOOLS:
            if tool.name in only:
                s.run_input_rows(tool)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    c = s.counts
    print(f"{c['ok']} passed, {c['FAIL']} failed, {c['xfail']} expected failures, "
          f"{c['XPASS']} passing before their program left the pending list, {c['skip']} skipped")
    print('pending:', ', '.join(sorted(PENDING)) or 'none')
    return 1 if c['FAIL'] else 0


if __name__ == '__main__':
    sys.exit(main())
