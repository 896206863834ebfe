#!/usr/bin/env python3
"""Differential check of rf2c and rf2 against the reference evaluator.

    differential.py --rf2c RF2C --rf2 RF2 [--from A] [--to B] [-j N] [--keep DIR]

For every seed from A to B (inclusive): generate a program and its input
file (gen.py), compile it with rf2c, run the image with rf2 traced from step
1 (`rf2 IMG IN RES 1`), evaluate the source with refal_eval.py, and compare
standard output (with the element count after `M=` masked), the exit status,
the result file and rf2's standard error (empty, or the fault line of a
division by zero where the evaluator expects one). A run that ends because
no sentence of a function applies must be reported so by rf2 (with the
image's source map, which rf2c writes beside it): the function the
evaluator names, and one note a sentence, on one of that sentence's lines.
A seed whose program the evaluator cannot predict (it would use a label's
code offset as a number, or runs too long or prints too much) is replaced by the next variant
of the same seed.  On a mismatch it prints the seed, the program and a diff
and exits with status 1 once all seeds are done.
"""

import argparse
import difflib
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen  # noqa: E402
import refal_eval as ev  # noqa: E402

MAX_STEPS = 10000
MAX_OUTPUT = 1 << 20
VARIANTS = 8
M_COUNT = re.compile(rb'(?m)^(S:\d+ cc=\d+) M=\d+$')


def program_for(seed):
    """(variant, source, input, expected, failure) for the seed: the first
    variant that the evaluator can predict.  expected is (stdout, exit status,
    result, fault); failure what evaluate_full says of a recognition failure."""
    last = None
    for variant in range(VARIANTS):
        src, data = gen.generate_case(seed if variant == 0 else '%d:%d' % (seed, variant))
        failure = {}
        try:
            expected = ev.evaluate_full(src, data, b'', 1, max_steps=MAX_STEPS,
                                        max_output=MAX_OUTPUT, failure=failure)
        except (ev.Unknowable, ev.Unsupported) as e:
            last = e
            continue
        return variant, src, data, expected, failure
    raise RuntimeError('seed %d: no variant can be evaluated (%s)' % (seed, last))


def check(args):
    seed, rf2c, rf2, keep = args
    variant, src, data, (want_out, want_cc, want_res, want_fault), failure = program_for(seed)
    d = tempfile.mkdtemp(prefix='rf2diff')
    try:
        ref, img = os.path.join(d, 'p.ref'), os.path.join(d, 'p.img')
        inp, res = os.path.join(d, 'in.txt'), os.path.join(d, 'res.bin')
        with open(ref, 'w', encoding='latin-1', newline='') as f:
            f.write(src)
        with open(inp, 'wb') as f:
            f.write(data)
        c = subprocess.run([rf2c, '-o', img, ref], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        problem = None
        if c.returncode != 0 or not os.path.exists(img):
            problem = 'rf2c failed with status %d:\n%s' % (
                c.returncode, c.stderr.decode('latin-1'))
        else:
            try:
                p = subprocess.run([rf2, img, inp, res, '1'], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                   timeout=60)
            except subprocess.TimeoutExpired:
                problem = 'rf2 ran longer than 60 s'
            else:
                got_out = M_COUNT.sub(rb'\1 M=?', p.stdout)
                got_res = None
                if os.path.exists(res):
                    with open(res, 'rb') as f:
                        got_res = f.read()
                notes = []
                if got_out != want_out:
                    diff = difflib.unified_diff(
                        want_out.decode('latin-1').splitlines(),
                        got_out.decode('latin-1').splitlines(),
                        'evaluator', 'rf2', lineterm='', n=2)
                    notes.append('standard output differs:\n' + '\n'.join(list(diff)[:80]))
                if p.returncode != want_cc:
                    notes.append('exit status: evaluator %d, rf2 %d' % (want_cc, p.returncode))
                if got_res != want_res:
                    notes.append('result file: evaluator %r, rf2 %r' % (want_res, got_res))
                # a division by zero is the one refusal rf2 reports on standard
                # error; anything else there (a bad image) is a mismatch
                err = p.stderr.decode('latin-1')
                if failure:
                    notes += report_problems(err, failure)
                # the run-time report (located error and note lines, source
                # excerpts) is checked by its own tests
                err = ''.join(l for l in err.splitlines(True)
                              if not re.match(r'\S+: (error|note): |\s*[0-9]* \| ', l))
                fault = re.fullmatch(r'rf2: (.*) at offset \d+\n', err)
                if err and not (fault and fault.group(1) == want_fault):
                    notes.append('rf2 standard error: %s(the evaluator expects %s)'
                                 % (err, want_fault and 'rf2: %s' % want_fault or 'none'))
                elif want_fault and not err:
                    notes.append('rf2 reports no fault; the evaluator expects rf2: '
                                 + want_fault)
                if notes:
                    problem = '\n'.join(notes)
        if problem and keep:
            dest = os.path.join(keep, 'seed%d' % seed)
            shutil.rmtree(dest, ignore_errors=True)
            shutil.copytree(d, dest)
        return seed, variant, problem, src
    finally:
        shutil.rmtree(d, ignore_errors=True)


def report_problems(err, failure):
    """What rf2's report of a recognition failure gets wrong against the
    evaluator: the function, the number of sentence notes, their lines."""
    m = re.search(r'(?m)^\S*p\.ref:\d+:\d+: error: recognition impossible: no sentence of (\S+) '
                  r'applies to ', err)
    if not m:
        return ['rf2 reports no recognition failure of %s:\n%s' % (failure['function'], err)]
    problems = []
    if m.group(1) != failure['function']:
        problems.append('rf2 reports %s, the evaluator %s' % (m.group(1), failure['function']))
    notes = re.findall(r'(?m)^\S*p\.ref:(\d+):\d+: note: sentence (\d+) ', err)
    lines = [line for line, _ in failure['sentences']]
    got = [(int(line), int(k)) for line, k in notes]
    # A note stands at the element where the sentence gave up: on one of the
    # sentence's lines (it may be continued), before the next sentence.
    fits = len(got) == len(lines) and all(
        k == n + 1 and lines[n] <= line and (n + 1 == len(lines) or line < lines[n + 1])
        for n, (line, k) in enumerate(got))
    want = [(line, k + 1) for k, line in enumerate(lines)]
    if not fits:
        problems.append('sentence notes (line, sentence) %r, the evaluator\'s sentences %r '
                        '(furthest elements in reading order %r)'
                        % (got, want, [f for _, f in failure['sentences']]))
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--rf2c', required=True)
    ap.add_argument('--rf2', required=True)
    ap.add_argument('--from', dest='first', type=int, default=1)
    ap.add_argument('--to', dest='last', type=int, default=300)
    ap.add_argument('-j', dest='jobs', type=int, default=os.cpu_count() or 1)
    ap.add_argument('--keep', help='keep the files of failing seeds here')
    a = ap.parse_args()
    if a.keep:
        os.makedirs(a.keep, exist_ok=True)
    seeds = [(s, a.rf2c, a.rf2, a.keep) for s in range(a.first, a.last + 1)]
    failed, variants = [], 0
    with multiprocessing.Pool(a.jobs) as pool:
        for seed, variant, problem, src in pool.imap_unordered(check, seeds, chunksize=4):
            variants += variant > 0
            if problem:
                failed.append(seed)
                sys.stdout.write('=== seed %d (variant %d)\n--- program:\n%s--- %s\n\n'
                                 % (seed, variant, src, problem))
    print('%d seeds, %d mismatches%s; %d seeds used a later variant'
          % (len(seeds), len(failed), (' (seeds %s)' % ' '.join(map(str, sorted(failed))))
             if failed else '', variants))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
