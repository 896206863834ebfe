#!/usr/bin/env python3
"""A reference evaluator of Refal-2 source programs.

It reads a program in the source language that rf2c compiles, and runs it on
the program's own terms (a view field of terms, not list elements or byte
code), printing what `rf2 IMAGE INPUT RESULT STEP` prints for the compiled
program: the program's output, the step trace from step STEP on and the
final report.  The element count after `M=` in the report depends on the
compiled code's use of list memory, which this evaluator does not model; it
prints `M=?` there.

    refal_eval.py PROGRAM.ref [INPUT [RESULT [STEP]]]

The exit status is the completion code, as for rf2.  Things whose outcome
depends on the image layout (a label used as a number or printed as a byte,
for instance) are reported on standard error with exit status 70; a source
the evaluator cannot read ends with exit status 65.
"""

import os
import re
import sys

# ---------------------------------------------------------------------------
# Terms
#
# A symbol is a tuple: ('C', code) a character, ('N', value) a number,
# ('L', name, space) a label, whose space tells the functions of the program
# ('p'), the built-ins ('b') and the library ('lib') apart: a program may
# define a function of a built-in's or a library function's name, and the
# library still calls its own.  A bracketed term is ['B', [terms]] and an activation
# ['K', [terms]], whose content normally begins with a label.  Lists that hold
# an activation are always freshly built, so values bound by matching (which
# never hold activations) may be shared between several places.

CHAR, NUM, LABEL, BR, ACT = 'C', 'N', 'L', 'B', 'K'

PZ = 'ПЗ:'.encode('cp866')
KOP = 'КОП:'.encode('cp866')


def is_symbol(t):
    return type(t) is tuple


def wrap32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x & 0x80000000 else x


class SourceError(Exception):
    def __init__(self, line, col, msg):
        super().__init__('%d:%d: error: %s' % (line, col, msg))
        self.line, self.col, self.msg = line, col, msg


class Unknowable(Exception):
    """The outcome depends on the compiled image, not on the program alone."""


class Unsupported(Exception):
    """A part of the language this evaluator does not run."""


class Offset:
    """The number that add makes of a label and 0: the label's code offset,
    which only the image knows.  It equals the offset of the same label; it
    cannot be printed, and comparing it with a known number is unknowable."""

    def __init__(self, label):
        self.label = label

    def __eq__(self, other):
        if isinstance(other, Offset):
            return self.label == other.label
        raise Unknowable('a label offset compared with a number')

    def __hash__(self):
        return hash(self.label)


# ---------------------------------------------------------------------------
# Printing: the trace's form of elements

def print_terms(terms, out):
    for t in terms:
        k = t[0]
        if k == CHAR:
            out += b" '" + bytes([t[1] & 0xFF]) + b"'"
        elif k == NUM:
            if isinstance(t[1], Offset):
                raise Unknowable('a label offset printed')
            out += b' /%d/' % t[1]
        elif k == LABEL:
            out += b' /' + t[1].encode('latin-1') + b'/'
        elif k == BR:
            out += b' ('
            print_terms(t[1], out)
            out += b' )'
        else:
            out += b' K'
            print_terms(t[1], out)
            out += b' .'


def flatten(terms, out):
    """Terms to elements: symbols as they are, brackets as '(' and ')'."""
    for t in terms:
        if is_symbol(t):
            out.append(t)
        elif t[0] == BR:
            out.append('(')
            flatten(t[1], out)
            out.append(')')
        else:
            raise Unsupported('an activation inside a built-in argument')
    return out


def unflatten(elems):
    stack = [[]]
    for e in elems:
        if e == '(':
            stack.append([])
        elif e == ')':
            inner = stack.pop()
            stack[-1].append([BR, inner])
        else:
            stack[-1].append(e)
    assert len(stack) == 1
    return stack[0]


# ---------------------------------------------------------------------------
# Source reading

DIRECTIVES = ('START', 'END', 'ENTRY', 'EXTRN', 'EMPTY', 'SWAP')
NAME_RE = re.compile(r'[A-Za-z_][A-Za-z0-9_\-]*')
BUILTINS = {
    'read-byte', 'store-bytes', 'store-word', 'read-line', 'print-line',
    'read-console', 'print', 'store-entry', 'take-entry', 'read-entry',
    'sub1', 'add1', 'add2', 'count-terms', 'split-terms', 'compare', 'add',
    'sub', 'mul', 'div', 'to-decimal', 'to-char', 'copy-cell', 'append-cell',
    'replace-cell', 'open-file', 'close-file', 'read-file-byte',
    'read-file-line', 'write-file', 'file-size', 'seek-file', 'long-add',
    'long-sub', 'long-half-sum',
}
LIBRARY = {'numb', 'name', 'type', 'prout', 'long-mul', 'long-divmod',
           'long-to-decimal', 'long-from-decimal', 'long-div', 'long-compare',
           'signed-compare'}
DIGITS = set(range(ord('0'), ord('9') + 1))
LETTERS = set(range(ord('A'), ord('Z') + 1)) | set(range(ord('a'), ord('z') + 1))


class Var:
    __slots__ = ('type', 'name', 'char_set', 'col')

    def __init__(self, vtype, name, char_set, col):
        self.type, self.name, self.char_set, self.col = vtype, name, char_set, col

    @property
    def key(self):
        return (self.type, self.name)


class Sentence:
    def __init__(self, left, right, line):
        self.left, self.right, self.line = left, right, line


class Program:
    def __init__(self):
        self.functions = {}     # name -> list of Sentence
        self.order = []         # function names in order of definition
        self.entry = None
        self.externs = {}       # program's name -> built-in mnemonic
        self.empty = set()
        self.swap = []          # cell names in order of declaration
        self.name = None


def scan_quotes_end(text, i, line, col0):
    """Index just after the quote that closes the one at text[i]."""
    j = i + 1
    while j < len(text):
        c = text[j]
        if c == "'":
            if j + 1 < len(text) and text[j + 1] == "'":
                j += 2
                continue
            return j + 1
        if c == '\\':
            j += 2
            continue
        j += 1
    raise SourceError(line, col0 + i, 'unterminated quote')


def continued(text, line):
    """Whether the line ends with a '+' outside quotes, and its position."""
    i, last = 0, -1
    while i < len(text):
        c = text[i]
        if c == "'":
            i = scan_quotes_end(text, i, line, 1)
            last = i - 1
            continue
        if c not in ' \t':
            last = i
        i += 1
    return last >= 0 and text[last] == '+', last


class Lexer:
    """Tokens of one sentence: a list of (kind, value, column)."""

    def __init__(self, text, line, col0):
        self.text, self.line, self.col0 = text, line, col0

    def err(self, i, msg):
        raise SourceError(self.line, self.col0 + i, msg)

    def quoted(self, i):
        """Characters of the quote at text[i]; returns (codes, next index)."""
        t, codes, j = self.text, [], i + 1
        while True:
            if j >= len(t):
                self.err(i, 'unterminated quote')
            c = t[j]
            if c == "'":
                if j + 1 < len(t) and t[j + 1] == "'":
                    codes.append(ord("'"))
                    j += 2
                    continue
                return codes, j + 1
            if c == '\\':
                e = t[j + 1] if j + 1 < len(t) else ''
                simple = {'n': 10, 'r': 13, 't': 9, '\\': 92, "'": 39}
                if e in simple:
                    codes.append(simple[e])
                    j += 2
                    continue
                if e in 'xX':
                    h = t[j + 2:j + 4]
                    if len(h) == 2 and all(ch in '0123456789abcdefABCDEF' for ch in h):
                        codes.append(int(h, 16))
                        j += 4
                        continue
                    self.err(j, 'bad \\x escape')
                self.err(j, 'unknown escape \\' + e)
            codes.append(ord(c))
            j += 1

    def tokens(self):
        t, i, out = self.text, 0, []
        n = len(t)
        while i < n:
            c = t[i]
            if c in ' \t':
                i += 1
            elif c == "'":
                codes, j = self.quoted(i)
                for code in codes:
                    out.append(('sym', (CHAR, code), i))
                i = j
            elif c == '/':
                j = t.find('/', i + 1)
                if j < 0:
                    self.err(i, 'unterminated /')
                body = t[i + 1:j].strip(' \t')
                if re.fullmatch(r'[+-]?[0-9]+', body):
                    v = int(body)
                    if not -32768 <= v <= 32767:
                        self.err(i, 'number out of range')
                    out.append(('sym', (NUM, v), i))
                elif NAME_RE.fullmatch(body):
                    out.append(('label', body, i))
                else:
                    self.err(i, 'bad symbol between slashes')
                i = j + 1
            elif c in '()=.>':
                out.append((c, None, i))
                i += 1
            elif c == '<':
                m = NAME_RE.match(t, i + 1)
                if not m:
                    self.err(i, 'a name must follow <')
                out.append(('<', m.group(0), i))
                i = m.end()
            elif c in 'EeVvWwTtSs':
                i = self.variable(i, out)
            elif c in 'Kk':
                out.append(('K', None, i))
                i += 1
            else:
                self.err(i, 'unexpected character %r' % c)
        return out

    def variable(self, i, out):
        t = self.text
        vtype = t[i].upper()
        if vtype == 'T':
            vtype = 'W'
        j = i + 1
        char_set = None
        if j < len(t) and t[j] == '(':
            char_set, j = self.specifier(j)
        if j < len(t) and t[j] == '.':
            m = re.compile(r'[A-Za-z0-9_\-]+').match(t, j + 1)
            if not m:
                self.err(j, 'a name must follow the dot of a variable')
            name, j = m.group(0), m.end()
        elif j < len(t) and (t[j].isascii() and t[j].isalnum()):
            name, j = t[j], j + 1
        else:
            self.err(i, 'a variable without an index')
        out.append(('var', Var(vtype, name, char_set, self.col0 + i), i))
        return j

    def specifier(self, i):
        t, j = self.text, i + 1
        negated, chars, first = False, set(), True
        while True:
            if j >= len(t):
                self.err(i, 'unterminated specifier')
            c = t[j]
            if c in ' \t':
                j += 1
                continue
            if c == ')':
                return (negated, frozenset(chars)), j + 1
            if c == '^' and first:
                negated = True
            elif c == "'":
                codes, j = self.quoted(j)
                chars.update(codes)
                first = False
                continue
            elif c in 'Dd':
                chars |= DIGITS
            elif c in 'Ll':
                chars |= LETTERS
            else:
                self.err(j, 'bad specifier')
            first = False
            j += 1


def parse_expr(tokens, pos, closer, line, left):
    """Parses elements up to `closer` (None: end of tokens, or '=' for the
    left part).  Returns (list, next position)."""
    items = []
    while pos < len(tokens):
        kind, val, col = tokens[pos]
        if kind in (')', '.', '>', '='):
            if kind == closer or (closer is None and kind == '='):
                return items, pos
            raise SourceError(line, col + 1, 'unbalanced %r' % kind)
        pos += 1
        if kind == 'sym':
            items.append(('sym', val))
        elif kind == 'label':
            items.append(('sym', (LABEL, val)))
        elif kind == 'var':
            items.append(('var', val))
        elif kind == '(':
            inner, pos = parse_expr(tokens, pos, ')', line, left)
            if pos >= len(tokens):
                raise SourceError(line, col + 1, 'unbalanced (')
            pos += 1
            items.append(('br', inner))
        elif kind in ('K', '<'):
            if left:
                raise SourceError(line, col + 1, 'an activation on the left side')
            close = '.' if kind == 'K' else '>'
            inner, pos = parse_expr(tokens, pos, close, line, left)
            if pos >= len(tokens):
                raise SourceError(line, col + 1, 'unbalanced activation')
            pos += 1
            if kind == '<':
                inner.insert(0, ('sym', (LABEL, val)))
            items.append(('act', inner))
    if closer not in (None, '='):
        raise SourceError(line, 1, 'unbalanced brackets or activations')
    return items, pos


def check_vars(left, right, line):
    seen = {}

    def walk_left(items):
        for kind, v in items:
            if kind == 'var':
                if v.key in seen:
                    if v.char_set is not None:
                        raise SourceError(line, v.col, 'a specifier on a repeated variable')
                    v.char_set = seen[v.key].char_set
                else:
                    seen[v.key] = v
            elif kind == 'br':
                walk_left(v)

    def walk_right(items):
        for kind, v in items:
            if kind == 'var':
                if v.char_set is not None:
                    raise SourceError(line, v.col, 'a specifier on the right side')
                if v.key not in seen:
                    raise SourceError(line, v.col, 'variable %s%s is not bound on the left'
                                      % (v.type, v.name))
            elif kind in ('br', 'act'):
                walk_right(v)

    walk_left(left)
    walk_right(right)


def parse_sentence(text, line, col0):
    toks = Lexer(text, line, col0).tokens()
    eqs = [k for k, (kind, _, _) in enumerate(toks) if kind == '=']
    if not eqs:
        raise SourceError(line, col0, 'a sentence without =')
    left, pos = parse_expr(toks, 0, '=', line, True)
    if pos >= len(toks) or toks[pos][0] != '=':
        raise SourceError(line, col0, 'a sentence without =')
    right, pos = parse_expr(toks, pos + 1, None, line, False)
    if pos < len(toks):
        raise SourceError(line, toks[pos][2] + col0, 'a second =')
    check_vars(left, right, line)
    return Sentence(left, right, line)


def directive_names(text, line, allow_mnemonic):
    out = []
    for part in re.split(r'[,\s]+', text.strip()):
        if not part:
            continue
        m = re.fullmatch(r'([A-Za-z_][A-Za-z0-9_\-]*)(?:\(([A-Za-z_][A-Za-z0-9_\-]*)\))?', part)
        if not m or (m.group(2) and not allow_mnemonic):
            raise SourceError(line, 1, 'bad name %r in a directive' % part)
        out.append((m.group(1), m.group(2)))
    return out


def parse_program(src, library=False):
    """Reads the program text (bytes or str); `library`: the text of the
    compiler's library, whose helpers have the reserved names."""
    if isinstance(src, bytes):
        src = src.decode('latin-1')
    prog = Program()
    lines = src.split('\n')
    current = None
    k = 0
    while k < len(lines):
        lineno = k + 1
        text = lines[k].rstrip('\r')
        k += 1
        if text.strip(' \t') == '':
            continue
        if text[0] == '*':
            continue
        if text.strip(' \t').upper() == 'END':
            break
        # continuation lines
        while True:
            more, at = continued(text, lineno)
            if not more:
                break
            if k >= len(lines):
                raise SourceError(lineno, at + 1, 'a continuation at the end of the file')
            text = text[:at] + ' ' + lines[k].rstrip('\r')
            k += 1
        if text.strip(' \t') == '':
            continue  # continuations that leave nothing make a blank line
        col0 = 1
        if text[0] not in ' \t':
            m = NAME_RE.match(text)
            if not m or (m.end() < len(text) and text[m.end()] not in ' \t'):
                raise SourceError(lineno, 1, 'a label must be a name followed by a blank')
            label = m.group(0)
            rest = text[m.end():]
            word = rest.strip(' \t')
            if word.upper() == 'START' or word.upper().startswith('START '):
                prog.name = label
                continue
            if label in prog.functions:
                raise SourceError(lineno, 1, 'function %s defined twice' % label)
            if label.startswith('rf2-') and not library:
                raise SourceError(lineno, 1, 'names beginning with rf2- are reserved')
            prog.functions[label] = []
            prog.order.append(label)
            current = label
            col0 = m.end() + 1
            text = rest
            if word == '':
                continue
        else:
            stripped = text.lstrip(' \t')
            col0 = len(text) - len(stripped) + 1
            m = NAME_RE.match(stripped)
            word = m.group(0).upper() if m else ''
            after = stripped[m.end():] if m else ''
            if word in DIRECTIVES and (after == '' or after[0] in ' \t'):
                if word == 'END':
                    break
                if word == 'START':
                    continue
                if word == 'ENTRY':
                    names = directive_names(after, lineno, False)
                    if len(names) != 1:
                        raise SourceError(lineno, col0, 'ENTRY takes one name')
                    if prog.entry is not None:
                        raise SourceError(lineno, col0, 'ENTRY twice')
                    prog.entry = names[0][0]
                elif word == 'EXTRN':
                    for name, mnem in directive_names(after, lineno, True):
                        target = mnem or name
                        if target not in BUILTINS and target not in LIBRARY:
                            raise SourceError(lineno, col0, '%s is no built-in' % target)
                        prog.externs[name] = target
                elif word == 'EMPTY':
                    for name, _ in directive_names(after, lineno, False):
                        prog.empty.add(name)
                elif word == 'SWAP':
                    for name, _ in directive_names(after, lineno, False):
                        if name not in prog.swap:
                            prog.swap.append(name)
                continue
            text = text
        if current is None:
            raise SourceError(lineno, col0, 'a sentence before any label')
        prog.functions[current].append(parse_sentence(text, lineno, 1))
    if library:
        return prog
    if prog.entry is None:
        if not prog.order:
            raise SourceError(1, 1, 'no function')
        prog.entry = prog.order[0]
    for name in list(prog.empty) + prog.swap:
        if prog.functions.get(name):
            raise SourceError(1, 1, 'sentences under %s, declared EMPTY or SWAP' % name)
    check_labels(prog)
    return prog


LIBRARY_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), 'src', 'compiler', 'lib', 'library.ref')
_library = []


def library():
    """The compiler's library, read once; None where it is not found."""
    if not _library:
        try:
            with open(LIBRARY_FILE, 'rb') as f:
                lib = parse_program(f.read(), library=True)
        except OSError:
            lib = None
        if lib is not None:
            resolve_labels(lib, lambda name: 'lib' if name in lib.functions
                           else 'b' if name in BUILTINS else None)
        _library.append(lib)
    return _library[0]


def program_space(prog, name):
    """The space of a name the program uses, or None for an unknown one."""
    if name in prog.functions or name in prog.swap or name in prog.empty \
            or name in prog.externs:
        return 'p'
    if name in BUILTINS:
        return 'b'
    if name in LIBRARY:
        return 'lib'
    return None


def resolve_labels(prog, space_of):
    """Gives every label of the sentences its space."""
    def walk(items, line):
        for k, (kind, v) in enumerate(items):
            if kind == 'sym' and v[0] == LABEL:
                space = space_of(v[1])
                if space is None:
                    raise SourceError(line, 1, 'unknown function %s' % v[1])
                items[k] = ('sym', (LABEL, v[1], space))
            elif kind in ('br', 'act'):
                walk(v, line)
    for sents in prog.functions.values():
        for s in sents:
            walk(s.left, s.line)
            walk(s.right, s.line)


def check_labels(prog):
    resolve_labels(prog, lambda name: program_space(prog, name))
    if prog.swap:
        def walk(items, line):
            for kind, v in items:
                if kind == 'sym' and v[0] == LABEL and v[1:] == (prog.entry, 'p'):
                    raise SourceError(line, 1, 'the entry function of a program with '
                                      'SWAP cells activated again')
                elif kind in ('br', 'act'):
                    walk(v, line)
        for sents in prog.functions.values():
            for s in sents:
                walk(s.left, s.line)
                walk(s.right, s.line)


def program_kind(self, label):
    """What a label names: ('fun', sentences), ('builtin', mnemonic),
    ('empty',), ('cell',), ('library', name) or None."""
    name, space = label[1], label[2]
    if space == 'b':
        return ('builtin', name)
    if space == 'lib':
        return ('library', name)
    if name in self.functions:
        return ('fun', self.functions[name])
    if name in self.swap:
        return ('cell',)
    if name in self.empty:
        return ('empty',)
    if name in self.externs:
        target = self.externs[name]
        return ('builtin', target) if target in BUILTINS else ('library', target)
    return None


Program.kind = program_kind


# ---------------------------------------------------------------------------
# Matching: the standard rule, found by a left-to-right search that gives
# each E and V variable its values shortest first.

def in_char_set(char_set, t):
    """Specifier test of one top-level term (S and W variables, and each
    term of an E or V value)."""
    negated, chars = char_set
    if not is_symbol(t):
        return negated          # a bracket: never in a set; passed over whole
    if t[0] != CHAR:
        return negated
    if not 0 <= t[1] <= 255:
        raise Unknowable('a set test of a character holding %d' % t[1])
    return (t[1] in chars) != negated


MATCH_BUDGET = 2000000
_budget = [MATCH_BUDGET]
# While a failed sentence is matched again (furthest_element): the ordinal
# of each pattern element in reading order, by (id of its list, index), and
# the furthest one reached.
_track = [None, -1]


def pattern_ordinals(pats, table=None):
    """Numbers the elements of a left part in reading order, brackets before
    their content: {(id(list), index): ordinal}."""
    if table is None:
        table = {}
    for i, (kind, p) in enumerate(pats):
        table[(id(pats), i)] = len(table)
        if kind == 'br':
            pattern_ordinals(p, table)
    return table


def furthest_element(sentence, arg):
    """The ordinal (reading order) of the furthest element of the sentence's
    left part that a left-to-right match on arg reached; -1 when it reached
    none (an empty left part). rf2 matches from both ends, so the element at
    which its match gives up may be another one: the report names the
    furthest in its own order."""
    table = pattern_ordinals(sentence.left)
    _track[0], _track[1] = table, -1
    try:
        matched = match(sentence.left, 0, arg, 0, len(arg), {}, lambda: True)
    finally:
        _track[0] = None
    return None if matched else _track[1]


def match(pats, i, ts, j, end, env, cont):
    _budget[0] -= 1
    if _budget[0] < 0:
        raise Unsupported('a search of more than %d matching calls in one step' % MATCH_BUDGET)
    n = len(pats)
    while i < n:
        if _track[0] is not None:
            _track[1] = max(_track[1], _track[0][(id(pats), i)])
        kind, p = pats[i]
        if kind == 'sym':
            if j < end and ts[j] == p:
                i += 1
                j += 1
                continue
            return False
        if kind == 'br':
            if j >= end or is_symbol(ts[j]) or ts[j][0] != BR:
                return False
            inner = ts[j][1]
            nxt_i, nxt_j = i + 1, j + 1
            return match(p, 0, inner, 0, len(inner), env,
                         lambda: match(pats, nxt_i, ts, nxt_j, end, env, cont))
        # a variable
        key, vt = p.key, p.type
        if key in env:
            val = env[key]
            if vt in 'SW':
                if j < end and ts[j] == val:
                    i += 1
                    j += 1
                    continue
                return False
            L = len(val)
            if j + L <= end and ts[j:j + L] == val:
                i += 1
                j += L
                continue
            return False
        if vt == 'S' or vt == 'W':
            if j >= end:
                return False
            t = ts[j]
            if vt == 'S' and not is_symbol(t):
                return False
            if p.char_set is not None and not in_char_set(p.char_set, t):
                return False
            env[key] = t
            if match(pats, i + 1, ts, j + 1, end, env, cont):
                return True
            del env[key]
            return False
        # E or V
        lo = 1 if vt == 'V' else 0
        if i == n - 1:
            lengths = [end - j] if end - j >= lo else []
        else:
            lengths = range(lo, end - j + 1)
        for L in lengths:
            if p.char_set is not None:
                # every longer value holds the terms of this one: the first
                # violating term ends the search for this variable
                if i == n - 1:
                    if not all(in_char_set(p.char_set, t) for t in ts[j:j + L]):
                        break
                elif L > 0 and not in_char_set(p.char_set, ts[j + L - 1]):
                    break
            env[key] = ts[j:j + L]
            if match(pats, i + 1, ts, j + L, end, env, cont):
                return True
        env.pop(key, None)
        return False
    return j == end and cont()


def build(items, env):
    out = []
    for kind, v in items:
        if kind == 'sym':
            out.append(v)
        elif kind == 'var':
            val = env[v.key]
            if v.type in 'SW':
                out.append(val)
            else:
                out.extend(val)
        elif kind == 'br':
            out.append([BR, build(v, env)])
        else:
            out.append([ACT, build(v, env)])
    return out


# ---------------------------------------------------------------------------
# The run

class Fail(Exception):
    """A built-in refuses its argument: completion code 1.  A refusal that
    rf2 reports on standard error carries the text of that report."""

    def __init__(self, fault=None):
        super().__init__(fault)
        self.fault = fault


def info_of(e):
    """The info word of an element used as a number."""
    if e in ('(', ')'):
        raise Unknowable('a bracket used as a number')
    if e[0] == LABEL or isinstance(e[1], Offset):
        raise Unknowable('a label used as a number')
    return e[1]


def bi_add(m, arg):
    # a label plus 0 is the label's offset as a number (the library's type
    # tells labels from numbers so)
    if len(arg) == 2 and arg[1] == (NUM, 0) and is_symbol(arg[0]) and arg[0][0] == LABEL:
        return [(NUM, Offset(arg[0]))]
    return [(NUM, wrap32(sum(two(arg))))]


def byte_of(e):
    if e == '(':
        return 0x28
    if e == ')':
        return 0x29
    if e[0] == LABEL or isinstance(e[1], Offset):
        raise Unknowable('the byte of a label')
    return e[1] & 0xFF


class Machine:
    def __init__(self, prog, input_bytes=b'', stdin_bytes=b'', trace_start=None):
        self.prog = prog
        self.out = bytearray()
        self.burrow = []            # entries, newest first; each a flat list
        self.cells = {}             # cell name -> list of terms
        self.result_area = bytearray(30000)
        self.input = input_bytes
        self.input_pos = 0
        self.stdin = stdin_bytes
        self.stdin_pos = 0
        self.trace_start = trace_start      # None: no trace
        self.steps = 0
        self.cc = 0
        self.fail_range = None
        self.fault = None           # the text of a refusal rf2 reports
        self.view = [[ACT, [(LABEL, prog.entry, 'p')]]]

    # -- the step loop ------------------------------------------------------

    @staticmethod
    def leading(stack, lst, i):
        """The activation whose dot comes first at or after lst[i], as (parent
        list, index), or None.  `stack` holds the (list, index) of each term
        that encloses lst, outermost first, and is left holding those that
        enclose the activation found.  Nothing before the place where the
        last activation stood holds a dot, so the search goes on from there."""
        while True:
            n = len(lst)
            while i < n:
                t = lst[i]
                if type(t) is not tuple:
                    stack.append((lst, i))
                    lst, i, n = t[1], 0, len(t[1])
                    continue
                i += 1
            if not stack:
                return None
            lst, i = stack.pop()
            if lst[i][0] == ACT:
                return lst, i
            i += 1

    def traced(self):
        return self.trace_start is not None and self.steps + 1 >= self.trace_start

    def run(self, max_steps=None, max_output=None):
        stack, parent, idx = [], self.view, 0
        while True:
            if max_steps is not None and self.steps >= max_steps:
                raise Unsupported('more than %d steps' % max_steps)
            if max_output is not None and len(self.out) > max_output:
                raise Unsupported('more than %d bytes of output' % max_output)
            pos = self.leading(stack, parent, idx)
            if pos is None:
                break
            parent, idx = pos
            act = parent[idx]
            content = act[1]
            if not content or not is_symbol(content[0]) or content[0][0] != LABEL:
                self.cc = 1
                self.fail_range = content   # from the element after K to the dot
                break
            tracing = self.traced()
            if tracing:
                self.out += b'\nS:%d\nI:' % (self.steps + 1)
                print_terms([act], self.out)
                self.out += b'\n'
            result = self.step(content)
            if result is None:
                self.cc = 1
                self.fail_range = None      # the whole activation
                self.fail_act = act
                break
            if tracing:
                self.out += b'O:'
                print_terms(result, self.out)
                self.out += b'\n'
            parent[idx:idx + 1] = result
            self.steps += 1
        self.report()

    def report(self):
        if self.trace_start is not None or self.cc != 0:
            self.out += b'\nS:%d cc=%d M=?\n' % (self.steps, self.cc)
            self.out += PZ
            print_terms(self.view, self.out)
            self.out += b'\n' + KOP
            for entry in self.burrow:
                print_terms([[BR, unflatten(entry)]], self.out)
            self.out += b'\n'
        if self.cc != 0 and not self.traced():
            self.out += b'\nS:%d\nI:' % (self.steps + 1)
            if self.fail_range is None:
                print_terms([self.fail_act], self.out)
            else:
                print_terms(self.fail_range, self.out)
                self.out += b' .'
            self.out += b'\n'

    def step(self, content):
        """The replacement of one activation, or None when it fails."""
        _budget[0] = MATCH_BUDGET
        name = content[0][1]
        arg = content[1:]
        kind = self.prog.kind(content[0])
        if kind[0] == 'fun':
            if name == self.prog.entry:
                for cell in self.prog.swap:
                    self.cells[cell] = []
            for s in kind[1]:
                env = {}
                if match(s.left, 0, arg, 0, len(arg), env, lambda: True):
                    return build(s.right, env)
            # No sentence applies: how far each one came, for the report.
            self.fail_function = name
            self.fail_sentences = [(s.line, furthest_element(s, arg)) for s in kind[1]]
            return None
        if kind[0] == 'empty':
            return None
        if kind[0] == 'cell':
            old = self.cells.get(name, [])
            self.cells[name] = arg
            return old
        if kind[0] == 'builtin':
            try:
                res = BUILTIN_FUNCS[kind[1]](self, flatten(arg, []))
            except Fail as e:
                self.fault = e.fault
                return None
            return unflatten(res)
        return self.library_step(kind[1], arg)

    def library_step(self, name, arg):
        """A step of a library function: the library's own sentences, and
        the sentences the compiler makes for the program: those of name (a
        label's name as characters), and the first sentences of type (a
        character gives 'C')."""
        lib = library()
        if lib is None:
            raise Unsupported('library function %s without the library source' % name)
        if name == 'name':
            if len(arg) == 1 and is_symbol(arg[0]) and arg[0][0] == LABEL:
                return [(CHAR, c) for c in arg[0][1].encode('latin-1')]
            return None
        if name == 'type' and len(arg) == 1 and is_symbol(arg[0]) and arg[0][0] == CHAR:
            if not 0 <= arg[0][1] <= 255:
                raise Unknowable('type of a character holding %d' % arg[0][1])
            return [(CHAR, ord('C'))]
        for s in lib.functions[name]:
            env = {}
            if match(s.left, 0, arg, 0, len(arg), env, lambda: True):
                return build(s.right, env)
        return None

    # -- helpers of the built-ins --------------------------------------------

    def cell_of(self, e):
        if not (type(e) is tuple and e[0] == LABEL) or self.prog.kind(e)[0] != 'cell':
            raise Fail()
        return e[1]


# ---------------------------------------------------------------------------
# Built-in functions, on the argument's elements

def one(arg):
    if len(arg) != 1:
        raise Fail()
    return info_of(arg[0])


def two(arg):
    if len(arg) != 2:
        raise Fail()
    return info_of(arg[0]), info_of(arg[1])


def bi_print(m, arg, newline):
    data = bytes(byte_of(e) for e in arg)
    if len(data) > 30000:
        raise Unknowable('a printed line longer than the line area')
    if newline:
        data += b'\n'
    z = data.find(b'\0')
    m.out += data if z < 0 else data[:z]
    return []


def line_elems(data):
    out = []
    for b in data:
        if b == 13:
            continue
        if b == 0 or b == 26:
            break
        out.append((CHAR, b))
    return out


def bi_read_line(m, arg):
    if m.input_pos >= len(m.input):
        return []
    nl = m.input.find(b'\n', m.input_pos)
    end = len(m.input) if nl < 0 else nl + 1
    if end - m.input_pos > 30000:
        raise Unknowable('an input line longer than the line area')
    data = m.input[m.input_pos:end]
    m.input_pos = end
    return line_elems(data)


def bi_read_byte(m, arg):
    if m.input_pos >= len(m.input):
        return []
    b = m.input[m.input_pos]
    m.input_pos += 1
    return [(CHAR, b)]


def bi_read_console(m, arg):
    if m.stdin_pos >= len(m.stdin):
        return []
    nl = m.stdin.find(b'\n', m.stdin_pos)
    end = len(m.stdin) if nl < 0 else nl
    data = m.stdin[m.stdin_pos:end]
    m.stdin_pos = end + 1
    return line_elems(data)


def store_at(m, off, data):
    if off < 0 or off + len(data) > 28000:
        raise Unknowable('a store outside the result area')
    m.result_area[off:off + len(data)] = data


def bi_store_bytes(m, arg):
    if len(arg) < 2:
        raise Fail()
    store_at(m, info_of(arg[0]), bytes(byte_of(e) for e in arg[1:]))
    return []


def bi_store_word(m, arg):
    off, v = two(arg)
    store_at(m, off, bytes([v & 0xFF, (v >> 8) & 0xFF]))
    return []


def burrow_find(m, name):
    for k, entry in enumerate(m.burrow):
        if len(entry) > len(name) and entry[:len(name)] == name \
                and entry[len(name)] == (CHAR, 61) and '(' not in name and ')' not in name:
            return k
    return None


def bi_store_entry(m, arg):
    if not arg:
        raise Fail()
    m.burrow.insert(0, arg)
    return []


def bi_take_entry(m, arg):
    if not arg:
        raise Fail()
    k = burrow_find(m, arg)
    if k is None:
        return []
    entry = m.burrow.pop(k)
    return entry[len(arg) + 1:]


def bi_read_entry(m, arg):
    if not arg:
        raise Fail()
    k = burrow_find(m, arg)
    return [] if k is None else list(m.burrow[k][len(arg) + 1:])


def bi_sub1(m, arg):
    x = one(arg)
    if x == 0:
        raise Fail()
    return [(NUM, wrap32(x - 1))]


def bi_div(m, arg):
    x, y = two(arg)
    x, y = wrap32(x), wrap32(y)
    if y == 0:
        raise Fail('divide numbers by zero')
    if x == -2**31 and y == -1:
        raise Fail('divide numbers overflows: -2147483648 by -1')
    q = abs(x) // abs(y)
    if (x < 0) != (y < 0):
        q = -q
    return [(NUM, q), (NUM, x - q * y)]


def bi_compare(m, arg):
    x, y = two(arg)
    x, y = x & 0xFFFFFFFF, y & 0xFFFFFFFF
    return [(CHAR, ord('=' if x == y else '<' if x < y else '>'))]


def bi_to_decimal(m, arg):
    if len(arg) != 1 or arg[0] in ('(', ')') or arg[0][0] != NUM:
        raise Fail()
    return [(CHAR, c) for c in b'%d' % info_of(arg[0])]


def bi_to_char(m, arg):
    x = wrap32(one(arg))
    if x > 255:
        raise Fail()
    return [(CHAR, x)]


def flat_terms(elems, k):
    """Index just after the term that starts at elems[k]."""
    if elems[k] != '(':
        return k + 1
    depth = 0
    while True:
        if elems[k] == '(':
            depth += 1
        elif elems[k] == ')':
            depth -= 1
            if depth == 0:
                return k + 1
        k += 1


def bi_count_terms(m, arg):
    k, n = 0, 0
    while k < len(arg):
        k = flat_terms(arg, k)
        n += 1
    return [(NUM, n)] + arg


def bi_split_terms(m, arg):
    if not arg or arg[0] in ('(', ')') or arg[0][0] != NUM:
        raise Fail()
    n, k = info_of(arg[0]), 1
    while n > 0 and k < len(arg):
        k = flat_terms(arg, k)
        n -= 1
    if n != 0:
        return [(CHAR, 42)] + arg[1:]
    return ['('] + arg[1:k] + [')'] + arg[k:]


def bi_copy_cell(m, arg):
    if len(arg) != 1:
        raise Fail()
    return flatten(m.cells.get(m.cell_of(arg[0]), []), [])


def bi_append_cell(m, arg):
    if not arg:
        raise Fail()
    name = m.cell_of(arg[0])
    m.cells[name] = m.cells.get(name, []) + unflatten(arg[1:])
    return []


def bi_replace_cell(m, arg):
    if not arg:
        raise Fail()
    m.cells[m.cell_of(arg[0])] = unflatten(arg[1:])
    return []


def long_operands(arg):
    """The digits of a and b in `( a ) b`, least significant first."""
    if not arg or arg[0] != '(':
        raise Fail()
    close = flat_terms(arg, 0) - 1
    a, b = arg[1:close], arg[close + 1:]
    if len(a) + len(b) > 400:
        raise Unknowable('a long number of more digits than the free list may hold')
    a, b = a[::-1], b[::-1]
    return a, b


def long_digit(e):
    if e in ('(', ')') or e[0] != NUM:
        raise Fail()
    return e[1]


def long_sum(a, b):
    """Digits (least significant first) and the final carry of a + b."""
    digits, carry = [], 0
    for k in range(max(len(a), len(b))):
        s = carry
        if k < len(a):
            s += long_digit(a[k])
        if k < len(b):
            s += long_digit(b[k])
        s &= 0xFFFFFFFF
        digits.append(s & 0xFFFF)
        carry = s >> 16
    return digits, carry


def strip_zeros(digits_high_first):
    k = 0
    while k < len(digits_high_first) and digits_high_first[k] == 0:
        k += 1
    return [(NUM, d) for d in digits_high_first[k:]]


def bi_long_add(m, arg):
    digits, carry = long_sum(*long_operands(arg))
    if carry:
        digits.append(carry)
    return [(NUM, d) for d in digits[::-1]]


def bi_long_sub(m, arg):
    a, b = long_operands(arg)
    digits, borrow = [], 0
    for k in range(max(len(a), len(b))):
        x = long_digit(a[k]) if k < len(a) else 0
        y = long_digit(b[k]) if k < len(b) else 0
        y = wrap32(y + borrow)
        borrow = 0
        if y > x:
            x |= 0x10000
            borrow = 1
        digits.append((x - y) & 0xFFFF)
    if borrow:
        raise Fail()
    return strip_zeros(digits[::-1])


def bi_long_half_sum(m, arg):
    digits, carry = long_sum(*long_operands(arg))
    shift, out = 1 if carry else 0, []
    for d in digits[::-1]:
        v = d | (0x10000 if shift else 0)
        shift = v & 1
        out.append(v >> 1)
    return strip_zeros(out)


def unsupported(name):
    def f(m, arg):
        raise Unsupported('built-in %s' % name)
    return f


BUILTIN_FUNCS = {
    'print-line': lambda m, a: bi_print(m, a, True),
    'print': lambda m, a: bi_print(m, a, False),
    'read-line': bi_read_line,
    'read-byte': bi_read_byte,
    'read-console': bi_read_console,
    'store-bytes': bi_store_bytes,
    'store-word': bi_store_word,
    'store-entry': bi_store_entry,
    'take-entry': bi_take_entry,
    'read-entry': bi_read_entry,
    'add1': lambda m, a: [(NUM, wrap32(one(a) + 1))],
    'add2': lambda m, a: [(NUM, wrap32(one(a) + 2))],
    'sub1': bi_sub1,
    'add': bi_add,
    'sub': lambda m, a: (lambda x, y: [(NUM, wrap32(x - y))])(*two(a)),
    'mul': lambda m, a: (lambda x, y: [(NUM, wrap32(x * y))])(*two(a)),
    'div': bi_div,
    'compare': bi_compare,
    'to-decimal': bi_to_decimal,
    'to-char': bi_to_char,
    'count-terms': bi_count_terms,
    'split-terms': bi_split_terms,
    'copy-cell': bi_copy_cell,
    'append-cell': bi_append_cell,
    'replace-cell': bi_replace_cell,
    'long-add': bi_long_add,
    'long-sub': bi_long_sub,
    'long-half-sum': bi_long_half_sum,
}
for _name in BUILTINS - set(BUILTIN_FUNCS):
    BUILTIN_FUNCS[_name] = unsupported(_name)


# ---------------------------------------------------------------------------
# Running a program as rf2 runs its image

def parse_step(text):
    """Argument 4 as "%ld" reads it: leading blanks, a sign, digits."""
    m = re.match(r'\s*([+-]?\d+)', text)
    return int(m.group(1)) if m else 0


def evaluate(src, input_bytes=b'', stdin_bytes=b'', trace_start=None, max_steps=None,
             want_result=True, max_output=None):
    """Runs the program; returns (stdout bytes, completion code, result file
    bytes or None when none is written or none is wanted)."""
    out, cc, result, _ = evaluate_full(src, input_bytes, stdin_bytes, trace_start,
                                       max_steps, want_result, max_output)
    return out, cc, result


def evaluate_full(src, input_bytes=b'', stdin_bytes=b'', trace_start=None, max_steps=None,
                  want_result=True, max_output=None, failure=None):
    """As evaluate, and the text of the fault that rf2 reports on standard
    error for a built-in's refusal (a division by zero), or None. A dict
    given as failure receives, when the run ends because no sentence of a
    program's function applies, 'function' (its name) and 'sentences': for
    each sentence its line and the furthest element of its left part that a
    left-to-right match reached (furthest_element)."""
    prog = parse_program(src)
    m = Machine(prog, input_bytes, stdin_bytes, trace_start)
    m.run(max_steps, max_output)
    if failure is not None and m.cc == 1 and getattr(m, 'fail_function', None) is not None \
            and m.fail_range is None and m.fault is None:
        failure['function'] = m.fail_function
        failure['sentences'] = m.fail_sentences
    result = None
    if m.cc == 0 and want_result:
        count = 0
        if m.view and is_symbol(m.view[0]) and m.view[0][0] == NUM:
            count = info_of(m.view[0])
        if count > 28000:
            raise Unknowable('a result file past the result area')
        result = bytes(m.result_area[:max(count, 0)])
    return bytes(m.out), m.cc, result, m.fault


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 64
    try:
        with open(argv[1], 'rb') as f:
            src = f.read()
        inp = b''
        if len(argv) > 2:
            try:
                with open(argv[2], 'rb') as f:
                    inp = f.read()
            except OSError:
                inp = b''
        trace = parse_step(argv[4]) if len(argv) > 4 else None
        stdin = sys.stdin.buffer.read() if not sys.stdin.isatty() else b''
        out, cc, result, fault = evaluate_full(src, inp, stdin, trace,
                                               want_result=len(argv) > 3)
    except SourceError as e:
        sys.stderr.write('%s:%s\n' % (argv[1], e))
        return 65
    except (Unknowable, Unsupported) as e:
        sys.stderr.write('refal_eval: cannot evaluate: %s\n' % e)
        return 70
    sys.stdout.buffer.write(out)
    sys.stdout.flush()
    if fault:
        sys.stderr.write('refal_eval: %s\n' % fault)
    if result is not None:
        with open(argv[3], 'wb') as f:
            f.write(result)
    return cc


if __name__ == '__main__':
    sys.exit(main(sys.argv))
