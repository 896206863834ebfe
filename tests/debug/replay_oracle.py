#!/usr/bin/env python3
"""Going back and forth in a debugger session shows what a plain run shows.

    replay_oracle.py RF2C RF2 [FIRST LAST]

For each seed of the random program generator (tests/refal_eval/gen.py):
compile the program, run it traced, then open one `rf2 --debug` session
that goes to every step of the run in a random order (far ahead first, so
that most visits are replays from a checkpoint) and prints the state there
in the trace's notation (`print -raw`). At each step the activation must be
the trace's "I:" line of the next step; the view field must be what a plain
run stopped there by --step-limit reports (checked on a sample of steps),
and at the end what the final report shows. The program's own output and
the result file must be those of the plain run.
"""

import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'refal_eval'))
import gen  # noqa: E402

MAX_POSITIONS = 120
LIMIT_SAMPLES = 6
MAX_LINE_STEPS = 3000  # runs this long or shorter are also run from line breakpoint to breakpoint
VIEW = b'\x8f\x87:'  # the final report's view field label


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120, **kw)


def trace_lines(trace):
    """Step number -> the element text of its I: line; and the final view field."""
    acts = {int(n): text for n, text in
            re.findall(rb'\nS:(\d+)\nI:(.*?)\n(?=O:|\n|$)', trace, re.S)}
    views = re.findall(rb'\n' + VIEW + rb'(.*?)\n\x8a\x8e\x8f:', trace, re.S)
    return acts, (views[-1] if views else None)


def check(seed, rf2c, rf2, d):
    src, data = gen.generate_case(seed)
    ref, img = os.path.join(d, 'p.ref'), os.path.join(d, 'p.img')
    inp = os.path.join(d, 'in.txt')
    with open(ref, 'w', encoding='latin-1', newline='') as f:
        f.write(src)
    with open(inp, 'wb') as f:
        f.write(data)
    if run([rf2c, '-o', img, ref]).returncode != 0:
        return None  # the generator's program does not compile: not this check's concern
    tf = os.path.join(d, 'trace')
    res_plain, res_debug = os.path.join(d, 'r1'), os.path.join(d, 'r2')
    # No result file of an earlier seed may stand for this one's.
    for r in ('r1', 'r2', 'r3'):
        if os.path.exists(os.path.join(d, r)):
            os.remove(os.path.join(d, r))
    plain = run([rf2, '--trace-file=' + tf, img, inp, res_plain, '1'], stdin=subprocess.DEVNULL)
    with open(tf, 'rb') as f:
        trace = f.read()
    acts, final_view = trace_lines(trace)
    m = re.search(rb'\nS:(\d+) cc=(\d+) M=\d+\n', trace)
    end, cc = int(m.group(1)), int(m.group(2))
    rng = random.Random(seed)
    positions = list(range(end + 1))
    if len(positions) > MAX_POSITIONS:
        positions = sorted(rng.sample(positions, MAX_POSITIONS - 1) + [end])
    rng.shuffle(positions)
    cmds = ['continue'] + ['goto %d\nprint -raw' % p for p in positions] + ['quit']
    cf = os.path.join(d, 'cmds')
    with open(cf, 'w') as f:
        f.write('\n'.join(cmds) + '\n')
    tf2 = os.path.join(d, 'trace2')
    dbg = run([rf2, '--debug-commands=' + cf, '--trace-file=' + tf2, img, inp, res_debug, '1'],
              stdin=subprocess.DEVNULL)
    problems = []
    shown = re.findall(rb'\(rf2\) goto (\d+)\n(?:(?!\(rf2\) ).)*?\(rf2\) print -raw\n(?:I:(.*?)\n)?V:(.*?)\n(?=\(rf2\) )',
                       dbg.stdout, re.S)
    if len(shown) != len(positions):
        return ['%d positions asked, %d shown' % (len(positions), len(shown))]
    views = {}
    for p, act, view in shown:
        p = int(p)
        views[p] = view
        want = acts.get(p + 1)
        if p == end and cc == 0:
            want = None
        if p == end and cc != 0 and want is None:
            continue  # a K sign without a label: the traced step shows no line
        if (act or None) != want:
            problems.append('step %d: activation %r, the trace shows %r' % (p, act, want))
    if views.get(end) != final_view:
        problems.append('end: view field %r, the final report shows %r' % (views.get(end), final_view))
    for p in rng.sample(sorted(q for q in views if 0 < q < end), min(LIMIT_SAMPLES, max(len(views) - 2, 0))):
        lim = run([rf2, '--step-limit=%d' % p, img, inp], stdin=subprocess.DEVNULL).stdout
        want = re.search(rb'\n' + VIEW + rb'(.*?)\n\x8a\x8e\x8f:', lim, re.S)
        if want and views.get(p) != want.group(1):
            problems.append('step %d: view field %r, --step-limit shows %r' % (p, views.get(p), want.group(1)))
    # The program's own output comes once, as in the plain run: all of it
    # while the session first runs to the end (`continue`).
    first = dbg.stdout.split(b'(rf2) continue\n', 1)[1].split(b'(rf2) ', 1)[0]
    # The end's line, and after an end that is not normal the end report
    # (the image has its source map), close it.
    first = re.sub(rb'the run has ended at step \d+: [^\n]*\n(?:(?!the run has ended).)*\Z', b'', first,
                   flags=re.S)
    if first != plain.stdout:
        problems.append('program output %r, the plain run prints %r' % (first[-200:], plain.stdout[-200:]))
    with open(tf, 'rb') as f1, open(tf2, 'rb') as f2:
        if f1.read() != f2.read():
            problems.append('the trace of the session differs from the plain run\'s')
    r1 = open(res_plain, 'rb').read() if os.path.exists(res_plain) else None
    r2 = open(res_debug, 'rb').read() if os.path.exists(res_debug) else None
    if r1 != r2:
        problems.append('result file %r, the plain run writes %r' % (r2, r1))
    if dbg.returncode != plain.returncode:
        problems.append('exit status %d, the plain run %d' % (dbg.returncode, plain.returncode))
    problems += check_line_breakpoints(src, end, img, inp, rf2, d, tf, plain, res_plain)
    return problems


def check_line_breakpoints(src, end, img, inp, rf2, d, tf, plain, res_plain):
    """A breakpoint on every source line matches each sentence again before
    the steps of its function; the run that continues from stop to stop
    must still be the plain run, trace and result file and all."""
    if end > MAX_LINE_STEPS:
        return []
    lines = src.count('\n') + 1
    cmds = ['break p.ref:%d' % n for n in range(1, lines + 1)]
    cmds += ['break p.ref:%d matched' % n for n in range(1, lines + 1)]
    cmds += ['continue'] * (end + 2) + ['quit']
    cf, tf3, res = (os.path.join(d, n) for n in ('cmds3', 'trace3', 'r3'))
    with open(cf, 'w') as f:
        f.write('\n'.join(cmds) + '\n')
    dbg = run([rf2, '--debug-commands=' + cf, '--trace-file=' + tf3, img, inp, res, '1'],
              stdin=subprocess.DEVNULL)
    problems = []
    if not re.search(rb'breakpoint 1: \S*p\.ref:\d+ ', dbg.stdout):
        problems.append('no line breakpoint was set: %r' % dbg.stdout[:300])
    with open(tf, 'rb') as f1, open(tf3, 'rb') as f2:
        if f1.read() != f2.read():
            problems.append('with line breakpoints the trace differs from the plain run\'s')
    r1 = open(res_plain, 'rb').read() if os.path.exists(res_plain) else None
    r3 = open(res, 'rb').read() if os.path.exists(res) else None
    if r1 != r3:
        problems.append('with line breakpoints the result file is %r, the plain run writes %r' % (r3, r1))
    if dbg.returncode != plain.returncode:
        problems.append('with line breakpoints exit status %d, the plain run %d' % (dbg.returncode, plain.returncode))
    return problems


def main():
    rf2c, rf2 = sys.argv[1], sys.argv[2]
    first, last = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (1, 40)
    failed = 0
    checked = 0
    with tempfile.TemporaryDirectory(prefix='rf2replay') as d:
        for seed in range(first, last + 1):
            problems = check(seed, rf2c, rf2, d)
            if problems is None:
                continue
            checked += 1
            if problems:
                failed += 1
                print('seed %d:' % seed)
                for p in problems[:10]:
                    print('  ' + p)
    print('%d seeds checked, %d with differences' % (checked, failed))
    return 1 if failed or checked == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
