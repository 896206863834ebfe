#!/usr/bin/env python3
"""Ctrl-C in a debugger session.

    interrupt.py RF2

A program that never ends runs under `continue`; SIGINT stops it at a step
boundary and the session goes on with the next command. Two SIGINTs in a
row (no command between them) end the session with status 130, the
program's output flushed as a plain run flushes it. SIGTERM ends it as it
ends a plain run (status 143).
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

PROGRAM = b"""         EXTRN print-line
GO       = <print-line 'started'> <LOOP /0/>
LOOP     s.N = <LOOP s.N>
"""


def without_warnings(err):
    """Standard error without the compiler's warning about the endless LOOP."""
    return b''.join(l for l in err.splitlines(True) if b': warning: ' not in l)


def session(rf2, d):
    return subprocess.Popen([rf2, '--debug', 'loop.ref'], cwd=d, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def main():
    rf2 = os.path.abspath(sys.argv[1])
    problems = []
    with tempfile.TemporaryDirectory(prefix='rf2int') as d:
        with open(os.path.join(d, 'loop.ref'), 'wb') as f:
            f.write(PROGRAM)
        # One interrupt: the command stops, the session goes on.
        p = session(rf2, d)
        p.stdin.write(b'continue\n')
        p.stdin.flush()
        time.sleep(0.5)
        p.send_signal(signal.SIGINT)
        time.sleep(0.2)
        out, err = p.communicate(b'print\nquit\n', timeout=30)
        lines = out.decode().split('\n')
        if 'interrupted' not in lines:
            problems.append('no "interrupted" line: %r' % out[-300:])
        else:
            after = lines[lines.index('interrupted') + 1]
            if not after.startswith('step ') or not after.endswith(': <LOOP /0/>'):
                problems.append('after the interrupt: %r' % after)
        if '(rf2) print' not in lines or 'activation: <LOOP /0/>' not in lines:
            problems.append('the session did not go on: %r' % out[-300:])
        if p.returncode != 3:
            problems.append('exit status %d after quit, expected 3' % p.returncode)
        # Two in a row: the session ends.
        p = session(rf2, d)
        p.stdin.write(b'continue\n')
        p.stdin.flush()
        time.sleep(0.5)
        p.send_signal(signal.SIGINT)
        time.sleep(0.3)
        p.send_signal(signal.SIGINT)
        try:
            out, err = p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
            problems.append('a second interrupt did not end the session')
        if p.returncode != 130:
            problems.append('exit status %d after two interrupts, expected 130' % p.returncode)
        if b'started\n' not in out:
            problems.append('the program\'s output was lost: %r' % out[:200])
        if not without_warnings(err).startswith(b'rf2: interrupted at step '):
            problems.append('standard error: %r' % err)
        # SIGTERM ends the session as it ends a plain run.
        p = session(rf2, d)
        p.stdin.write(b'continue\n')
        p.stdin.flush()
        time.sleep(0.5)
        p.send_signal(signal.SIGTERM)
        try:
            out, err = p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
            problems.append('SIGTERM did not end the session')
        if p.returncode != 143 or not without_warnings(err).startswith(b'rf2: interrupted at step '):
            problems.append('after SIGTERM: status %d, standard error %r' % (p.returncode, err))
    for p in problems:
        print(p)
    print('interrupts: %s' % ('ok' if not problems else 'FAILED'))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
