#!/usr/bin/env python3
"""Every example of a Markdown page compiles and runs as printed.

    doc_examples.py PAGE BINDIR

BINDIR holds rf2c and rf2. The fenced blocks of PAGE are taken in order,
in one scratch directory:
- ```refal: a Refal-2 program. rf2c must compile it without a message,
  unless its first line is a comment that says "does not compile": then
  rf2c must refuse it. A program whose paragraph says it is saved "as
  `NAME.ref`" is written to NAME.ref for the transcripts that follow.
- a block whose first line begins with "$ ": a shell transcript. `$ cat F`
  with the lines below it writes F (a .ref file so made is compiled as
  above, with warnings allowed when the transcript shows one, and not at all when
  it shows an error); every command is run with sh (standard error into standard
  output) and must print exactly the lines shown below it. A command shown
  without output must print nothing, unless it traces (--trace), whose
  lines the page leaves out. A command must exit 0 unless what it prints
  holds "error:".
- ```text: no example (a synopsis); nothing is checked.
Any other block is an error: an example that nothing checks.
"""

import os
import re
import subprocess
import sys
import tempfile

WRONG = 'does not compile'


def blocks(lines):
    """(line number, info string, lines, the paragraph before) of each block."""
    out = []
    i = 0
    while i < len(lines):
        m = re.match(r'^```(\S*)\s*$', lines[i])
        if not m:
            i += 1
            continue
        para = []
        j = i - 1
        while j >= 0 and lines[j].strip() == '':
            j -= 1
        while j >= 0 and lines[j].strip() != '' and not lines[j].startswith('```'):
            para.insert(0, lines[j])
            j -= 1
        k = i + 1
        while k < len(lines) and not lines[k].startswith('```'):
            k += 1
        if k == len(lines):
            raise SystemExit('line %d: the block is not closed' % (i + 1))
        out.append((i + 1, m.group(1), lines[i + 1:k], ' '.join(para)))
        i = k + 1
    return out


class Checker:
    def __init__(self, page, bindir, work):
        self.page, self.bindir, self.work = page, bindir, work
        self.env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get('PATH', ''))
        self.faults = []
        self.programs = self.commands = 0

    def fault(self, line, text):
        self.faults.append('%s:%d: %s' % (self.page, line, text))

    def compile(self, line, text, warns=False):
        self.programs += 1
        src = os.path.join(self.work, '.example.ref')
        with open(src, 'w') as f:
            f.write(text)
        r = subprocess.run([os.path.join(self.bindir, 'rf2c'), src, '-o',
                            os.path.join(self.work, '.example.img')],
                           capture_output=True, text=True)
        first = text.split('\n', 1)[0]
        if WRONG in first:
            if r.returncode == 0:
                self.fault(line, 'the example is marked "%s" but compiles' % WRONG)
        elif warns and r.returncode == 0 and all(
                ': warning: ' in s or ': note: ' in s for s in r.stderr.splitlines()):
            pass
        elif r.returncode != 0 or r.stderr:
            self.fault(line, 'the example does not compile:\n' + r.stderr)

    def program(self, line, body, para):
        text = '\n'.join(body) + '\n'
        self.compile(line, text)
        m = re.search(r'as `([\w.-]+\.ref)`', para)
        if m:
            with open(os.path.join(self.work, m.group(1)), 'w') as f:
                f.write(text)

    def transcript(self, line, body):
        steps = []
        for n, text in enumerate(body):
            if text.startswith('$ '):
                steps.append((line + 1 + n, text[2:], []))
            else:
                steps[-1][2].append(text)
        for at, cmd, shown in steps:
            m = re.match(r'cat (\S+)$', cmd)
            if m:
                text = '\n'.join(shown) + '\n'
                with open(os.path.join(self.work, m.group(1)), 'w') as f:
                    f.write(text)
                if m.group(1).endswith('.ref'):
                    # A transcript that shows a warning may compile with one; one
                    # that shows an error checks that error itself.
                    later = [s for _, _, shown_later in steps for s in shown_later]
                    if not any('error:' in s for s in later):
                        self.compile(at, text, any('warning:' in s for s in later))
            self.commands += 1
            r = subprocess.run(['sh', '-c', cmd + ' 2>&1'], cwd=self.work, env=self.env,
                               capture_output=True, timeout=60)
            got = r.stdout.decode('utf-8', 'backslashreplace')
            want = ''.join(s + '\n' for s in shown)
            if (shown or '--trace' not in cmd) and got != want:
                self.fault(at, '`%s` printed\n%s\ninstead of\n%s' % (cmd, got, want))
            if (r.returncode != 0) != ('error:' in want):
                self.fault(at, '`%s` exited %d' % (cmd, r.returncode))

    def run(self, text):
        for line, info, body, para in blocks(text.split('\n')):
            if info == 'refal':
                self.program(line, body, para)
            elif info == '' and body and body[0].startswith('$ '):
                self.transcript(line, body)
            elif info != 'text':
                self.fault(line, 'a block that nothing checks: tag it refal (a program) '
                                 'or text, or begin it with "$ " (a transcript)')


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().split('\n\n')[1], file=sys.stderr)
        return 2
    page, bindir = sys.argv[1], os.path.abspath(sys.argv[2])
    with open(page, encoding='utf-8') as f:
        text = f.read()
    with tempfile.TemporaryDirectory(prefix='rf2doc') as work:
        c = Checker(page, bindir, work)
        c.run(text)
    for f in c.faults:
        print(f)
    print('%s: %d programs, %d commands, %d faults' % (page, c.programs, c.commands,
                                                      len(c.faults)))
    return 1 if c.faults or not c.programs else 0


if __name__ == '__main__':
    sys.exit(main())
