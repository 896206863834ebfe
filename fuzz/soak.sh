#!/usr/bin/env bash
# Soak: one long run of the real rf2 that takes tens of millions of steps and
# grows list memory to tens of millions of elements, then checks the final
# report and prints the peak resident set size per element. Too slow for
# `make test` (unit/robustness_test.cpp runs the same program on a million).
#   SOAK_THOUSANDS  iterations in thousands (default 25000, at most 32767)
#   SOAK_BUILD      build directory (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
thousands=${SOAK_THOUSANDS:-25000}
build=${SOAK_BUILD:-build}
make -s build BUILD="$build" >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# LOOP 0 = ; LOOP s.N = 'x' <LOOP <SUB1 s.N>>, started on thousands * 1000.
cat >"$tmp/soak.r2s" <<EOF
.func GO
  call LOOP
  call MUL
  Y $thousands
  Y 1000
  dot
  dot
  end
.func LOOP
  L more
  A 0
  B
  end
more:
  E
  B
  y "x"
  call LOOP
  call SUB1
  X 3
  dot
  dot
  end
.stub MUL mul
.stub SUB1 sub1
EOF
"$build/rf2asm" "$tmp/soak.r2s" -o "$tmp/soak.img"

# N iterations take 2N + 3 steps and leave N characters in the view field.
# The most elements are in use in the LOOP step on 1: the 4 heads, N - 1
# characters, the activation (4) and its replacement (8), N + 15 in all;
# list memory grows in blocks of 1024 to the first multiple that holds them.
n=$((thousands * 1000))
steps=$((2 * n + 3))
count=$(((n + 15 + 1023) / 1024 * 1024))
# Argument 4 past the last step: the final report and no trace.
/usr/bin/time -v "$build/rf2" "$tmp/soak.img" "$tmp/no-input" "$tmp/result" 4000000000 \
  >"$tmp/out" 2>"$tmp/time"
report=$(sed -n 2p "$tmp/out")
listed=$(awk 'NR == 3 { print NF - 1 }' "$tmp/out")
rss_kb=$(awk '/Maximum resident set size/ { print $6 }' "$tmp/time")
elapsed=$(awk '/Elapsed/ { print $8 }' "$tmp/time")
echo "soak: $report, $listed elements listed, ${elapsed} elapsed, peak RSS $rss_kb kB" \
  "= $((rss_kb * 1024 / count)) bytes per element"
if [ "$report" != "S:$steps cc=0 M=$count" ] || [ "$listed" != "$n" ]; then
  echo "soak: expected S:$steps cc=0 M=$count and $n elements listed" >&2
  exit 1
fi
