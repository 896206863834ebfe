#!/usr/bin/env python3
"""Scripted debugger sessions and their transcripts.

    sessions.py RF2 [--update] [CASE.session ...]

Each file of tests/debug/sessions/ is one session, in sections that begin
with a line "== NAME":
  == program      the Refal-2 source (written to prog.ref)
  == input        the input file (optional; written to input.txt)
  == console      what standard input holds (optional)
  == compile ARGS the session debugs an image: `rf2c ARGS -o prog.rf2 prog.ref`
                  first (ARGS may be empty, or --no-map for an image without
                  its source map), then prog.rf2 in place of prog.ref
  == commands     the session's commands (--debug-commands)
  == expect       the transcript: rf2's standard output, exactly
  == status N     the exit status
  == result       the result file's bytes (optional: none may be written when absent)
  == file NAME    a file the program writes, as it must stand at the end
(the bytes of a file are the lines of its section less the last line feed).
The session runs in a fresh directory as
`rf2 --debug-commands=cmds prog.ref input.txt result`. --update rewrites the
expectations from what rf2 does now (read them before committing).
"""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def parse(path):
    sections, order = {}, []
    name = None
    with open(path, 'rb') as f:
        for line in f.read().split(b'\n')[:-1]:
            m = re.match(rb'== (\S+)(?: (.*))?$', line)
            if m:
                name = m.group(1).decode() + ((' ' + m.group(2).decode()) if m.group(2) else '')
                sections[name] = b''
                order.append(name)
            elif name is not None:
                sections[name] += line + b'\n'
    # A file's bytes are the lines of their section, less the last line feed.
    for k in sections:
        if k == 'result' or k.startswith('file '):
            sections[k] = sections[k][:-1]
    return sections, order


def run_case(rf2, path, update):
    s, order = parse(path)
    with tempfile.TemporaryDirectory(prefix='rf2session') as d:
        for name, file in (('program', 'prog.ref'), ('input', 'input.txt'), ('commands', 'cmds')):
            with open(os.path.join(d, file), 'wb') as f:
                f.write(s.get(name, b''))
        program = 'prog.ref'
        compile = [k for k in s if k == 'compile' or k.startswith('compile ')]
        if compile:
            rf2c = os.path.join(os.path.dirname(rf2), 'rf2c')
            c = subprocess.run([rf2c] + compile[0].split()[1:] + ['-o', 'prog.rf2', 'prog.ref'],
                               cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            if c.returncode != 0:
                return ['rf2c failed: %r' % c.stderr]
            program = 'prog.rf2'
        p = subprocess.run([rf2, '--debug-commands=cmds', program, 'input.txt', 'result'],
                           cwd=d, input=s.get('console', b''), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        status = [k for k in s if k.startswith('status')]
        files = {k: open(os.path.join(d, k[5:]), 'rb').read() if os.path.exists(os.path.join(d, k[5:])) else None
                 for k in s if k.startswith('file ')}
        result = os.path.join(d, 'result')
        got_result = open(result, 'rb').read() if os.path.exists(result) else None
        if update:
            s['expect'] = p.stdout
            for k in status:
                del s[k]
                order.remove(k)
            s['status %d' % p.returncode] = b''
            order.append('status %d' % p.returncode)
            if 'result' in s or got_result is not None:
                if 'result' not in s:
                    order.append('result')
                s['result'] = got_result or b''
            for k, v in files.items():
                s[k] = v or b''
            with open(path, 'wb') as f:
                for k in order:
                    tail = b'\n' if k == 'result' or k.startswith('file ') else b''
                    f.write(b'== ' + k.encode() + b'\n' + s[k] + tail)
            return []
        problems = []
        # The time checkpoints took to take (info step) is no part of a transcript.
        took = lambda t: re.sub(rb'[0-9.]+ ms to take', b'N ms to take', t)
        if took(p.stdout) != took(s.get('expect', b'')):
            problems.append('transcript differs:\n' + '\n'.join(
                _diff(s.get('expect', b''), p.stdout)))
        want = int(status[0].split()[1]) if status else 0
        if p.returncode != want:
            problems.append('exit status %d, expected %d (stderr: %r)' % (p.returncode, want, p.stderr))
        if 'result' in s and got_result != s['result']:
            problems.append('result file %r, expected %r' % (got_result, s['result']))
        if 'result' not in s and got_result is not None:
            problems.append('a result file %r was written' % got_result)
        for k, v in files.items():
            if v != s[k]:
                problems.append('%s holds %r, expected %r' % (k, v, s[k]))
        return problems


def _diff(a, b):
    import difflib
    return list(difflib.unified_diff(a.decode('latin-1').splitlines(), b.decode('latin-1').splitlines(),
                                     'expected', 'rf2', lineterm='', n=2))[:60]


def main():
    args = sys.argv[1:]
    rf2 = os.path.abspath(args.pop(0))
    update = '--update' in args
    args = [a for a in args if a != '--update']
    cases = args or sorted(os.path.join(HERE, 'sessions', f)
                           for f in os.listdir(os.path.join(HERE, 'sessions')) if f.endswith('.session'))
    failed = 0
    for c in cases:
        problems = run_case(rf2, c, update)
        if problems:
            failed += 1
            print('%s:' % os.path.basename(c))
            for p in problems:
                print('  ' + p)
    print('%d sessions, %d failed' % (len(cases), failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
