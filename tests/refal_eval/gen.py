#!/usr/bin/env python3
"""Generator of random Refal-2 programs that terminate.

    gen.py SEED        prints the program of that seed

Termination by construction: the functions F0, F1, ... form a chain in which
a function calls only functions later in the chain (directly, or through the
dispatcher D by a label); the only recursion is a function calling itself
on a part of its argument that is strictly smaller (one variable of a
pattern that has some other non-empty element).  Labels are never part of
the data that flows between functions: they occur only as the first
argument of D, which activates them at once, and as arguments of EQ, which
turns them into characters.  So no label reaches the arithmetic or the
printing built-ins, where its value would be the image's code offset.

The programs use every variable type, specifiers positive and negated on
each, repeated variables, open variables that backtrack, nested brackets
and activations, dynamic calls, EMPTY functions, SWAP cells, the burrow,
printing and number arithmetic, and they vary the notation (both activation
forms, variable spellings, continuation lines, comments, CR LF line ends).
Some functions have no sentence for every argument, so some runs end with
completion code 1.
"""

import random
import sys

ALPHABET = [ord(c) for c in 'abcxyz019-']
SPECIAL = [ord(c) for c in "'\\ \t"] + [10, 0xE9, 0x41]
DIGITS = set(range(48, 58))
LETTERS = set(range(65, 91)) | set(range(97, 123))
MNEMONICS = ['print-line', 'print', 'add', 'sub', 'mul', 'div', 'add1', 'sub1',
             'compare', 'to-decimal', 'count-terms', 'split-terms',
             'store-entry', 'take-entry', 'read-entry', 'store-bytes', 'copy-cell',
             'append-cell', 'replace-cell', 'long-add', 'long-sub', 'long-half-sum',
             'read-line', 'read-byte']


class V:
    """A pattern variable: type S, W, E or V; its name; its specifier."""

    def __init__(self, vtype, name, char_set):
        self.type, self.name, self.char_set = vtype, name, char_set

    def allowed(self):
        """The characters of the specifier's set."""
        neg, codes, d, l = self.char_set
        s = set(codes)
        if d:
            s |= DIGITS
        if l:
            s |= LETTERS
        return neg, s


class Fn:
    def __init__(self, name, index, kind):
        self.name, self.index, self.kind = name, index, kind
        self.sentences = []     # (pattern items, right items)


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        r = self.r
        self.crlf = r.random() < 0.15
        self.calls_left = 60
        # some programs have long sentences: wide patterns, long right sides
        # and texts longer than 255 characters, for the limits of the code
        self.big = r.random() < 0.15
        self.long_texts = 3

    # -- names and spellings -------------------------------------------------

    def fresh_name(self, used):
        r = self.r
        while True:
            c = r.random()
            if c < 0.05:
                name = r.choice(['K', 'L', 'D', 'E', 'S', 'T', 'k'])
            elif c < 0.1:
                name = r.choice(['add', 'print', 'sub1', 'compare', 'type', 'numb', 'name'])
            elif c < 0.3:
                name = r.choice(['fn', 'do_it', 'Step', 'x']) + '-' + str(r.randrange(100))
            else:
                name = 'F' + str(r.randrange(1000))
            if name not in used:
                used.add(name)
                return name

    def var_text(self, v, first):
        r = self.r
        t = v.type
        if t == 'W' and r.random() < 0.3:
            t = 'T'
        t = t if r.random() < 0.5 else t.lower()
        char_set = ''
        if first and v.char_set is not None:
            neg, codes, d, l = v.char_set
            parts = []
            if codes:
                parts.append(self.quote(sorted(codes)))
            if d:
                parts.append(r.choice('Dd'))
            if l:
                parts.append(r.choice('Ll'))
            r.shuffle(parts)
            char_set = '(' + ('^' if neg else '') + ' '.join(parts) + ')'
        name = v.name
        if len(name) == 1:
            return t + char_set + (name if r.random() < 0.7 else '.' + name)
        return t + char_set + '.' + name

    def quote(self, codes):
        r = self.r
        out = ["'"]
        for c in codes:
            if c == 39:
                out.append(r.choice(["''", "\\'"]))
            elif c == 92:
                out.append('\\\\')
            elif c == 10:
                out.append('\\n')
            elif c == 9:
                out.append(r.choice(['\\t', '\\x09']))
            elif c == 13:
                out.append('\\r')
            elif c < 32 or c >= 127 or r.random() < 0.03:
                out.append(('\\x%02X' if r.random() < 0.5 else '\\x%02x') % c)
            else:
                out.append(chr(c))
        out.append("'")
        return ''.join(out)

    # -- data ------------------------------------------------------------------

    def char(self):
        r = self.r
        return r.choice(SPECIAL) if r.random() < 0.06 else r.choice(ALPHABET)

    def number(self):
        r = self.r
        c = r.random()
        if c < 0.8:
            return r.randrange(0, 6)
        if c < 0.9:
            return r.choice([-1, -2, 10, 48, 97])
        return r.choice([32767, -32768, 255, 256, 1000])

    def sym(self):
        return ('chars', [self.char()]) if self.r.random() < 0.75 else ('num', self.number())

    def term(self, depth=0):
        if depth < 2 and self.r.random() < 0.2:
            return ('br', self.data(depth + 1))
        return self.sym()

    def data(self, depth=0, lo=0, hi=3):
        return [self.term(depth) for _ in range(self.r.randint(lo, hi))]

    # -- patterns --------------------------------------------------------------

    def char_set(self):
        r = self.r
        codes = set(r.sample(ALPHABET, r.randint(0, 3)))
        d = r.random() < 0.3
        l = r.random() < 0.2
        if not codes and not d and not l:
            codes = {r.choice(ALPHABET)}
        return (r.random() < 0.45, frozenset(codes), d, l)

    def pattern(self, vars_, depth=0, n=None):
        r = self.r
        items = []
        if n is None:
            n = r.randint(8, 25) if self.big and depth == 0 and r.random() < 0.3 \
                else r.randint(0, 4)
        max_open = 4 if self.big else 2
        for _ in range(n):
            c = r.random()
            if c < 0.15:
                items.append(('chars', [self.char() for _ in range(r.randint(1, 2))]))
            elif c < 0.2:
                items.append(('num', self.number()))
            elif c < 0.32 and depth < 2:
                items.append(('br', self.pattern(vars_, depth + 1, r.randint(0, 3))))
            elif c < 0.45 and vars_:
                v = r.choice(vars_)
                items.append(('var', v))
            else:
                vtype = r.choice('SSWEEV')
                opens = sum(1 for it in items if it[0] == 'var' and it[1].type in 'EV')
                if vtype in 'EV' and opens >= max_open:
                    vtype = 'S'
                char_set = self.char_set() if r.random() < 0.3 else None
                v = V(vtype, self.var_name(vars_), char_set)
                vars_.append(v)
                items.append(('var', v))
        return items

    @staticmethod
    def cost(items):
        """A bound on the element table entries and backtrack entries that
        matching the pattern takes (a sentence has 100 and 31 of them)."""
        table = opens = 0
        for kind, x in items:
            if kind == 'br':
                t, o = Gen.cost(x)
                table, opens = table + 4 + t, opens + o
            else:
                table += 2 * (len(x) if kind == 'chars' else 1)
                opens += kind == 'var' and x.type in 'EV'
        return table, opens

    def sentence_pattern(self, vars_):
        """A pattern for a sentence, cut down to fit one sentence's tables."""
        pat = self.pattern(vars_)
        while pat and (self.cost(pat)[0] > 90 or self.cost(pat)[1] > 24):
            pat.pop()
        used = set()

        def collect(items):
            for kind, x in items:
                if kind == 'var':
                    used.add(id(x))
                elif kind == 'br':
                    collect(x)
        collect(pat)
        vars_[:] = [v for v in vars_ if id(v) in used]
        return pat

    def var_name(self, vars_):
        r = self.r
        used = {v.name for v in vars_}
        while True:
            if len(used) > 12:
                name = 'v%d' % r.randrange(1000)
            elif r.random() < 0.8:
                name = r.choice('123456789abxyzAB')
            else:
                name = r.choice(['rest', 'x1', 'long-name', 'a_b', '9'])
            if name not in used:
                return name

    # -- instantiating a pattern at a call site --------------------------------

    def satisfying(self, v, term):
        """A literal symbol (or term when `term`) that meets v's specifier."""
        r = self.r
        neg, allowed = v.allowed()
        if not neg:
            pool = sorted(allowed & (set(ALPHABET) | DIGITS | {65, 66, 122}))
            return ('chars', [r.choice(pool or sorted(allowed))])
        c = r.random()
        if c < 0.5:
            pool = [x for x in ALPHABET if x not in allowed]
            if pool:
                return ('chars', [r.choice(pool)])
        if term and c < 0.75:
            return ('br', self.data(1))
        return ('num', self.number())

    def instance(self, items, caller_vars, bound=None):
        r = self.r
        bound = {} if bound is None else bound
        out = []
        for kind, x in items:
            if kind in ('chars', 'num'):
                out.append((kind, x))
            elif kind == 'br':
                out.append(('br', self.instance(x, caller_vars, bound)))
            else:
                key = (x.type, x.name)
                if key not in bound:
                    bound[key] = self.value(x, caller_vars)
                out.extend(bound[key])
        return out

    def value(self, v, caller_vars):
        r = self.r
        if v.char_set is not None:
            if v.type == 'S':
                return [self.satisfying(v, False)]
            if v.type == 'W':
                return [self.satisfying(v, True)]
            lo = 1 if v.type == 'V' else 0
            return [self.satisfying(v, True) for _ in range(r.randint(lo, 3))]
        fit = {'S': 'S', 'W': 'SW', 'E': 'SWEV', 'V': 'SWV'}[v.type]
        mine = [cv for cv in caller_vars if cv.type in fit]
        if mine and r.random() < 0.4:
            return [('var', r.choice(mine))]
        if v.type == 'S':
            return [self.sym()]
        if v.type == 'W':
            return [self.term(1)]
        return self.data(1, 1 if v.type == 'V' else 0, 3)

    # -- right sides -----------------------------------------------------------

    def operand(self, vars_, depth):
        """A symbol for the arithmetic: an S variable, a literal, or the
        number of a nested arithmetic call."""
        r = self.r
        svars = [v for v in vars_ if v.type == 'S']
        c = r.random()
        if svars and c < 0.5:
            return [('var', r.choice(svars))]
        if depth < 2 and c < 0.65:
            while True:
                ar = self.arith(vars_, depth + 1)
                if ar[0][1] != 'b:div':
                    return ar
        if c < 0.8:
            return [('chars', [self.char()])]
        return [('num', self.number())]

    def arith(self, vars_, depth):
        r = self.r
        op = r.choice(['add', 'sub', 'mul', 'add', 'div', 'add1', 'add1', 'sub1'])
        if op in ('add1', 'sub1'):
            return [('call', 'b:' + op, self.operand(vars_, depth))]
        a = self.operand(vars_, depth)
        if op == 'div':
            # two numbers: only at the top of an expression, not as an operand
            b = [('num', r.choice([1, 2, 3, 7, -2, 10]))] if r.random() < 0.9 else \
                self.operand(vars_, depth)
            return [('call', 'b:div', a + b)]
        return [('call', 'b:' + op, a + self.operand(vars_, depth))]

    def call_args(self, callee, caller_vars, depth):
        r = self.r
        if callee.kind == 'map' or not callee.sentences or r.random() < 0.25:
            if r.random() < 0.5 and caller_vars:
                v = r.choice(caller_vars)
                return [('var', v)] + self.data(1, 0, 2)
            return self.data(1, 0, 4)
        pat = r.choice(callee.sentences)[0]
        return self.instance(pat, caller_vars)

    def rhs(self, vars_, caller, depth=0, n=None):
        r = self.r
        items = []
        if n is None:
            n = r.randint(6, 16) if self.big and depth == 0 and r.random() < 0.3 \
                else r.randint(0, 4)
        later = [f for f in self.fns if f.index > caller.index]
        for _ in range(n):
            c = r.random()
            if self.big and self.long_texts and c < 0.02:
                self.long_texts -= 1
                items.append(('chars', [r.choice(ALPHABET) for _ in range(r.randint(200, 700))]))
            elif c < 0.18:
                items.append(('chars', [self.char() for _ in range(r.randint(1, 3))]))
            elif c < 0.23:
                items.append(('num', self.number()))
            elif c < 0.45 and vars_:
                items.append(('var', r.choice(vars_)))
            elif c < 0.53 and depth < 2:
                items.append(('br', self.rhs(vars_, caller, depth + 1)))
            elif self.calls_left <= 0 or depth >= 3:
                items.append(('chars', [self.char()]))
            else:
                self.calls_left -= 1
                items.extend(self.call(vars_, caller, later, depth))
        return items

    def call(self, vars_, caller, later, depth):
        r = self.r
        c = r.random()
        if later and c < 0.35:
            f = r.choice(later)
            return [('call', f.name, self.call_args(f, vars_, depth))]
        if c < 0.38:
            return self.library_call(vars_, caller, depth)
        if c < 0.45:
            return [('call', r.choice(['b:print-line', 'b:print']),
                     self.rhs(vars_, caller, depth + 1, r.randint(0, 3)))]
        if c < 0.6:
            ar = self.arith(vars_, depth)
            if r.random() < 0.4 and ar[0][1] != 'b:div':
                return [('call', 'b:to-decimal', ar)]
            return ar
        if c < 0.64:
            return [('call', 'b:compare', self.operand(vars_, depth) + self.operand(vars_, depth))]
        if c < 0.68:
            return [('call', 'b:count-terms', self.rhs(vars_, caller, depth + 1, r.randint(0, 2)))]
        if c < 0.72:
            return [('call', 'b:split-terms', [('num', r.randint(0, 3))] +
                     self.rhs(vars_, caller, depth + 1, r.randint(0, 3)))]
        if c < 0.78 and self.cells:
            cell = r.choice(self.cells)
            c = r.random()
            if c < 0.55:
                return [('call', cell, self.rhs(vars_, caller, depth + 1, r.randint(0, 2)))]
            if c < 0.7:
                return [('call', 'b:copy-cell', [('label', cell)])]
            if c < 0.8:
                return [('dyn', cell, self.rhs(vars_, caller, depth + 1, r.randint(0, 2)))]
            return [('call', r.choice(['b:append-cell', 'b:replace-cell']),
                     [('label', cell)] + self.rhs(vars_, caller, depth + 1, r.randint(0, 2)))]
        if c < 0.83:
            name = [('chars', [r.choice(b'kq')])]
            op = r.choice(['b:store-entry', 'b:store-entry', 'b:take-entry', 'b:read-entry'])
            if op == 'b:store-entry':
                return [('call', op, name + [('chars', [61])] +
                         self.rhs(vars_, caller, depth + 1, r.randint(0, 2)))]
            return [('call', op, name)]
        if c < 0.9 and later:
            f = r.choice(later)
            return [('dyn', f.name, self.call_args(f, vars_, depth))]
        if c < 0.92:
            return [('dyn', r.choice(['b:print-line', 'b:print']),
                     self.rhs(vars_, caller, depth + 1, r.randint(0, 2)))]
        if c < 0.96:
            labels = [f.name for f in later] + self.empties + ['b:print-line', 'b:add']
            a = r.choice(labels)
            b = a if r.random() < 0.4 else r.choice(labels)
            return [('call', self.eq, [('label', a), ('label', b)])]
        if c < 0.9615 and self.empties:
            return [('call', r.choice(self.empties), self.data(1, 0, 2))]
        if c < 0.963:
            return [('dyn', None, [('chars', [self.char()])])]     # no label: cc 1
        if c < 0.972:
            return [('call', r.choice(['b:read-line', 'b:read-line', 'b:read-byte']), [])]
        if c < 0.976:
            return self.long_number(2)
        if c < 0.978:
            return self.library_call(vars_, caller, depth)
        if c < 0.98:
            return [('call', 'b:store-bytes', [('num', r.randint(0, 4)), self.sym()] +
                     self.rhs(vars_, caller, depth + 1, r.randint(0, 2)))]
        return [('chars', [self.char()])]

    def library_call(self, vars_, caller, depth):
        """A call of a library function (compiled in from the library's
        Refal-2 source) that the program does not hide by a function of the
        same name."""
        r = self.r
        choices = [n for n in ('prout', 'prout', 'numb', 'type', 'name', 'long-mul',
                               'long-divmod', 'long-to-decimal', 'long-from-decimal')
                   if n not in self.names]
        if self.library_calls <= 0 or not choices:
            return [('chars', [self.char()])]
        self.library_calls -= 1
        name = r.choice(choices)

        def digits():
            return [('num', r.choice([0, 1, 7, 255, 32767])) for _ in range(r.randint(0, 3))]
        if name == 'prout':
            args = self.rhs(vars_, caller, depth + 1, r.randint(0, 3))
        elif name == 'numb':
            text = ''.join(r.choice('0123456789') for _ in range(r.randint(1, 10)))
            if len(text) == 10 and r.random() < 0.7:
                text = '0' + text[1:]
            if r.random() < 0.3:
                text = '-' + text
            args = [('chars', [ord(c) for c in text])]
            if r.random() < 0.1:
                args = [('chars', [self.char()])]       # no number: the call fails
        elif name == 'type':
            terms = [v for v in vars_ if v.type in 'SW']
            args = [('var', r.choice(terms))] if terms and r.random() < 0.6 else [self.term(1)]
        elif name == 'name':
            labels = [f.name for f in self.fns] + self.empties + self.cells + \
                ['b:print-line', 'b:add', self.d]
            args = [('label', r.choice(labels))]
        elif name == 'long-mul':
            args = [('br', digits())] + digits()
        elif name == 'long-divmod':
            args = [('br', digits()), ('num', r.choice([1, 2, 7, 10000, 32767]))]
        elif name == 'long-to-decimal':
            args = digits()
        else:
            args = [('chars', [ord(r.choice('0123456789')) for _ in range(r.randint(1, 12))])]
        return [('call', 'l:' + name, args)]

    def long_number(self, depth):
        """A long arithmetic call on literal digits and nested long results."""
        r = self.r

        def digits():
            if depth > 0 and r.random() < 0.3:
                return self.long_number(depth - 1)
            return [('num', r.choice([0, 1, 2, 5, 32767])) for _ in range(r.randint(0, 3))]
        op = r.choice(['b:long-add', 'b:long-sub', 'b:long-half-sum'])
        return [('call', op, [('br', digits())] + digits())]

    # -- functions -------------------------------------------------------------

    def plain_function(self, f):
        r = self.r
        for _ in range(r.randint(1, 4)):
            vars_ = []
            pat = self.sentence_pattern(vars_)
            f.sentences.append((pat, vars_))
        if r.random() < 0.95:
            v = V('E', 'all', None)
            f.sentences.append(([('var', v)], [v]))

    def map_function(self, f):
        """A function that walks its argument term by term, calling itself on
        the rest: the rest is strictly smaller than the argument."""
        r = self.r
        f.sentences.append(([], [], 'base', None))
        for _ in range(r.randint(1, 3)):
            vars_ = []
            rest = V('E', 'tail', None)
            head = self.pattern(vars_, 1, 1)
            while not head or head[0][0] == 'var' and head[0][1].type == 'E':
                vars_ = []
                head = self.pattern(vars_, 1, 1)
            vars_.append(rest)
            if r.random() < 0.7:
                f.sentences.append((head + [('var', rest)], vars_, 'head', rest))
            else:
                f.sentences.append(([('var', rest)] + head, vars_, 'head', rest))
        if r.random() < 0.3:
            inner, rest = V('E', 'in', None), V('E', 'tail', None)
            f.sentences.append(([('br', [('var', inner)]), ('var', rest)], [inner, rest],
                                'tree', rest))
        if r.random() < 0.85:
            t, rest = V('W', 't', None), V('E', 'tail', None)
            f.sentences.append(([('var', t), ('var', rest)], [t, rest], 'head', rest))

    def rights(self, f):
        r = self.r
        out = []
        for s in f.sentences:
            pat, vars_ = s[0], s[1]
            if f.kind == 'map' and s[2] != 'base':
                rest = s[3]
                if s[2] == 'tree':
                    inner = vars_[0]
                    body = [('br', [('call', f.name, [('var', inner)])]),
                            ('call', f.name, [('var', rest)])]
                else:
                    others = [v for v in vars_ if v is not rest]
                    body = self.rhs(others, f, 1, r.randint(0, 3))
                    rec = [('call', f.name, [('var', rest)])]
                    body = body + rec if pat[-1][1] is rest else rec + body
                out.append((pat, body))
            else:
                out.append((pat, self.rhs(vars_, f)))
        f.sentences = out

    def program(self):
        r = self.r
        used = {'GO'}
        self.fns = []
        nf = r.randint(3, 8)
        for i in range(nf):
            kind = 'map' if r.random() < 0.3 else 'plain'
            f = Fn(self.fresh_name(used), i + 1, kind)
            self.fns.append(f)
        # built-in names: the mnemonic, or a name of the program's own; a
        # function that took a mnemonic as its name hides the built-in
        used |= set(MNEMONICS)
        self.bname = {}
        externs = []
        for m in MNEMONICS:
            if m in {f.name for f in self.fns} or r.random() < 0.3:
                alias = self.fresh_name(used)
                self.bname[m] = alias
                externs.append('%s(%s)' % (alias, m))
            elif r.random() < 0.2:
                externs.append(m)
        self.empties = [self.fresh_name(used) for _ in range(r.randint(0, 2))]
        self.cells = [self.fresh_name(used) for _ in range(r.randint(0, 2) if r.random() < 0.5
                                                          else 0)]
        self.eq = self.fresh_name(used)
        self.d = self.fresh_name(used)
        self.names = used       # a library function of one of these is hidden
        self.library_calls = 3
        for f in self.fns:
            (self.map_function if f.kind == 'map' else self.plain_function)(f)
        go = Fn('GO', 0, 'plain')
        go.sentences = [([], [])]
        for f in reversed(self.fns):
            self.rights(f)
        self.calls_left = max(self.calls_left, 6)
        body = self.rhs([], go, 0, r.randint(2, 5))
        for k, f in enumerate(self.fns):
            if k == 0 or r.random() < 0.6:
                body.insert(r.randint(0, len(body)), ('call', f.name, self.call_args(f, [], 0)))
        if r.random() < 0.8:
            body.insert(0, ('num', r.randint(0, 5)))
        go.sentences = [([], body)]
        return self.render(go, externs)

    # -- text ------------------------------------------------------------------

    def item_text(self, item, first_seen, left):
        r = self.r
        kind = item[0]
        if kind == 'chars':
            return self.quote(item[1])
        if kind == 'num':
            return '/%d/' % item[1]
        if kind == 'label':
            return '/%s/' % self.label(item[1])
        if kind == 'var':
            v = item[1]
            key = (v.type, v.name)
            first = left and key not in first_seen
            first_seen.add(key)
            return self.var_text(v, first)
        if kind == 'br':
            return '(' + self.items_text(item[1], first_seen, left) + ')'
        if kind == 'call':
            name = self.label(item[1])
            inner = self.items_text(item[2], first_seen, left)
            if r.random() < 0.7:
                return '<%s %s>' % (name, inner) if inner else '<%s>' % name
            return '%s /%s/ %s .' % (r.choice('Kk'), name, inner)
        if kind == 'dyn':
            label = '' if item[1] is None else '/%s/ ' % self.label(item[1])
            inner = self.items_text(item[2], first_seen, left)
            return '<%s %s%s>' % (self.d, label, inner)
        raise AssertionError(kind)

    def label(self, name):
        if name.startswith('b:'):
            return self.bname.get(name[2:], name[2:])
        if name.startswith('l:'):
            return name[2:]
        return name

    def items_text(self, items, first_seen, left):
        parts = [self.item_text(it, first_seen, left) for it in items]
        sep = ' ' if self.r.random() < 0.8 else '  '
        return sep.join(p for p in parts if p)

    def sentence_text(self, pat, rhs):
        seen = set()
        left = self.items_text(pat, seen, True)
        right = self.items_text(rhs, seen, False)
        return (left + ' = ' + right).rstrip() if left else ('= ' + right).rstrip()

    def continue_lines(self, text):
        """Breaks a long sentence with '+' at blanks outside quotes."""
        r = self.r
        if len(text) < 30 or r.random() < 0.7:
            return [text]
        cuts, inq, k = [], False, 0
        while k < len(text):
            ch = text[k]
            if ch == "'":
                if inq and k + 1 < len(text) and text[k + 1] == "'":
                    k += 2
                    continue
                inq = not inq
            elif ch == '\\' and inq:
                k += 2
                continue
            elif ch == ' ' and not inq and k > 5:
                cuts.append(k)
            k += 1
        if not cuts:
            return [text]
        cut = r.choice(cuts)
        first, rest = text[:cut], text[cut + 1:]
        lead = r.choice(['', ' ', '    ', '\t'])
        return [first + r.choice([' +', '+', ' + ']), lead + rest]

    def render(self, go, externs):
        r = self.r
        lines = []
        if r.random() < 0.5:
            lines.append('* generated program')
        if r.random() < 0.3:
            lines.append('PROG%d    START' % r.randrange(100))
        entry_first = r.random() < 0.7
        if not entry_first or r.random() < 0.3:
            lines.append('         ENTRY GO')
        if externs:
            r.shuffle(externs)
            k = r.randint(1, len(externs))
            lines.append('         EXTRN ' + ', '.join(externs[:k]))
            if externs[k:]:
                lines.append('         extrn ' + ','.join(externs[k:]))
        if self.empties:
            lines.append('         EMPTY ' + ', '.join(self.empties))
        if self.cells:
            lines.append('         SWAP ' + ', '.join(self.cells))
        fns = [go] + self.fns
        helpers = [
            (self.d, [([('var', V('S', 'F', None)), ('var', V('E', 'X', None))],
                       [('K', 'F', 'X')])]),
            (self.eq, [([('var', V('S', '1', None)), ('var', V('S', '1', None))],
                        [('chars', [84])]),
                       ([('var', V('S', '1', None)), ('var', V('S', '2', None))],
                        [('chars', [70])])]),
        ]
        order = fns if entry_first else fns[1:] + [go]
        blocks = []
        for f in order:
            blocks.append((f.name, [self.sentence_text(p, b) for p, b in f.sentences]))
        for name, sents in helpers:
            texts = []
            for p, b in sents:
                if b and b[0][0] == 'K':
                    left = self.items_text(p, set(), True)
                    texts.append(left + ' = %s s.F e.X .' % r.choice('Kk'))
                else:
                    texts.append(self.sentence_text(p, b))
            blocks.insert(r.randint(1, len(blocks)), (name, texts))
        for name, sents in blocks:
            if r.random() < 0.15:
                lines.append('* function ' + name)
            pad = ' ' * max(1, 9 - len(name))
            if sents and r.random() < 0.7:
                first = self.continue_lines(sents[0])
                lines.append(name + pad + first[0])
                lines.extend(first[1:])
                rest = sents[1:]
            else:
                lines.append(name)
                rest = sents
            for s in rest:
                if r.random() < 0.05:
                    lines.append('')
                parts = self.continue_lines(s)
                lines.append(r.choice(['         ', ' ', '\t']) + parts[0])
                lines.extend(parts[1:])
        if r.random() < 0.5:
            lines.append(r.choice(['         END', 'END', '  end']))
            if r.random() < 0.5:
                lines.append('anything after the end is ignored (')
        nl = '\r\n' if self.crlf else '\n'
        self.input = bytes(self.char() for _ in range(r.randint(0, 40)))
        if r.random() < 0.5:
            self.input += b'\n'
        return nl.join(lines) + nl


def generate(seed):
    return Gen(seed).program()


def generate_case(seed):
    """The program of the seed and the input file its runs read."""
    g = Gen(seed)
    src = g.program()
    return src, g.input


if __name__ == '__main__':
    if len(sys.argv) not in (2, 3):
        sys.exit('usage: gen.py SEED [INPUT-FILE]')
    src, data = generate_case(int(sys.argv[1]))
    sys.stdout.write(src)
    if len(sys.argv) == 3:
        with open(sys.argv[2], 'wb') as f:
            f.write(data)
