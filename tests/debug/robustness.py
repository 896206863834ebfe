#!/usr/bin/env python3
"""Every image of the end-to-end cases, crafted ones included, under a
debugger session that uses every command: no session crashes, hangs or
ends with anything but an exit status of rf2's own.

    robustness.py RF2 RF2ASM

The cases' programs (tests/cases/**/*.r2s, one a ";; case") are assembled
and each runs the same session, bounded by a breakpoint at step 20000.
"""

import glob
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
COMMANDS = """break step 20000
break fail
watch cell 1
watch burrow k
step 50
print
back 10
print -full
print -raw
backtrace
info burrow
info cells
info files
info step
goto 5
reverse-finish
next
finish
until 30
reverse-continue
run
continue
reverse-continue
back
print
backtrace
delete
goto 0
quit
"""
OWN_STATUSES = {0, 1, 2, 3, 8, 64, 74}


def main():
    rf2, rf2asm = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failed = 0
    count = 0
    with tempfile.TemporaryDirectory(prefix='rf2robust') as d:
        cmds = os.path.join(d, 'cmds')
        with open(cmds, 'w') as f:
            f.write(COMMANDS)
        for path in sorted(glob.glob(os.path.join(HERE, '..', 'cases', '**', '*.r2s'), recursive=True)):
            with open(path, 'rb') as f:
                text = f.read()
            for i, chunk in enumerate(re.split(rb'(?m)^;; case .*$', text)[1:]):
                src, img = os.path.join(d, 'p.r2s'), os.path.join(d, 'p.img')
                with open(src, 'wb') as f:
                    f.write(chunk)
                if subprocess.run([rf2asm, '-o', img, src], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode != 0:
                    continue
                count += 1
                try:
                    # A case's memory limit is kept: a program made to exhaust
                    # list memory does so within it, not at the machine's end.
                    args = re.search(rb'(?m)^;; args (.*)$', chunk)
                    limits = [a.decode() for a in (args.group(1).split() if args else [])
                              if a.startswith(b'--memory-limit=')]
                    p = subprocess.run([rf2, '--debug-commands=' + cmds] + limits +
                                       [img, '/dev/null', os.path.join(d, 'res')],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, timeout=60, cwd=d)
                except subprocess.TimeoutExpired:
                    failed += 1
                    print('%s, case %d: the session did not end' % (os.path.relpath(path, HERE), i + 1))
                    continue
                if p.returncode not in OWN_STATUSES or b'Sanitizer' in p.stderr or b'runtime error' in p.stderr:
                    failed += 1
                    print('%s, case %d: status %d\n%s' % (os.path.relpath(path, HERE), i + 1, p.returncode,
                                                        p.stderr.decode('latin-1')[-2000:]))
    print('%d images under a session, %d failed' % (count, failed))
    return 1 if failed or count == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
