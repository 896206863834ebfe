#!/usr/bin/env bash
# Checks bignum.r2s, and so long add, against Fibonacci numbers that Python
# computes with its own integers (bench/fib_digits.py): for each N, the view
# field that rf2 leaves must list every base-65536 digit of F(N), and the run
# must take 3N + 3 steps (see the step counts in run.sh). The sizes cover
# the empty result (F(0)), one digit, the first carry into a second digit
# (F(24) = 46368, F(25) = 75025), and numbers of dozens to hundreds of
# digits, where carries run through many positions.
#
# usage: check_fib.sh RF2 RF2ASM WORK-DIR   (run.sh passes its build's tools)
set -uo pipefail
export LC_ALL=C
[ $# = 3 ] || { echo "usage: check_fib.sh RF2 RF2ASM WORK-DIR"; exit 2; }
mkdir -p "$3" || exit 1
rf2=$(realpath "$1") rf2asm=$(realpath "$2") work=$(realpath "$3")
cd "$(dirname "$0")/.." || exit 1

if ! command -v python3 >/dev/null; then
  echo "check_fib: python3 is missing, nothing checked"
  exit 1
fi

sizes=(0 1 2 3 24 25 46 47 94 95 200 1000 3000)
bad=0
for n in "${sizes[@]}"; do
  sed -e "s/@A@/$n/g; s/@B@/1/g" bench/bignum.r2s >"$work/check_fib.r2s"
  "$rf2asm" "$work/check_fib.r2s" -o "$work/check_fib.img" || exit 1
  "$rf2" "$work/check_fib.img" /dev/null /dev/null 2000000000 >"$work/check_fib.out" 2>"$work/check_fib.err"
  rc=$?
  want_report="S:$((3 * n + 3)) cc=0"
  got_report=$(sed -n 's/^\(S:[0-9]* cc=[0-9]*\) M=[0-9]*$/\1/p' "$work/check_fib.out" | tail -1)
  want_view=$(python3 bench/fib_digits.py "$n")
  got_view=$(sed -n 's/^\x8F\x87://p' "$work/check_fib.out" | head -1)
  if [ "$rc" != 0 ] || [ "$got_report" != "$want_report" ] || [ "$got_view" != "$want_view" ]; then
    echo "check_fib: F($n) FAILED: exit $rc, '${got_report:-no report}' (want '$want_report')"
    echo "  want:${want_view:0:100}"
    echo "  got: ${got_view:0:100}"
    head -2 "$work/check_fib.err"
    bad=$((bad + 1))
  fi
done

if [ "$bad" = 0 ]; then
  echo "check_fib: all ${#sizes[@]} sizes of F(N) match Python"
else
  echo "check_fib: $bad of ${#sizes[@]} sizes FAILED"
  exit 1
fi
