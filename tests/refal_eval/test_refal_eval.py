#!/usr/bin/env python3
"""Tests of the reference evaluator.

The expected outputs of the small programs below were worked out by hand
from the language's rules.  The examples in examples/ are checked against
real rf2 runs of their hand-written images: with RF2 and RF2ASM set in the
environment (ctest sets them), each Refal-2 source in examples/ here is
evaluated and compared, trace and all, with rf2 running the assembled image
of the example of the same name.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import refal_eval as ev  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))
PZ = 'ПЗ:'
KOP = 'КОП:'


def run(src, trace=None, inp=b'', want_result=True):
    out, cc, res = ev.evaluate(src, inp, b'', trace, want_result=want_result)
    return out.decode('cp866'), cc, res


def report(steps, cc, view, burrow=''):
    return '\nS:%d cc=%d M=?\n%s%s\n%s%s\n' % (steps, cc, PZ, view, KOP, burrow)


class Matching(unittest.TestCase):
    def test_printed_results(self):
        # (program, what it prints); P prints a line.
        table = [
            # the leftmost open variable is the shortest, even where a
            # longer one would leave the next one shorter
            ('GO = <F \'abcbca\'>\n'
             'F e1 s2 e3 s2 e4 = <P (e1) s2 (e3) (e4)>\n',
             "()a(bcbc)()"),
            # a later open variable lengthens first; then the earlier one
            ('GO = <F \'abcb\'>\n'
             'F e1 s2 e3 s2 e4 = <P (e1) s2 (e3) (e4)>\n',
             "(a)b(c)()"),
            # open variables inside brackets
            ('GO = <F (\'ab\') (\'cb\') \'b\'>\n'
             'F (e1 s2 e3) e4 s2 = <P (e1) s2 (e3) (e4)>\n'
             '  e1 = <P \'none\'>\n',
             "(a)b()((cb))"),
            # specifiers on S and W, positive and negated
            ('GO = <P <C \'a7-\' /5/ (\'x\') (\'y\') \'x\'>>\n'
             'C S(D)1 e2 = \'d\' <C e2>\n'
             '  S(^\'x\' L)1 e2 = \'s\' <C e2>\n'
             '  W(^\'x\')1 e2 = \'w\' <C e2>\n'
             '  W1 e2 = \'o\' <C e2>\n'
             '  =\n',
             "wdsswwo"),
            # specifiers on E and V: brackets and numbers fail a positive
            # set and are passed over by a negated one
            ('GO = <P <T (\'123\')> <T ()> <T (\'xy\' (\'a\'))> <T (\'x\' /1/)>'
             ' <T (\'1a\')> <T (\'xb\')> <T (/5/)> <T ((\'1\'))>>\n'
             'T (E(D)1) = \'A\'\n'
             '  (V(^\'ab\' D)1) = \'B\'\n'
             '  (e1) = \'C\'\n',
             "AABBCCBB"),
            # a violation stops the lengthening of an open variable
            ('GO = <P <G \'12x3\'> <G \'1a2x\'> <G \'x\'>>\n'
             'G V(D)1 \'x\' e2 = \'y\' V1\n'
             '  e1 = \'n\'\n',
             "y12nn"),
            # repeated variables: brackets by structure, characters and
            # numbers by kind and value, labels by the name written
            ('         EXTRN Q(print-line)\n'
             'GO = <P <R ((\'a\') \'b\') (\'a\') \'b\'> <R ((\'a\') \'b\') (\'a\' \'b\')>'
             ' <R (/1/) \'\\x01\'> <R (/R/) /R/> <R (/Q/) /print-line/>'
             ' <S /7/ /7/> <S \'7\' /7/>>\n'
             'R (e1) e1 = \'=\'\n'
             '  (e1) e2 = \'#\'\n'
             'S s1 s1 = \'=\'\n'
             '  s1 s2 = \'#\'\n',
             "=##=#=#"),
            # V takes one term at least; W one term, a bracket included
            ('GO = <P <F> <F \'a\'> <F (\'a\' \'b\') \'c\'>>\n'
             'F V1 W2 = \'2\'\n'
             '  V1 = \'1\'\n'
             '  = \'0\'\n',
             "012"),
        ]
        for src, printed in table:
            with self.subTest(src=src):
                out, cc, _ = run('         EXTRN P(print-line)\n' + src)
                self.assertEqual((out, cc), (printed + '\n', 0))


class Steps(unittest.TestCase):
    def test_activation_order(self):
        src = ('GO = <A <B> <C <D>>> <E>\n'
               'A e1 = e1\nB = <D> \'b\'\nC e1 = \'c\' e1\nD = \'d\'\nE = \'e\'\n')
        out, cc, res = run(src, trace=1)
        self.assertEqual(out, (
            "\nS:1\nI: K /GO/ .\nO: K /A/ K /B/ . K /C/ K /D/ . . . K /E/ .\n"
            "\nS:2\nI: K /B/ .\nO: K /D/ . 'b'\n"
            "\nS:3\nI: K /D/ .\nO: 'd'\n"
            "\nS:4\nI: K /D/ .\nO: 'd'\n"
            "\nS:5\nI: K /C/ 'd' .\nO: 'c' 'd'\n"
            "\nS:6\nI: K /A/ 'd' 'b' 'c' 'd' .\nO: 'd' 'b' 'c' 'd'\n"
            "\nS:7\nI: K /E/ .\nO: 'e'\n"
            + report(7, 0, " 'd' 'b' 'c' 'd' 'e'")))
        self.assertEqual((cc, res), (0, b''))

    def test_swap_cell_and_dynamic_call(self):
        src = ('         SWAP BOX\n         EXTRN P(print-line)\n'
               "GO = <BOX 'one'> <BOX 'two'> <CALL /P/ <BOX>>\n"
               'CALL s.F e.X = K s.F e.X .\n')
        out, cc, _ = run(src, trace=1)
        self.assertEqual(out, (
            "\nS:1\nI: K /GO/ .\n"
            "O: K /BOX/ 'o' 'n' 'e' . K /BOX/ 't' 'w' 'o' . K /CALL/ /P/ K /BOX/ . .\n"
            "\nS:2\nI: K /BOX/ 'o' 'n' 'e' .\nO:\n"
            "\nS:3\nI: K /BOX/ 't' 'w' 'o' .\nO: 'o' 'n' 'e'\n"
            "\nS:4\nI: K /BOX/ .\nO: 't' 'w' 'o'\n"
            "\nS:5\nI: K /CALL/ /P/ 't' 'w' 'o' .\nO: K /P/ 't' 'w' 'o' .\n"
            "\nS:6\nI: K /P/ 't' 'w' 'o' .\ntwo\nO:\n"
            + report(6, 0, " 'o' 'n' 'e'")))

    def test_abnormal_ends(self):
        # (program, trace start, output, completion code)
        table = [
            # no sentence applies, untraced: the report, then the activation
            ("GO = 'x' <F 'a'>\nF 'b' =\n", None,
             report(1, 1, " 'x' K /F/ 'a' .") + "\nS:2\nI: K /F/ 'a' .\n", 1),
            # an EMPTY function, traced: no activation line after the report
            ("         EMPTY NIL\nGO = <NIL 'x'>\n", 1,
             "\nS:1\nI: K /GO/ .\nO: K /NIL/ 'x' .\n\nS:2\nI: K /NIL/ 'x' .\n"
             + report(1, 1, " K /NIL/ 'x' ."), 1),
            # a dynamic call of something that is no label: the activation
            # line starts after the K sign, and the step was never traced
            ("GO = <CALL 'ab'>\nCALL s.F e.X = K s.F e.X .\n", None,
             report(2, 1, " K 'a' 'b' .") + "\nS:3\nI: 'a' 'b' .\n", 1),
            ("GO = <CALL 'ab'>\nCALL s.F e.X = K s.F e.X .\n", 2,
             "\nS:2\nI: K /CALL/ 'a' 'b' .\nO: K 'a' 'b' .\n" + report(2, 1, " K 'a' 'b' ."), 1),
            # a built-in refuses its argument; tracing starts later
            ("GO = <sub1 /0/>\n", 5,
             report(1, 1, " K /sub1/ /0/ .") + "\nS:2\nI: K /sub1/ /0/ .\n", 1),
            # the view field and burrow of a normal end, traced past the end
            ("GO = /3/ <store-entry 'n=' /1/ ('a')>\n", 9,
             report(2, 0, " /3/", " ( 'n' '=' /1/ ( 'a' ) )"), 0),
        ]
        for src, trace, expected, cc in table:
            with self.subTest(src=src, trace=trace):
                self.assertEqual(run(src, trace)[:2], (expected, cc))

    def test_result_file(self):
        table = [
            ("GO = /3/ 'x'\n", b'\0\0\0'),
            ("GO = <store-bytes /1/ 'AB'> <store-word /4/ /258/> /6/\n", b'\0AB\0\2\1'),
            ("GO = 'x' /3/\n", b''),          # the first element is no number
            ("GO =\n", b''),
            ("GO = <F>\nF 'x' =\n", None),    # no result file after cc 1
        ]
        for src, res in table:
            with self.subTest(src=src):
                self.assertEqual(run(src)[2], res)

    def test_builtins(self):
        table = [
            ("<to-decimal <div /-7/ /2/>>", None),        # two numbers: refused
            ("<div /-7/ /2/>", " /-3/ /-1/"),
            ("<div /7/ /-2/>", " /-3/ /1/"),
            ("<div /7/ /0/>", None),
            ("<compare <sub /3/ /5/> /5/>", " '>'"),       # unsigned comparison
            ("<compare /65/ 'A'>", " '='"),
            ("<mul <mul /256/ /256/> <mul /256/ /256/>>", " /0/"),
            ("<add1 <add <mul /32767/ /32767/> <mul /32767/ /2/>> >", " /1073741824/"),
            ("<to-char /256/>", None),
            ("<count-terms 'a' ('bc') 'd'>", " /3/ 'a' ( 'b' 'c' ) 'd'"),
            ("<split-terms /2/ 'a' ('b') 'c'>", " ( 'a' ( 'b' ) ) 'c'"),
            ("<split-terms /3/ 'ab'>", " '*' 'a' 'b'"),
            ("<add /1/>", None),
            ("<long-add (<add1 <add /32767/ /32767/>>) /1/>", " /1/ /0/"),
            ("<long-add (/0/ /0/ /7/)>", " /0/ /0/ /7/"),
            ("<long-add (/1/) /1/ /0/>", " /1/ /1/"),
            ("<long-sub (/1/ /0/ /0/) /1/>", " /65535/ /65535/"),
            ("<long-sub (/0/ /0/ /7/) /0/>", " /7/"),
            ("<long-sub (/5/) /5/>", ""),
            ("<long-sub (/1/) /2/>", None),
            ("<long-half-sum (<add1 <add /32767/ /32767/>>) <add1 <add /32767/ /32767/>>>", " /65535/"),
            ("<long-half-sum (<add1 <add /32767/ /32767/>>) /1/>", " /32768/"),
            ("<long-add (/1/) 'a'>", None),
            ("<store-entry 'k=' 'v1'> <store-entry 'k=' 'v2'> "
             "<read-entry 'k'> <take-entry 'k'> <take-entry 'k'> <take-entry 'k'>",
             " 'v' '2' 'v' '2' 'v' '1'"),
        ]
        for expr, view in table:
            with self.subTest(expr=expr):
                out, cc, _ = run('GO = ' + expr + '\n', trace=10**6, want_result=False)
                if view is None:
                    self.assertEqual(cc, 1)
                else:
                    self.assertEqual((out.split('\n')[2], cc), (PZ + view, 0))

    def test_input_lines(self):
        src = ("         EXTRN R(read-line), P(print)\n"
               "GO = <L <R>>\nL = \n  e1 = <P '[' e1 ']'> <L <R>>\n")
        out, cc, _ = run(src, inp=b'ab\r\ncd\x1aef\ngh')
        self.assertEqual((out, cc), ('[ab\n][cd][gh]', 0))


class Source(unittest.TestCase):
    def test_lines_and_notation(self):
        src = (b"* a comment line +\r\n"
               b"PROG     START\r\n"
               b"         extrn P(print-line)\r\n"
               b"\r\n"
               b"GO       = k /P/ 'a''b' +\r\n"
               b"   '\\x41\\t\\\\' <my-fn 'xy'> <my-fn 'z'> .\r\n"
               b"my-fn    T.1 e.2 = e2 t1\r\n"
               b"         s.1 = s1 '!'\r\n"
               b"   end\r\n"
               b"this is not read\r\n")
        out, cc, _ = run(src)
        self.assertEqual((out, cc), ("a'bA\t\\yxz\n", 0))

    def test_entry_and_names(self):
        src = ("         ENTRY MAIN\n         EXTRN print-line, OUT(print)\n"
               "F = 'no'\nMAIN = <OUT 'yes'> <print-line>\n"
               "add e1 = <OUT 'own add'>\n")
        self.assertEqual(run(src)[:2], ('yes\n', 0))
        self.assertEqual(run("GO = <add /1/ /2/>\nadd e1 = <print e1 'own'>\n")[:2],
                         ('\x01\x02own', 0))

    def test_errors(self):
        table = [
            ("GO = e1\n", 1, 'not bound'),
            ("GO <F> = \n", 1, 'activation on the left'),
            ("GO = 'abc\n", 1, 'unterminated quote'),
            ("GO = '\\q'\n", 1, 'unknown escape'),
            ("GO = /32768/\n", 1, 'out of range'),
            ("GO = <NOPE>\n", 1, 'unknown function'),
            ("GO s(D)1 s(D)1 = \n", 1, 'repeated'),
            ("GO = (\n", 1, 'unbalanced'),
            ("GO = K /GO/\n", 1, 'unbalanced'),
            ("GO = e \n", 1, 'without an index'),
            ("         ENTRY GO\n         ENTRY GO\nGO =\n", 2, 'ENTRY twice'),
            ("GO =\nGO =\n", 2, 'defined twice'),
            ("         EMPTY X\nGO =\nX = \n", 1, 'EMPTY or SWAP'),
            ("         SWAP C\nGO = <C> <GO>\n", None, 'entry'),
        ]
        for src, line, msg in table:
            with self.subTest(src=src):
                with self.assertRaises(ev.SourceError) as cm:
                    ev.parse_program(src)
                self.assertIn(msg, cm.exception.msg)
                if line is not None:
                    self.assertEqual(cm.exception.line, line)


class Generator(unittest.TestCase):
    def test_programs_cover_the_language(self):
        """Over a few hundred seeds the generated programs are accepted, all
        but a few end within the step bound with a predictable outcome, and
        together they use every construct the check is for."""
        import gen
        import differential
        seen, skipped = set(), 0

        def walk(items, depth, left):
            for kind, x in items:
                if kind == 'var':
                    seen.add(('var', x.type, left, x.char_set is not None and x.char_set[0]
                              if x.char_set else None))
                elif kind in ('br', 'act'):
                    seen.add((kind, depth + 1 if kind == 'br' else 1, left))
                    if kind == 'act' and x and x[0][0] == 'var':
                        seen.add('dynamic call')
                    walk(x, depth + (kind == 'br'), left)

        for seed in range(1, 301):
            src, data = gen.generate_case(seed)
            prog = ev.parse_program(src)
            for sents in prog.functions.values():
                for s in sents:
                    walk(s.left, 0, True)
                    walk(s.right, 0, False)
                    keys = []
                    for kind, x in s.left:
                        if kind == 'var':
                            keys.append(x.key)
                    if len(keys) != len(set(keys)):
                        seen.add('repeated')
                    if sum(1 for k in keys if k[0] in 'EV') >= 2:
                        seen.add('two open')
            seen.update(('EMPTY',) * bool(prog.empty) + ('SWAP',) * bool(prog.swap))
            seen.update(('continuation',) * ('+\n' in src.replace('+ ', '+').replace('\r', ''))
                        + ('CR LF',) * ('\r\n' in src))
            m = ev.Machine(prog, data, b'', 1)
            try:
                m.run(differential.MAX_STEPS, differential.MAX_OUTPUT)
                seen.add('cc%d' % m.cc)
            except (ev.Unknowable, ev.Unsupported):
                skipped += 1
            for name in ('print-line', 'add', 'mul', 'div', 'store-entry', 'split-terms',
                         'read-line', 'long-add', 'copy-cell', 'prout', 'numb',
                         'long-mul', 'long-divmod'):
                if name in prog.externs.values() or name in src:
                    seen.add(name)
        want = {('var', t, True, char_set) for t in 'SWEV' for char_set in (None, False, True)}
        want |= {('br', 2, True), ('br', 2, False), ('act', 1, False), 'dynamic call',
                 'repeated', 'two open', 'EMPTY', 'SWAP', 'continuation', 'CR LF',
                 'cc0', 'cc1', 'print-line', 'add', 'mul', 'div', 'store-entry',
                 'split-terms', 'read-line', 'long-add', 'copy-cell', 'prout', 'numb',
                 'long-mul', 'long-divmod'}
        self.assertEqual(want - seen, set())
        # the differential check replaces such seeds by variants
        self.assertLess(skipped, 10)


def unescape(text):
    """A case file's text: \\xHH, \\n, \\t, \\r, \\\\ and \\" escapes, the
    rest as CP866 bytes."""
    out, k = bytearray(), 0
    while k < len(text):
        c = text[k]
        if c == '\\' and k + 1 < len(text):
            e = text[k + 1]
            if e == 'x':
                out.append(int(text[k + 2:k + 4], 16))
                k += 4
                continue
            out += {'n': b'\n', 't': b'\t', 'r': b'\r', '0': b'\0'}.get(e, e.encode())
            k += 2
            continue
        out += c.encode('cp866')
        k += 1
    return bytes(out)


def quoted_bytes(text):
    """The quoted strings and byte values of an input line."""
    out = b''
    for m in re.finditer(r'"((?:[^"\\]|\\.)*)"|(\d+)', text):
        out += unescape(m.group(1)) if m.group(1) is not None else bytes([int(m.group(2))])
    return out


def source_cases(path):
    """(case, run, source, directives) of a Refal-2 case file."""
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    cases, name, src, runs = [], os.path.basename(path), [], [[None, []]]

    def flush():
        if any(l.strip() and not l.startswith('*') for l in src):
            for run, directives in runs:
                cases.append((name, run, '\n'.join(src) + '\n', directives))
    for line in lines:
        if line.startswith('*;; case '):
            flush()
            name, src, runs = line[9:].strip(), [], [[None, []]]
        elif line.startswith('*;; run '):
            if runs[-1][0] is not None or runs[-1][1]:
                runs.append([line[8:].strip(), []])
            else:
                runs[-1][0] = line[8:].strip()
        elif line.startswith('*;; '):
            word, _, rest = line[4:].partition(' ')
            runs[-1][1].append((word, rest))
        else:
            src.append(line)
    flush()
    return cases


class SourceCases(unittest.TestCase):
    def test_refal_cases(self):
        """The project's Refal-2 cases with their expected outputs (worked
        out without rf2) give the same under the evaluator."""
        folder = os.path.join(ROOT, 'tests', 'refal')
        files = sorted(f for f in os.listdir(folder) if f.endswith('.ref')) \
            if os.path.isdir(folder) else []
        ran = 0
        for f in files:
            for case, run, src, directives in source_cases(os.path.join(folder, f)):
                words = dict(directives)
                args = words.get('args', 'IMG').split()
                if any(a.startswith('-') for a in args) or 'err' in words \
                        or 'err-match' in words or 'out-any' in words:
                    continue        # options and messages of rf2 itself
                with self.subTest(case=case, run=run):
                    data = b''.join(quoted_bytes(r) for w, r in directives if w == 'input')
                    stdin = b''.join(quoted_bytes(r) for w, r in directives if w == 'stdin')
                    out = b''.join(unescape(r) + b'\n' if w == 'out' else quoted_bytes(r)
                                   for w, r in directives if w in ('out', 'out-raw'))
                    out = re.sub(rb'(?m)^(S:\d+ cc=\d+) M=\d+$', rb'\1 M=?', out)
                    trace = ev.parse_step(args[3]) if len(args) > 3 else None
                    got, cc, res = ev.evaluate(src, data, stdin, trace, want_result=len(args) > 2)
                    self.assertEqual(got, out)
                    self.assertEqual(cc, int(words.get('exit', '0')))
                    if 'result' in words:
                        self.assertEqual(res, b''.join(quoted_bytes(r) for w, r in directives
                                                       if w == 'result'))
                    ran += 1
        if files:
            self.assertGreater(ran, 0)


@unittest.skipUnless(os.environ.get('RF2') and os.environ.get('RF2ASM'),
                     'RF2 and RF2ASM name the interpreter and the assembler')
class AgainstImages(unittest.TestCase):
    INPUTS = {
        'number_lines': b'first line\nsecond line\r\n\nlast, without a line feed',
        'palindrome': b'never odd or even\nrefal\n\na man, a plan, a canal: panama\r\n'
                      b'abba\nx\nab\n!!!\nstep on no pets',
        'wordfreq': b'the cat sat on the mat\n\nthe dog, the cat!\r\nA dog is not a cat',
    }

    def test_examples_traced(self):
        names = sorted(f[:-4] for f in os.listdir(os.path.join(HERE, 'examples'))
                       if f.endswith('.ref'))
        self.assertTrue(names)
        for name in names:
            with self.subTest(example=name), tempfile.TemporaryDirectory() as d:
                img, inp = os.path.join(d, 'p.img'), os.path.join(d, 'in.txt')
                subprocess.run([os.environ['RF2ASM'],
                                os.path.join(ROOT, 'examples', name + '.r2s'), '-o', img],
                               check=True)
                with open(inp, 'wb') as f:
                    f.write(self.INPUTS.get(name, b''))
                for step in ('1', '3', None):
                    args = [inp, os.path.join(d, 'res')] + ([step] if step else [])
                    res = os.path.join(d, 'res')
                    if os.path.exists(res):
                        os.remove(res)
                    p = subprocess.run([os.environ['RF2'], img] + args,
                                       stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
                    rf2_res = None
                    if os.path.exists(res):
                        with open(res, 'rb') as f:
                            rf2_res = f.read()
                    with open(os.path.join(HERE, 'examples', name + '.ref'), 'rb') as f:
                        out, cc, ev_res = ev.evaluate(f.read(), self.INPUTS.get(name, b''),
                                                      b'', ev.parse_step(step) if step else None)
                    masked = re.sub(rb'(?m)^(S:\d+ cc=\d+) M=\d+$', rb'\1 M=?', p.stdout)
                    self.assertEqual(masked, out)
                    self.assertEqual((p.returncode, rf2_res), (cc, ev_res))


    def test_differential_reports_a_wrong_image(self):
        """The check fails, naming the seeds, when the compiled program
        differs: here a stand-in compiler that always emits hello.r2s."""
        with tempfile.TemporaryDirectory() as d:
            fake = os.path.join(d, 'fake-rf2c')
            with open(fake, 'w') as f:
                f.write('#!/bin/sh\nexec "%s" "%s" -o "$2"\n'
                        % (os.environ['RF2ASM'], os.path.join(ROOT, 'examples', 'hello.r2s')))
            os.chmod(fake, 0o755)
            p = subprocess.run([sys.executable, os.path.join(HERE, 'differential.py'),
                                '--rf2c', fake, '--rf2', os.environ['RF2'],
                                '--from', '1', '--to', '3', '-j', '2'],
                               stdout=subprocess.PIPE)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b'3 seeds, 3 mismatches (seeds 1 2 3)', p.stdout)
        self.assertIn(b'Hello, world!', p.stdout)


if __name__ == '__main__':
    unittest.main()
