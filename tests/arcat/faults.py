#!/usr/bin/env python3
"""Fault tests of the librarian: whatever happens to a run that changes a library, the
library afterwards is the old one or the new one, complete, and no temporary file stays
behind when the run could clean up.

  faults.py --bin BIN_DIR

- SIGKILL at many moments while a module of a large library is replaced;
- SIGINT and SIGTERM during the same work: status 4, the old library, no temporary file;
- a directory the user may not write: the old library stays, status 2;
- a library or an extracted file made read-only: not replaced, status 2.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib  # noqa: E402  (the independent library reader)

MODULES = 1000
BATCH = 250  # module names per run


def sh(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


class Faults:
    def __init__(self, bindir, work):
        self.bin = bindir
        self.work = work
        self.passed = 0
        self.failed = 0

    def arcat(self, *args):
        return [os.path.join(self.bin, 'arcat'), *args]

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print('FAIL', what)

    def temps(self):
        return sorted(f for f in os.listdir(self.work) if f.endswith('.tmp'))

    def setup(self):
        os.chdir(self.work)
        mkobj = os.path.join(self.bin, 'mkobj')
        # About 64 KiB per module, so one replacement rewrites some 64 MiB.
        body = 'SYM u32:0 u16:0x10 "" "_f" u32:0 u16:0x10 "" "_g" u32:0 u16:0x16 "" "_h"; repeat 128 TEXT u32:0 "t" fill:500:7; END'
        subprocess.run([mkobj, '-e', body, 'proto.obj'], check=True)
        names = [f'm{i:04}.obj' for i in range(MODULES)]
        for n in names:
            shutil.copyfile('proto.obj', n)
        for i in range(0, MODULES, BATCH):
            r = sh(self.arcat('-w', 'r', 'big.lib', *names[i:i + BATCH]))
            assert r.returncode == 0, r.stderr
        subprocess.run([mkobj, '-e', 'SYM u32:0 u16:0x10 "" "_new"; TEXT u32:0 "t" hex:0102; END', 'm0500.obj'], check=True)
        shutil.copyfile('big.lib', 'old.lib')
        with open('old.lib', 'rb') as f:
            self.old = f.read()
        # The new library, made once undisturbed.
        shutil.copyfile('old.lib', 'new.lib')
        t0 = time.monotonic()
        r = sh(self.arcat('r', 'new.lib', 'm0500.obj'))
        self.run_time = time.monotonic() - t0
        assert r.returncode == 0, r.stderr
        with open('new.lib', 'rb') as f:
            self.new = f.read()
        assert self.new != self.old

    def state(self):
        with open('big.lib', 'rb') as f:
            now = f.read()
        if now == self.old:
            return 'old'
        # The new library differs from a fresh one only in the replaced entry's time.
        if len(now) == len(self.new):
            _, entries = lib.read('big.lib')
            if [e['name'] for e in entries][500] == 'm0500.obj':
                return 'new'
        return 'broken'

    def restore(self):
        shutil.copyfile('old.lib', 'big.lib')
        for t in self.temps():
            os.remove(t)

    def start_and_signal(self, sig, delay):
        p = subprocess.Popen(self.arcat('r', 'big.lib', 'm0500.obj'), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(delay)
        running = p.poll() is None
        if running:
            p.send_signal(sig)
        p.communicate()
        return running, p.returncode

    def sigkill(self):
        mid_write = 0
        steps = 12
        # A loaded machine may run faster or slower than the calibration; try a few rounds.
        for _ in range(3):
            for i in range(steps):
                self.restore()
                delay = self.run_time * (i + 0.5) / steps
                running, _ = self.start_and_signal(signal.SIGKILL, delay)
                state = self.state()
                self.check(state in ('old', 'new'), f'SIGKILL after {delay:.3f}s: library is {state}')
                if running and state == 'old' and self.temps():
                    mid_write += 1
            if mid_write:
                break
        # At least one kill must have landed while the new library was being written.
        self.check(mid_write > 0, f'no SIGKILL landed during the write (run takes {self.run_time:.3f}s)')

    def interrupt(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            landed = 0
            for frac in (0.1, 0.3, 0.5):
                self.restore()
                running, status = self.start_and_signal(sig, self.run_time * frac)
                if not running:
                    continue
                state = self.state()
                if status == -sig:
                    # Delivered before arcat had caught it (the process was still starting):
                    # nothing was written yet, so the library must be as it was.
                    self.check(state == 'old' and not self.temps(), f'{sig.name} at start: library is {state}')
                    continue
                landed += 1
                if status == 0:  # the signal came after the rename
                    self.check(state == 'new', f'{sig.name} late: library is {state}')
                    continue
                self.check(status == 4, f'{sig.name}: status {status}, expected 4')
                self.check(state == 'old', f'{sig.name}: library is {state}')
                self.check(not self.temps(), f'{sig.name}: temporary files left: {self.temps()}')
            self.check(landed > 0, f'{sig.name} never reached a running arcat')

    def read_only_directory(self):
        d = os.path.join(self.work, 'ro')
        os.mkdir(d)
        shutil.copyfile('m0001.obj', os.path.join(d, 'a.obj'))
        r = sh(self.arcat('r', os.path.join(d, 'x.lib'), os.path.join(d, 'a.obj')))
        assert r.returncode == 0, r.stderr
        with open(os.path.join(d, 'x.lib'), 'rb') as f:
            before = f.read()
        os.chmod(d, 0o555)
        cmd = self.arcat('r', 'x.lib', 'a.obj')
        if os.geteuid() == 0:
            # The superuser writes anywhere; run as an unprivileged user instead.
            setpriv = shutil.which('setpriv')
            if not setpriv:
                print('skip: read-only directory (root without setpriv)')
                return
            drop = [setpriv, '--reuid=65534', '--regid=65534', '--clear-groups']
            if sh([*drop, *self.arcat('--ver')], cwd=d).returncode != 0:
                print('skip: read-only directory (the unprivileged user cannot run arcat here)')
                os.chmod(d, 0o755)
                return
            cmd = [*drop, *cmd]
        r = sh(cmd, cwd=d)
        with open(os.path.join(d, 'x.lib'), 'rb') as f:
            after = f.read()
        self.check(r.returncode == 2, f'read-only directory: status {r.returncode}, {r.stderr!r}')
        self.check(r.stderr.startswith(b"Can't open "), f'read-only directory: {r.stderr!r}')
        self.check(after == before, 'read-only directory: the library changed')
        self.check(sorted(os.listdir(d)) == ['a.obj', 'x.lib'], f'read-only directory: {os.listdir(d)}')
        os.chmod(d, 0o755)

    def read_only_files(self):
        # A library or an extracted file its owner made read-only is not replaced, even
        # though the directory would allow it.
        d = os.path.join(self.work, 'rofiles')
        os.mkdir(d)
        os.chmod(d, 0o777)
        shutil.copyfile('m0001.obj', os.path.join(d, 'a.obj'))
        shutil.copyfile('m0500.obj', os.path.join(d, 'b.obj'))
        r = sh(self.arcat('r', 'x.lib', 'a.obj'), cwd=d)
        assert r.returncode == 0, r.stderr
        lib_path, a_path = os.path.join(d, 'x.lib'), os.path.join(d, 'a.obj')
        with open(lib_path, 'rb') as f:
            before = f.read()
        with open(a_path, 'ab') as f:
            f.write(b'extra')  # differs from the stored module
        with open(a_path, 'rb') as f:
            a_before = f.read()
        os.chmod(lib_path, 0o444)
        os.chmod(a_path, 0o444)
        drop = []
        if os.geteuid() == 0:
            setpriv = shutil.which('setpriv')
            drop = [setpriv, '--reuid=65534', '--regid=65534', '--clear-groups'] if setpriv else None
            if drop is None or sh([*drop, *self.arcat('--ver')], cwd=d).returncode != 0:
                print('skip: read-only files (no unprivileged user can run arcat here)')
                return
        for args, path, old, what in ((('x', 'x.lib', 'a.obj'), a_path, a_before, 'extracted file'),
                                      (('r', 'x.lib', 'b.obj'), lib_path, before, 'library'),
                                      (('d', 'x.lib', 'a.obj'), lib_path, before, 'library')):
            r = sh([*drop, *self.arcat(*args)], cwd=d)
            with open(path, 'rb') as f:
                after = f.read()
            name = os.path.basename(path)
            self.check(r.returncode == 2 and r.stderr == f"Can't open {name}\n".encode(),
                       f'read-only {what}, {args[0]}: status {r.returncode}, {r.stderr!r}')
            self.check(after == old, f'read-only {what}, {args[0]}: the file changed')
            self.check(sorted(os.listdir(d)) == ['a.obj', 'b.obj', 'x.lib'], f'read-only {what}: {os.listdir(d)}')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bin', required=True)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix='arcat-faults-')
    os.chmod(work, 0o755)
    f = Faults(os.path.abspath(a.bin), work)
    try:
        f.setup()
        f.sigkill()
        f.interrupt()
        f.read_only_directory()
        f.read_only_files()
    finally:
        os.chdir('/')
        subprocess.run(['chmod', '-R', 'u+w', work])
        shutil.rmtree(work, ignore_errors=True)
    print(f'{f.passed} passed, {f.failed} failed')
    return 1 if f.failed else 0


if __name__ == '__main__':
    sys.exit(main())
