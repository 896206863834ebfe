#!/usr/bin/env bash
# gen_program.sh LINES: writes a Refal-2 program of about LINES lines to
# standard output, for timing rf2c. Each function has five sentences of the
# everyday kinds: a repeated symbol, brackets, an open variable between
# symbols, a specifier, and a catch-all; each calls the next function.
set -euo pipefail
lines=${1:-10000}
awk -v n="$lines" 'BEGIN {
  print "* A generated program of " n " lines, for timing rf2c."
  print "GO       = <F1 (\x27ab\x27) \x27x+y\x27>"
  f = int((n - 2) / 5)
  for (i = 1; i <= f; i++) {
    next_f = i < f ? "F" (i + 1) : "DONE"
    printf "F%d       s.1 e.2 s.1 = <%s e.2> /%d/\n", i, next_f, i % 30000
    printf "         (e.1) e.2 \x27x\x27 = <%s e.1> (e.2 <%s e.1>)\n", next_f, next_f
    printf "         e.1 \x27+\x27 e.2 = <%s e.1> \x27+\x27 <%s e.2>\n", next_f, next_f
    printf "         S(D L)1 V(^\x27-\x27)2 = s1 (v2) s1\n"
    printf "         e.1 = e.1\n"
  }
  print "DONE     e.1 = e.1"
}'
