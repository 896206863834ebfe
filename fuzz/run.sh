#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for FUZZ_SECONDS (default
# 60) over its corpus: fuzz/corpus-image and fuzz/corpus-roundtrip start from
# the images of the test cases, fuzz/corpus-compiler from the Refal-2 sources
# of the tests, the examples, the benchmarks and the compiler's library.
# FUZZ_TARGETS picks some of them (default: image roundtrip compiler).
# FUZZ_POISON=1 builds them (in build-fuzz-poison) with the poison of freed
# elements (see machine.h): output that comes from an element an earlier
# step freed then traps.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD  # the targets change into a scratch directory: every path is absolute
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
targets=${FUZZ_TARGETS:-image roundtrip compiler}
poison=()
[ "${FUZZ_POISON:-0}" = 1 ] && poison=(-DCMAKE_CXX_FLAGS=-DRF2_FUZZ_POISON)
build=${FUZZ_BUILD:-build-fuzz${poison:+-poison}}
case $build in /*) ;; *) build=$root/$build ;; esac
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRF2_FUZZ=ON -DRF2_TESTS=OFF \
  -DRF2_WERROR=OFF "${poison[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_image fuzz_roundtrip fuzz_compiler rf2asm >/dev/null
for t in $targets; do
  corpus=$root/fuzz/corpus-$t
  mkdir -p "$corpus"
  extra=()
  case $t in
    image | roundtrip)
      # Every image the tests and examples build, those of cases added since
      # the corpus was made too; the inputs libFuzzer adds have names of their
      # own.
      bash fuzz/make_corpus.sh "$build/rf2asm" "$corpus"
      ;;
    compiler)
      for f in $(find tests examples bench -name '*.ref' 2>/dev/null | sort) \
        src/compiler/lib/library.ref; do
        cp "$f" "$corpus/$(echo "${f%.ref}" | tr / _).ref"
      done
      extra=(-dict="$root/fuzz/refal.dict")
      ;;
  esac
  # The round trip's time grows with the length of its input, and short
  # images reach every instruction form and operand: 256 bytes keep it at
  # some 10 million executions an hour.
  [ "$t" = roundtrip ] && extra+=(-max_len=256)
  echo "== fuzz_$t for ${seconds}s"
  # One process unless FUZZ_JOBS asks for more: then a crash is the
  # fuzzer's exit status, and fails this script (and CI).
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    "${extra[@]}" "${parallel[@]}" -print_final_stats=1 -artifact_prefix="$root/fuzz/" \
    "$corpus" "$root/fuzz/regression"
done
