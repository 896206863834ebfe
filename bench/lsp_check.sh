#!/usr/bin/env bash
# lsp_check.sh [RF2_LSP]: the time rf2-lsp takes to re-check a 1,000-line
# source after an edit, measured as an editor sees it: from the change sent
# (debounce delay 0) to its diagnostics received. 50 edits, each adding and
# then removing an error in turn; prints the median and the slowest of each
# kind, and exits 1 when a median passes 50 ms. Not part of make bench's
# tables: it times one process answering another, not a run of rf2.
#   LSP_CHECK_LINES=n   the length of the source, about (1002: 1,003 lines)
#   LSP_CHECK_EDITS=n   the number of edits (50)
set -euo pipefail
cd "$(dirname "$0")/.."
lsp=${1:-build/rf2-lsp}
lines=${LSP_CHECK_LINES:-1002}  # gen_program.sh: some 1,000 lines
edits=${LSP_CHECK_EDITS:-50}
src=$(mktemp)
trap 'rm -f "$src"' EXIT
bash bench/gen_program.sh "$lines" >"$src"
python3 - "$lsp" "$src" "$edits" <<'PY'
import statistics, sys, time
sys.path.insert(0, "tests/lsp")
from lspclient import Client
lsp, path, edits = sys.argv[1], sys.argv[2], int(sys.argv[3])
text = open(path).read()
c = Client(lsp)
c.initialize(initializationOptions={"debounceMs": 0})
uri = "file:///bench.ref"
c.open(uri, text)
# The generated source passes the image's limit from some 900 lines on:
# that error comes from code generation, so an edit that keeps it runs
# every pass of the compiler.
initial = c.diagnostics(uri)
n_lines = text.count("\n")
times = {True: [], False: []}
for k in range(edits):
    # Odd edits put an unknown call at the start of a line in the middle,
    # even ones take it out again.
    line = n_lines // 2
    if k % 2 == 0:
        change = {"range": {"start": {"line": line, "character": 9},
                            "end": {"line": line, "character": 9}}, "text": "<NOPE> "}
    else:
        change = {"range": {"start": {"line": line, "character": 9},
                            "end": {"line": line, "character": 16}}, "text": ""}
    start = time.perf_counter()
    c.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": k + 2},
                                        "contentChanges": [change]})
    n = c.notification("textDocument/publishDiagnostics", 30,
                       lambda p: p["uri"] == uri and p["version"] == k + 2)
    times[k % 2 == 0].append(time.perf_counter() - start)
    assert n is not None
    got = n["params"]["diagnostics"]
    assert (got == initial) == (k % 2 == 1), got
c.request("shutdown")
c.notify("exit")
c.close()
worst = 0
for error, what in ((True, "an unknown call added"), (False, "taken out (every pass)")):
    t = times[error]
    med = statistics.median(t) * 1000
    worst = max(worst, med)
    print("rf2-lsp re-check of a %d-line source, %s: median %.1f ms, slowest %.1f ms over %d edits"
          % (n_lines, what, med, max(t) * 1000, len(t)))
sys.exit(0 if worst < 50 else 1)
PY
