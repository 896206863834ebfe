#!/usr/bin/env bash
# The debugger's time travel on a long run: countdown (bench/countdown.ref)
# for 10^7 steps under `rf2 --debug`. Times, each the best of BENCH_REPS:
# - the plain run, and the session that runs to the end (`continue`), so
#   the debugger's own dispatch form and its checkpoints show as a ratio;
# - the same session going back to each of N positions of the run
#   (`goto P`), less the session without them: the time of one goto.
# Prints a Markdown table; `info step` of the session gives the checkpoints.
#   bench/debug_back.sh [BUILD_DIR]   (default: build)
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
build=${1:-build}
reps=${BENCH_REPS:-3}
rf2=$build/rf2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
steps=10000000
sed -e 's/@A@/5000/' -e 's/@B@/1000/' bench/countdown.ref > "$work/countdown.ref"
"$build/rf2c" -o "$work/countdown.img" "$work/countdown.ref"

best() {  # best wall time in seconds of "$@", BENCH_REPS times
  local best=""
  for _ in $(seq "$reps"); do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" > /dev/null 2>&1 || true
    t1=$(date +%s.%N)
    best=$(echo "$t0 $t1 $best" | awk '{d = $2 - $1; if ($3 == "" || d < $3) print d; else print $3}')
  done
  echo "$best"
}

printf 'continue\nquit\n' > "$work/end.cmd"
n=20
{
  echo continue
  # positions spread over the run, far back first, then in random order
  awk -v n=$n -v s=$steps 'BEGIN { srand(7); for (i = 0; i < n; i++) print "goto " int(rand() * s) }'
  echo quit
} > "$work/back.cmd"
printf 'continue\ninfo step\nquit\n' > "$work/info.cmd"

plain=$(best "$rf2" "$work/countdown.img")
session=$(best "$rf2" --debug-commands="$work/end.cmd" "$work/countdown.img")
back=$(best "$rf2" --debug-commands="$work/back.cmd" "$work/countdown.img")
"$rf2" --debug-commands="$work/info.cmd" "$work/countdown.img" | grep -E '^(step|checkpoints|list)' \
  | sed 's/^/    /'
echo
echo "| $steps steps of countdown | seconds |"
echo "|---|---|"
echo "| plain run | $plain |"
echo "| session to the end (continue) | $session |"
awk -v p="$plain" -v s="$session" 'BEGIN { printf "| session / plain | %.2f |\n", s / p }'
awk -v a="$back" -v s="$session" -v n=$n 'BEGIN { printf "| one goto to a random step (mean of %d) | %.4f |\n", n, (a - s) / n }'
# The slowest gotos: to the step before each checkpoint, the furthest from
# the checkpoint a replay starts at.
printf 'continue\ninfo checkpoints\nquit\n' > "$work/cp.cmd"
"$rf2" --debug-commands="$work/cp.cmd" "$work/countdown.img" |
  awk '/^checkpoint at step/ && $4 > 0 { print $4 - 1 }' > "$work/cp.txt"
k=$(wc -l < "$work/cp.txt")
{ echo continue; sed 's/^/goto /' "$work/cp.txt"; echo quit; } > "$work/worst.cmd"
worst=$(best "$rf2" --debug-commands="$work/worst.cmd" "$work/countdown.img")
awk -v a="$worst" -v s="$session" -v n="$k" 'BEGIN { printf "| one goto to the step before a checkpoint (mean of %d) | %.4f |\n", n, (a - s) / n }'
