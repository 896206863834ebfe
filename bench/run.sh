#!/usr/bin/env bash
# make bench: builds a Release rf2 in build-bench, and the same build of a
# fixed baseline commit beside it, runs every benchmark program several
# times with both, checks what each run leaves in the view field and how
# many steps it took, and prints Markdown tables: wall time, ns a step, peak
# RSS, the time against the baseline (the two builds run in turn, and the
# ratio is taken pair by pair, so that a change in the machine's speed
# during the run falls on both), and instructions a step counted by
# callgrind on smaller sizes, for both builds.
#
# Environment knobs:
#   BENCH_BUILD=dir        build directory (build-bench)
#   BENCH_BASELINE=commit  the baseline commit (3b19944); "none" skips it
#   BENCH_REPS=n           timed runs of each row (5)
#   BENCH_QUICK=1          skip the long runs
#   BENCH_NO_CALLGRIND=1   skip the callgrind counts and the profile
#
# The tables also go to $BENCH_BUILD/bench/results.md. The exit status is 1
# when any program failed, left a wrong result or took an unexpected number
# of steps; its row then says so instead of giving numbers.
set -uo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.." || exit 1

build=${BENCH_BUILD:-build-bench}
reps=${BENCH_REPS:-5}
work=$build/bench
rf2=$build/rf2
rf2asm=$build/rf2asm
rf2c=$build/rf2c
# A trace start step beyond the last step of every run: nothing is traced,
# but the final report (steps, completion code, view field) is printed.
trace_from=2000000000
failures=0

echo "== building Release rf2 in $build"
cxx=$(command -v clang++ || echo c++)  # the compiler of the default build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRF2_TESTS=OFF -DCMAKE_CXX_COMPILER="$cxx" \
  >/dev/null || exit 1
cmake --build "$build" -j "$(nproc)" --target rf2 rf2asm rf2c >/dev/null || exit 1
mkdir -p "$work"

# The baseline: the source of a fixed commit, taken from git into
# $build/baseline-src (once for each commit), built the same way in
# $build/baseline. The images are the same for both builds.
baseline=${BENCH_BASELINE:-3b19944}
base_rf2=""
if [ "$baseline" != none ]; then
  base_src=$build/baseline-src base_build=$build/baseline
  base_id=$(git rev-parse --short "$baseline^{commit}" 2>/dev/null) ||
    { echo "bench: no commit $baseline for the baseline"; exit 1; }
  if [ "$(cat "$base_src/.commit" 2>/dev/null)" != "$base_id" ]; then
    echo "== taking the source of baseline $base_id into $base_src"
    rm -rf "$base_src" "$base_build"
    mkdir -p "$base_src"
    git archive "$base_id" | tar -x -C "$base_src" || exit 1
    echo "$base_id" >"$base_src/.commit"
  fi
  echo "== building baseline $base_id in $base_build"
  cmake -S "$base_src" -B "$base_build" -DCMAKE_BUILD_TYPE=Release -DRF2_TESTS=OFF \
    -DCMAKE_CXX_COMPILER="$cxx" >/dev/null || exit 1
  cmake --build "$base_build" -j "$(nproc)" --target rf2 >/dev/null || exit 1
  base_rf2=$base_build/rf2
fi

have_python=0
command -v python3 >/dev/null && have_python=1

# ---- helpers ------------------------------------------------------------

# assemble SOURCE IMAGE SED-EXPRESSION: fills in the size placeholders.
assemble() {
  sed -e "$3" "bench/$1" >"$work/$2.r2s" && "$rf2asm" "$work/$2.r2s" -o "$work/$2.img"
}
# compile SOURCE IMAGE SED-EXPRESSION: the same for a Refal-2 source, with rf2c.
compile() {
  sed -e "$3" "bench/$1" >"$work/$2.ref" && "$rf2c" "$work/$2.ref" -o "$work/$2.img"
}

# Runs the command once with its output in $out_file and $err_file, and
# writes its peak RSS in KiB to $work/rss.kb: from /usr/bin/time when there
# is one, else from a wrapper that reads the child's rusage, else "n/a".
run_with_rss() {
  local rss_file=$work/rss.txt
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -v -o "$rss_file" "$@" >"$out_file" 2>"$err_file"
    local rc=$?
    sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$rss_file" >"$work/rss.kb"
    return $rc
  elif [ "$have_python" = 1 ]; then
    python3 - "$work/rss.kb" "$@" >"$out_file" 2>"$err_file" <<'PY'
import os, sys
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
open(sys.argv[1], "w").write("%d\n" % usage.ru_maxrss)
sys.exit(os.waitstatus_to_exitcode(status))
PY
    return $?
  else
    echo "n/a" >"$work/rss.kb"
    "$@" >"$out_file" 2>"$err_file"
  fi
}

# The step count, completion code and view field listing of a final report.
report_steps() { sed -n 's/^S:\([0-9]*\) cc=[0-9]* M=[0-9]*$/\1/p' "$1" | tail -1; }
report_cc() { sed -n 's/^S:[0-9]* cc=\([0-9]*\) M=[0-9]*$/\1/p' "$1" | tail -1; }
report_view() { sed -n 's/^\x8F\x87://p' "$1" | head -1; }

# median, min and max (in seconds) of microsecond values on stdin.
stats() {
  sort -n | awk '{ v[NR] = $1 } END {
    if (NR % 2) med = v[(NR + 1) / 2]; else med = (v[NR / 2] + v[NR / 2 + 1]) / 2;
    printf "%.4f %.4f %.4f\n", med / 1e6, v[1] / 1e6, v[NR] / 1e6 }'
}

rows=()
row() { rows+=("$1"); }
fail_row() {
  failures=$((failures + 1))
  row "| $1 | $2 | FAILED: $3 | | | | | | | |"
  echo "   FAILED: $3"
}

# bench_row NAME SIZE-TEXT IMAGE EXPECTED-STEPS EXPECTED-VIEW [UNITS UNIT-NAME]
# EXPECTED-VIEW is the view field listing after "ПЗ:" (every element with its
# leading blank). UNITS, when given, is the count of some unit of work per
# run (tried positions of the search), reported as ns per unit.
bench_row() {
  local name=$1 size=$2 img=$work/$3.img steps_want=$4 view_want=$5 units=${6:-} unit_name=${7:-}
  out_file=$work/$3.out
  err_file=$work/$3.err
  echo "== $name $size"
  run_with_rss "$rf2" "$img" /dev/null /dev/null "$trace_from"
  local rc=$? rss
  rss=$(cat "$work/rss.kb")
  local steps cc
  steps=$(report_steps "$out_file")
  cc=$(report_cc "$out_file")
  if [ "$rc" != 0 ] || [ "$cc" != 0 ]; then
    fail_row "$name" "$size" "exit $rc, cc=${cc:-?}: $(head -c 120 "$err_file" | head -1)"
    return
  fi
  if [ "$steps" != "$steps_want" ]; then
    fail_row "$name" "$size" "$steps steps where $steps_want were expected"
    return
  fi
  if [ "$(report_view "$out_file")" != "$view_want" ]; then
    fail_row "$name" "$size" "wrong result: $(report_view "$out_file" | head -c 80)"
    return
  fi
  cp "$out_file" "$work/$3.first"
  # EPOCHREALTIME in microseconds: read without a fork around each run. The
  # baseline runs right after each timed run, on the same image, and must
  # print the same.
  local i t0 t1 times=() base_times=() ratios=()
  for ((i = 0; i < reps; i++)); do
    t0=${EPOCHREALTIME/[.,]/}
    "$rf2" "$img" /dev/null /dev/null "$trace_from" >"$out_file" 2>"$err_file"
    rc=$?
    t1=${EPOCHREALTIME/[.,]/}
    if [ "$rc" != 0 ] || ! cmp -s "$out_file" "$work/$3.first"; then
      fail_row "$name" "$size" "timed run $((i + 1)) differs from the first (exit $rc)"
      return
    fi
    times+=($((t1 - t0)))
    [ -n "$base_rf2" ] || continue
    t0=${EPOCHREALTIME/[.,]/}
    "$base_rf2" "$img" /dev/null /dev/null "$trace_from" >"$out_file" 2>"$err_file"
    rc=$?
    t1=${EPOCHREALTIME/[.,]/}
    if [ "$rc" != 0 ] || ! cmp -s "$out_file" "$work/$3.first"; then
      fail_row "$name" "$size" "baseline run $((i + 1)) differs from this build's (exit $rc)"
      return
    fi
    base_times+=($((t1 - t0)))
    ratios+=($(awk -v a="${times[i]}" -v b="$((t1 - t0))" 'BEGIN { printf "%.0f", a * 1e6 / b }'))
  done
  local med lo hi
  read -r med lo hi < <(printf '%s\n' "${times[@]}" | stats)
  local base_med="" ratio=""
  if [ -n "$base_rf2" ]; then
    read -r base_med _ _ < <(printf '%s\n' "${base_times[@]}" | stats)
    # The ratios were scaled by 10^6 for stats, which divides by 10^6.
    read -r ratio rlo rhi < <(printf '%s\n' "${ratios[@]}" | stats)
    ratio="$(awk -v r="$ratio" 'BEGIN { printf "%.2f", r }') ($(awk -v a="$rlo" -v b="$rhi" 'BEGIN { printf "%.2f–%.2f", a, b }'))"
  fi
  local ns_step per_unit="" rss_mib="n/a"
  ns_step=$(awk -v s="$med" -v n="$steps" 'BEGIN { printf "%.1f", s * 1e9 / n }')
  [ -n "$units" ] && per_unit=$(awk -v s="$med" -v n="$units" -v u="$unit_name" \
    'BEGIN { printf "%.2f ns/%s", s * 1e9 / n, u }')
  [ "$rss" != "n/a" ] && [ -n "$rss" ] && rss_mib=$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')
  row "| $name | $size | $steps | $med | $lo–$hi | $ns_step | $per_unit | $rss_mib | $base_med | $ratio |"
  echo "   $steps steps, median $med s ($lo–$hi), $ns_step ns/step $per_unit, peak RSS $rss_mib MiB${ratio:+, baseline $base_med s, time / baseline $ratio}"
}

# The start-up row: many runs of the nine-byte image without arguments past
# the image, timed in batches; the per-run time of each batch is one sample.
startup_row() {
  local img=$work/startup.img batch=100
  out_file=$work/startup.out
  err_file=$work/startup.err
  echo "== startup (nine-byte image)"
  run_with_rss "$rf2" "$img" /dev/null /dev/null 1
  local rc=$? rss steps
  rss=$(cat "$work/rss.kb")
  steps=$(report_steps "$out_file")
  if [ "$rc" != 0 ] || [ "$steps" != 1 ] || [ "$(report_view "$out_file")" != " /3/" ]; then
    fail_row "startup" "9-byte image" "exit $rc, steps ${steps:-?}"
    return
  fi
  # The same loop over /bin/true gives the floor that process creation sets.
  local i j t0 t1 times=() floor=() base_times=() ratios=()
  for ((i = 0; i < reps; i++)); do
    t0=${EPOCHREALTIME/[.,]/}
    for ((j = 0; j < batch; j++)); do "$rf2" "$img" || rc=1; done
    t1=${EPOCHREALTIME/[.,]/}
    times+=($(((t1 - t0) / batch)))
    if [ -n "$base_rf2" ]; then
      t0=${EPOCHREALTIME/[.,]/}
      for ((j = 0; j < batch; j++)); do "$base_rf2" "$img" || rc=1; done
      t1=${EPOCHREALTIME/[.,]/}
      base_times+=($(((t1 - t0) / batch)))
      ratios+=($(awk -v a="${times[i]}" -v b="${base_times[i]}" 'BEGIN { printf "%.0f", a * 1e6 / b }'))
    fi
    t0=${EPOCHREALTIME/[.,]/}
    for ((j = 0; j < batch; j++)); do /bin/true; done
    t1=${EPOCHREALTIME/[.,]/}
    floor+=($(((t1 - t0) / batch)))
  done
  if [ "$rc" != 0 ]; then
    fail_row "startup" "9-byte image" "a timed run did not end with exit status 0"
    return
  fi
  local med lo hi rss_mib="n/a"
  read -r med lo hi < <(printf '%s\n' "${times[@]}" | stats)
  [ -n "$rss" ] && [ "$rss" != "n/a" ] && rss_mib=$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')
  local ms true_med
  read -r true_med _ _ < <(printf '%s\n' "${floor[@]}" | stats)
  ms=$(awk -v s="$med" -v f="$true_med" 'BEGIN { printf "%.3f ms/run (/bin/true: %.3f)", s * 1e3, f * 1e3 }')
  local base_med="" ratio=""
  if [ -n "$base_rf2" ]; then
    read -r base_med _ _ < <(printf '%s\n' "${base_times[@]}" | stats)
    read -r ratio rlo rhi < <(printf '%s\n' "${ratios[@]}" | stats)
    ratio="$(awk -v r="$ratio" 'BEGIN { printf "%.2f", r }') ($(awk -v a="$rlo" -v b="$rhi" 'BEGIN { printf "%.2f–%.2f", a, b }'))"
  fi
  row "| startup | 9-byte image, mean of $batch runs a sample | 1 | $med | $lo–$hi | | $ms | $rss_mib | $base_med | $ratio |"
  echo "   $ms (median of $reps batches), peak RSS $rss_mib MiB${ratio:+, time / baseline $ratio}"
}

# ---- expected results ----------------------------------------------------

rev_view=""
for ((i = 0; i < 100; i++)); do
  for c in j i h g f e d c b a; do rev_view+=" '$c'"; done
done

# The tree of depth $1 that bench/copy.ref copies, as the final report lists it.
tree_view() {
  if [ "$1" = 0 ]; then
    printf " 'x'"
  else
    printf ' ('
    tree_view $(($1 - 1))
    tree_view $(($1 - 1))
    printf ' )'
  fi
}
parse_view=" /40000/ ( 'S' 'E' 'T' ( 'x' ) ( '+' ( '/' ( '*' ( '+' ( 'V' 'a' ) ( 'V' 'b' ) )"
parse_view+=" ( '-' ( 'V' 'c' ) ( 'V' 'd' ) ) ) ( 'K' /42/ ) ) ( 'V' 'y' '7' ) ) )"

fib_view() {
  if [ "$have_python" = 1 ]; then python3 bench/fib_digits.py "$1"; else echo "(python3 missing)"; fi
}

# ---- the images ------------------------------------------------------------

assemble startup.r2s startup '' || exit 1
assemble countdown.r2s countdown 's/@A@/10000/g; s/@B@/1000/g' || exit 1
assemble reverse.r2s reverse1k 's/@N@/1000/g' || exit 1
assemble reverse.r2s reverse10k 's/@N@/10000/g' || exit 1
assemble search.r2s search50 's/@N@/50/g' || exit 1
assemble search.r2s search5k 's/@N@/5000/g' || exit 1
assemble search_copy.r2s searchcopy50 's/@N@/50/g' || exit 1
assemble search_copy.r2s searchcopy5k 's/@N@/5000/g' || exit 1
assemble bignum.r2s fib20k 's/@A@/20000/g; s/@B@/1/g' || exit 1
assemble bignum.r2s fib100k 's/@A@/10000/g; s/@B@/10/g' || exit 1
# The same programs compiled by rf2c from their Refal-2 sources.
compile countdown.ref c-countdown 's/@A@/10000/g; s/@B@/1000/g' || exit 1
compile reverse.ref c-reverse1k 's/@N@/1000/g' || exit 1
compile reverse.ref c-reverse10k 's/@N@/10000/g' || exit 1
compile search.ref c-search50 's/@N@/50/g' || exit 1
compile search.ref c-search5k 's/@N@/5000/g' || exit 1
compile search_copy.ref c-searchcopy50 's/@N@/50/g' || exit 1
compile search_copy.ref c-searchcopy5k 's/@N@/5000/g' || exit 1
compile bignum.ref c-fib20k 's/@A@/20000/g; s/@B@/1/g' || exit 1
compile bignum.ref c-fib100k 's/@A@/10000/g; s/@B@/10/g' || exit 1
# Programs of the kinds people run, in Refal-2 (rf2c).
compile lambda.ref lambda19 's/@K@/19/g' || exit 1
compile pretty.ref pretty60 's/@R@/60/g' || exit 1
compile parse.ref parse20k 's/@N@/20000/g' || exit 1
compile copy.ref copy30k 's/@N@/30000/g' || exit 1

# ---- the check of long add against Python ----------------------------------

echo "== bench/check_fib.sh"
if bash bench/check_fib.sh "$rf2" "$rf2asm" "$work"; then
  fib_check="passed"
else
  fib_check="FAILED"
  failures=$((failures + 1))
fi

# ---- timed rows ----------------------------------------------------------------
# Expected steps: countdown 2N + 3 (GO, MUL, N turns of LOOP and SUB1, the
# last LOOP); reverse 1003N + 203 (GO, 201 steps of MAKE, N turns of LOOP,
# SUB1 and 1001 steps of REV, the last LOOP); search 2N + 2001 (GO, 1999
# steps of AS, N - 1 turns of LOOP and SUB1, the last LOOP, COUNT, FIRST);
# search-copy 3N + 2004 (GO, 1999 steps of AS, N turns of LOOP, FIND and
# SUB1, the last LOOP, PREFIX, COUNT, FIRST); bignum 3N + 3 (GO, MUL, N
# turns of SUB1, LADD and FIB, the last FIB).

startup_row
# Each program twice: the hand-written text form (.r2s), then its Refal-2
# source compiled by rf2c (.ref), which must take exactly the same steps.
bench_row countdown "N = 10,000,000" countdown 20000003 " /0/"
bench_row "countdown.ref" "N = 10,000,000" c-countdown 20000003 " /0/"
bench_row reverse "1000 reversals" reverse1k 1003203 "$rev_view"
bench_row "reverse.ref" "1000 reversals" c-reverse1k 1003203 "$rev_view"
[ "${BENCH_QUICK:-0}" = 1 ] || bench_row reverse "10,000 reversals" reverse10k 10030203 "$rev_view"
[ "${BENCH_QUICK:-0}" = 1 ] || bench_row "reverse.ref" "10,000 reversals" c-reverse10k 10030203 "$rev_view"
bench_row search "50 repetitions" search50 2101 " /19997/" 1000000 position
bench_row "search.ref" "50 repetitions" c-search50 2101 " /19997/" 1000000 position
[ "${BENCH_QUICK:-0}" = 1 ] || bench_row search "5000 repetitions" search5k 12001 " /19997/" 100000000 position
[ "${BENCH_QUICK:-0}" = 1 ] || bench_row "search.ref" "5000 repetitions" c-search5k 12001 " /19997/" 100000000 position
# Positions of search-copy: 20,000 a search, N + 1 searches.
bench_row search-copy "50 repetitions" searchcopy50 2154 " /19997/" 1020000 position
bench_row "search_copy.ref" "50 repetitions" c-searchcopy50 2154 " /19997/" 1020000 position
[ "${BENCH_QUICK:-0}" = 1 ] ||
  bench_row search-copy "5000 repetitions" searchcopy5k 17004 " /19997/" 100020000 position
[ "${BENCH_QUICK:-0}" = 1 ] ||
  bench_row "search_copy.ref" "5000 repetitions" c-searchcopy5k 17004 " /19997/" 100020000 position
bench_row bignum "F(20,000)" fib20k 60003 "$(fib_view 20000)"
bench_row "bignum.ref" "F(20,000)" c-fib20k 60003 "$(fib_view 20000)"
[ "${BENCH_QUICK:-0}" = 1 ] || bench_row bignum "F(100,000)" fib100k 300003 "$(fib_view 100000)"
[ "${BENCH_QUICK:-0}" = 1 ] || bench_row "bignum.ref" "F(100,000)" c-fib100k 300003 "$(fib_view 100000)"
# The programs of the kinds people run. Their step counts are those the
# programs take by their definitions (the same in every build): lambda
# 2^K Church-numeral applications, pretty 57,341 steps a layout after the
# first, parse 206 steps a statement line and 4 more, copy 3N + 229.
bench_row lambda "K = 19 (2^19 applications)" lambda19 6815906 " ( 'N' /524288/ )"
bench_row pretty "depth 12, 60 layouts" pretty60 3469126 " /8191/ /221184/"
bench_row parse "20,000 lines" parse20k 4120004 "$parse_view"
bench_row copy "30,000 turns" copy30k 90229 "$(tree_view 8)"

# ---- compile time ----------------------------------------------------------------
# rf2c on generated programs (bench/gen_program.sh). 10,000 lines make an
# image far past the 32,500 bytes rf2 loads: rf2c reads, checks and
# compiles all of it and lays it out, then reports the limit (exit status
# 1). 900 lines fit and are compiled to an image.
compile_rows=()
compile_row() {
  local lines=$1 want=$2 src=$work/gen$1.ref
  bash bench/gen_program.sh "$lines" >"$src"
  echo "== rf2c, $lines-line program"
  local i t0 t1 rc times=()
  for ((i = 0; i < reps; i++)); do
    t0=${EPOCHREALTIME/[.,]/}
    "$rf2c" "$src" -o "$work/gen$lines.img" 2>"$work/gen$lines.err"
    rc=$?
    t1=${EPOCHREALTIME/[.,]/}
    times+=($((t1 - t0)))
  done
  if [ "$rc" != "$want" ]; then
    failures=$((failures + 1))
    compile_rows+=("| $lines lines | FAILED: exit $rc, expected $want | | |")
    echo "   FAILED: exit $rc: $(head -c 200 "$work/gen$lines.err")"
    return
  fi
  local med lo hi note="image written"
  read -r med lo hi < <(printf '%s\n' "${times[@]}" | stats)
  [ "$want" = 1 ] && note="past the image limit: $(sed -n 's/.*(\(the whole image would be [0-9]* bytes\)).*/\1/p' "$work/gen$lines.err")"
  compile_rows+=("| $(wc -l <"$src") lines | $med | $lo–$hi | $note |")
  echo "   median $med s ($lo–$hi), $note"
}
compile_row 10000 1
compile_row 900 0

# ---- the cost of --profile -----------------------------------------------------

# A profiled run dispatches through the counting switch loop; every other
# option leaves the run as it is. profile_row IMAGE NAME SIZE-TEXT: the median
# wall time of plain and profiled runs, and their ratio. Both runs must end
# with the same standard output.
profile_rows=()
profile_row() {
  local img=$work/$1.img name=$2 size=$3 i t0 t1 plain=() profiled=()
  echo "== --profile $name $size"
  for ((i = 0; i < reps; i++)); do
    t0=${EPOCHREALTIME/[.,]/}
    "$rf2" "$img" /dev/null /dev/null "$trace_from" >"$work/plain.out" 2>/dev/null
    t1=${EPOCHREALTIME/[.,]/}
    plain+=($((t1 - t0)))
    t0=${EPOCHREALTIME/[.,]/}
    "$rf2" --profile="$work/$1.profile" "$img" /dev/null /dev/null "$trace_from" \
      >"$work/profiled.out" 2>/dev/null
    t1=${EPOCHREALTIME/[.,]/}
    profiled+=($((t1 - t0)))
  done
  if ! cmp -s "$work/plain.out" "$work/profiled.out" || [ ! -s "$work/$1.profile" ]; then
    failures=$((failures + 1))
    profile_rows+=("| $name | $size | FAILED: the profiled run differs | | |")
    echo "   FAILED"
    return
  fi
  local p q
  read -r p _ _ < <(printf '%s\n' "${plain[@]}" | stats)
  read -r q _ _ < <(printf '%s\n' "${profiled[@]}" | stats)
  local ratio
  ratio=$(awk -v a="$p" -v b="$q" 'BEGIN { printf "%.2f", (a > 0 ? b / a : 0) }')
  profile_rows+=("| $name | $size | $p | $q | $ratio |")
  echo "   plain $p s, profiled $q s: x$ratio"
}
profile_row countdown countdown "N = 10,000,000"
profile_row reverse1k reverse "1000 reversals"
profile_row search50 search "50 repetitions"
profile_row fib20k bignum "F(20,000)"

# ---- instructions a step under callgrind -------------------------------------

cg_rows=()
# Ir of the nine-byte image run the same way: the fixed cost of process
# start, dynamic linking, set-up and the final report, taken off the totals
# for the "net" columns.
cg_base=0
cg_base_base=0
# cg_row NAME SIZE-TEXT SOURCE SED EXPECTED-STEPS [UNITS UNIT-NAME]
cg_row() {
  local name=$1 size=$2 img=cg-${1/./-} steps_want=$5 units=${6:-} unit_name=${7:-}
  if [[ $3 == *.ref ]]; then compile "$3" "$img" "$4" || return; else assemble "$3" "$img" "$4" || return; fi
  echo "== callgrind $name $size"
  valgrind --tool=callgrind --callgrind-out-file="$work/$img.cg" \
    "$rf2" "$work/$img.img" /dev/null /dev/null "$trace_from" >"$work/$img.out" 2>"$work/$img.err"
  local rc=$? steps ir base_ir=""
  steps=$(report_steps "$work/$img.out")
  ir=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$work/$img.cg" | head -1)
  if [ -n "$base_rf2" ]; then
    valgrind --tool=callgrind --callgrind-out-file="$work/$img.base.cg" \
      "$base_rf2" "$work/$img.img" /dev/null /dev/null "$trace_from" >"$work/$img.base.out" 2>/dev/null
    cmp -s "$work/$img.out" "$work/$img.base.out" &&
      base_ir=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$work/$img.base.cg" | head -1)
  fi
  if [ "$rc" != 0 ] || [ "$steps" != "$steps_want" ] || [ -z "$ir" ]; then
    failures=$((failures + 1))
    cg_rows+=("| $name | $size | FAILED: exit $rc, steps ${steps:-?} | | | | | |")
    echo "   FAILED: exit $rc, steps ${steps:-?}"
    return
  fi
  if [ "$name" = startup ]; then
    cg_base=$ir
    cg_base_base=${base_ir:-0}
    cg_rows+=("| $name | $size | $steps | $ir | | | | ${base_ir:+$base_ir Ir} |")
    echo "   $ir Ir${base_ir:+, baseline $base_ir Ir}"
    return
  fi
  local per_step net_step per_unit="" base_net=""
  per_step=$(awk -v i="$ir" -v n="$steps" 'BEGIN { printf "%.1f", i / n }')
  net_step=$(awk -v i="$ir" -v b="$cg_base" -v n="$steps" 'BEGIN { printf "%.1f", (i - b) / n }')
  [ -n "$units" ] && per_unit=$(awk -v i="$ir" -v b="$cg_base" -v n="$units" -v u="$unit_name" \
    'BEGIN { printf "%.1f net Ir/%s", (i - b) / n, u }')
  if [ -n "$base_ir" ]; then
    base_net=$(awk -v i="$base_ir" -v b="$cg_base_base" -v n="$steps" 'BEGIN { printf "%.1f", (i - b) / n }')
    [ -n "$units" ] && base_net+=$(awk -v i="$base_ir" -v b="$cg_base_base" -v n="$units" -v u="$unit_name" \
      'BEGIN { printf " (%.1f net Ir/%s)", (i - b) / n, u }')
  fi
  cg_rows+=("| $name | $size | $steps | $ir | $per_step | $net_step | $per_unit | $base_net |")
  echo "   $ir Ir, $per_step Ir/step, $net_step net Ir/step $per_unit${base_net:+; baseline: $base_net}"
}

# top_functions NAME: the functions with the largest self cost of a profile.
top_functions() {
  local f=$work/cg-$1.cg
  [ -f "$f" ] && command -v callgrind_annotate >/dev/null || return 0
  echo
  echo "Top functions by own instructions, $1 (callgrind_annotate):"
  echo
  echo '```'
  callgrind_annotate --inclusive=no --auto=no "$f" 2>/dev/null |
    awk '/^-+$/ { dash++; next } dash >= 3 && NF { print; if (++n == 12) exit }'
  echo '```'
}

# The instructions of copy expression an element: bench/copy_elements.ref
# copies an expression of 500 units of 13 elements 200 times (1,300,000
# elements); the own instructions of the functions that hold the copy
# handler (in the tail-call form, its handler functions and guess_turns,
# its guessing turns) over the elements
# copied. cg_copy_row NAME UNIT [SED]: SED changes the program further.
copy_rows=()
copy_ir() {
  callgrind_annotate --inclusive=no --threshold=100 "$1" 2>/dev/null |
    awk '/op_copy_exp|guess_turns/ { gsub(",", "", $1); s += $1; n++ } END { if (n) printf "%.1f", s / 1300000 }'
}
cg_copy_row() {
  local name=$1 unit=$2 img=cg-copy-${1// /-}
  sed -e "s/@N@/200/g; s/@M@/500/g; s/@UNIT@/$unit/g" -e "${3:-}" bench/copy_elements.ref \
    >"$work/$img.ref" &&
    "$rf2c" "$work/$img.ref" -o "$work/$img.img" || return
  echo "== callgrind copy expression, $name"
  valgrind --tool=callgrind --callgrind-out-file="$work/$img.cg" \
    "$rf2" "$work/$img.img" /dev/null /dev/null "$trace_from" >"$work/$img.out" 2>/dev/null
  local rc=$? own base=""
  own=$(copy_ir "$work/$img.cg")
  if [ -n "$base_rf2" ]; then
    valgrind --tool=callgrind --callgrind-out-file="$work/$img.base.cg" \
      "$base_rf2" "$work/$img.img" /dev/null /dev/null "$trace_from" >"$work/$img.base.out" 2>/dev/null
    cmp -s "$work/$img.out" "$work/$img.base.out" && base=$(copy_ir "$work/$img.base.cg")
  fi
  if [ "$rc" != 0 ] || [ "$(report_steps "$work/$img.out")" != 1603 ]; then
    failures=$((failures + 1))
    copy_rows+=("| $name | \`$unit\` | FAILED: exit $rc | |")
    echo "   FAILED: exit $rc"
    return
  fi
  copy_rows+=("| $name | \`$unit\` | ${own:-n/a} | ${base:-n/a} |")
  echo "   ${own:-n/a} Ir an element${base:+, baseline $base}"
}

cg_done=0
if [ "${BENCH_NO_CALLGRIND:-0}" != 1 ] && command -v valgrind >/dev/null; then
  cg_done=1
  cg_row startup "9-byte image" startup.r2s '' 1
  cg_row countdown "N = 500,000" countdown.r2s 's/@A@/500/g; s/@B@/1000/g' 1000003
  cg_row reverse "100 reversals" reverse.r2s 's/@N@/100/g' 100503
  cg_row search "5 repetitions" search.r2s 's/@N@/5/g' 2011 100000 position
  cg_row search-copy "5 repetitions" search_copy.r2s 's/@N@/5/g' 2019 120000 position
  cg_row bignum "F(2000)" bignum.r2s 's/@A@/2000/g; s/@B@/1/g' 6003
  cg_row countdown.ref "N = 500,000" countdown.ref 's/@A@/500/g; s/@B@/1000/g' 1000003
  cg_row reverse.ref "100 reversals" reverse.ref 's/@N@/100/g' 100503
  cg_row search.ref "5 repetitions" search.ref 's/@N@/5/g' 2011 100000 position
  cg_row search_copy.ref "5 repetitions" search_copy.ref 's/@N@/5/g' 2019 120000 position
  cg_row bignum.ref "F(2000)" bignum.ref 's/@A@/2000/g; s/@B@/1/g' 6003
  cg_row lambda "K = 12" lambda.ref 's/@K@/12/g' 53354
  cg_row pretty "depth 12, 2 layouts" pretty.ref 's/@R@/2/g' 143348
  cg_row parse "500 lines" parse.ref 's/@N@/500/g' 103004
  cg_row copy "500 turns" copy.ref 's/@N@/500/g' 1729
  cg_copy_row flat "'abcdefghijklm'"
  cg_copy_row bracketed "('a' ('b' 'c') (('d') 'e'))"
  # LOOP keeps the copy and drops the expression copied: each copy is then
  # made from the last one, and both lie in memory order.
  cg_copy_row "flat, in memory order" "'abcdefghijklm'" \
    's/= <DROP e.x> <LOOP <SUB1 s.n> (e.x)>/= <LOOP <SUB1 s.n> (e.x)> <DROP e.x>/'

fi

# ---- the tables --------------------------------------------------------------

# What the numbers were measured on.
environment() {
  local cxx model dirty
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  model=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)
  dirty=$(git status --porcelain -- src tools CMakeLists.txt 2>/dev/null | awk '{ print $2 }' | tr '\n' ' ')
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)${dirty:+, with uncommitted changes in: $dirty}"
  echo "- machine: ${model:-unknown CPU}, $(nproc) cores, Linux $(uname -r)"
  echo "- compiler: $("$cxx" --version 2>/dev/null | head -1)"
  [ -n "$base_rf2" ] && echo "- baseline: commit $base_id, built the same way in $base_build"
}

{
  echo "## Environment"
  echo
  environment
  echo
  echo "## Wall time ($reps timed runs a row after one checked run; $build, Release)"
  echo
  echo "Time / baseline is the median of the ratios of each timed run to the"
  echo "baseline run that follows it (min–max in brackets); below 1 is faster."
  echo
  echo "| program | size | steps | median s | min–max s | ns/step | other | peak RSS MiB | baseline median s | time / baseline |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "Long-add result against Python's integers (bench/check_fib.sh): $fib_check."
  echo
  echo "## The cost of --profile (median of $reps runs each)"
  echo
  echo "| program | size | plain s | --profile s | ratio |"
  echo "|---|---|---:|---:|---:|"
  printf '%s\n' "${profile_rows[@]}"
  echo
  echo "## rf2c compile time ($reps runs a row)"
  echo
  echo "| program | median s | min–max s | note |"
  echo "|---|---:|---:|---|"
  printf '%s\n' "${compile_rows[@]}"
  if [ "$cg_done" = 1 ]; then
    echo
    echo "## Instructions under callgrind"
    echo
    echo "Ir is the total of the run; net takes off the Ir of the startup row."
    echo
    echo "| program | size | steps | Ir | Ir/step | net Ir/step | other | baseline net Ir/step |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|"
    printf '%s\n' "${cg_rows[@]}"
    echo
    echo "## Copy expression: own instructions of its handler an element copied"
    echo
    echo "| expression | unit of 13 elements | Ir an element | baseline Ir an element |"
    echo "|---|---|---:|---:|"
    printf '%s\n' "${copy_rows[@]}"
    top_functions countdown
    top_functions reverse
  fi
} | tee "$work/results.md"

[ "$failures" = 0 ] || { echo "$failures benchmark check(s) failed"; exit 1; }
