#!/usr/bin/env python3
"""A debugger session driven as a person drives it, in a real terminal.

    terminal.py RF2

Runs `rf2 --debug prog.ref` in a tmux pane of its own tmux server, types
commands with send-keys (Ctrl-C too, while a command runs) and reads the
screen with capture-pane: the prompt shows on the terminal, the program
reads its console line from the same terminal, and the screen shows what
a session shows. Skipped (status 77) without tmux.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

PROGRAM = b"""         EXTRN print-line, read-console
GO       = <print-line 'name?'> <HELLO <read-console>>
HELLO    E1 = <print-line 'hello, ' E1> <LOOP /0/>
LOOP     s.N = <LOOP s.N>
"""


def main():
    rf2 = os.path.abspath(sys.argv[1])
    if not shutil.which('tmux'):
        print('tmux is not installed: skipped')
        return 77
    d = tempfile.mkdtemp(prefix='rf2tmux')
    sock = os.path.join(d, 'tmux.sock')
    tmux = ['tmux', '-S', sock, '-f', '/dev/null']
    with open(os.path.join(d, 'prog.ref'), 'wb') as f:
        f.write(PROGRAM)

    def screen():
        return subprocess.run(tmux + ['capture-pane', '-p', '-t', 'dbg'], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True).stdout

    def wait_for(text, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            s = screen()
            if text in s:
                return s
            time.sleep(0.05)
        raise RuntimeError('the screen never showed %r:\n%s' % (text, screen()))

    def keys(*k):
        subprocess.run(tmux + ['send-keys', '-t', 'dbg'] + list(k), check=True)

    problems = []
    try:
        subprocess.run(tmux + ['new-session', '-d', '-s', 'dbg', '-x', '100', '-y', '40',
                               '-c', d, 'sh', '-c',
                               # the shell outlives the Ctrl-C typed at rf2, to show its status
                               "trap '' INT; " + rf2 + ' --debug prog.ref; echo "[exit $?]"; sleep 30'],
                       check=True)
        wait_for('(rf2)')
        keys('break HELLO', 'Enter')
        wait_for('breakpoint 1: function HELLO')
        keys('continue', 'Enter')
        wait_for('name?')
        keys('world', 'Enter')  # the program's console line, typed on the same terminal
        wait_for("step 3: <HELLO 'world'>")
        keys('continue', 'Enter')
        wait_for('hello, world')
        time.sleep(0.3)
        keys('C-c')
        wait_for('interrupted')
        keys('back 2', 'Enter')
        s = wait_for('step ')
        keys('goto 2', 'Enter')
        s = wait_for('step 2: <read-console>')
        keys('print', 'Enter')
        s = wait_for('view field: <HELLO <read-console>>')
        keys('quit', 'Enter')
        s = wait_for('[exit 3]')
        if s.count('hello, world') != 1:
            problems.append('the program\'s line shows %d times' % s.count('hello, world'))
        if s.count('name?') != 1:
            problems.append('the prompt of the program shows %d times' % s.count('name?'))
    except RuntimeError as e:
        problems.append(str(e))
    finally:
        subprocess.run(tmux + ['kill-server'], stderr=subprocess.DEVNULL)
        shutil.rmtree(d, ignore_errors=True)
    for p in problems:
        print(p)
    print('terminal session: %s' % ('ok' if not problems else 'FAILED'))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
