#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for FUZZ_SECONDS (default
# 60) over its corpus: fuzz/corpus-image and fuzz/corpus-roundtrip, which
# start from the images of the test cases, and fuzz/corpus-compiler, which
# starts from the Refal-2 sources.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD  # the targets change into a scratch directory: every path is absolute
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
build=${FUZZ_BUILD:-build-fuzz}
case $build in /*) ;; *) build=$root/$build ;; esac
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRF2_FUZZ=ON -DRF2_TESTS=OFF \
  -DRF2_WERROR=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_image fuzz_roundtrip fuzz_compiler rf2asm >/dev/null
for t in image roundtrip compiler; do
  corpus=$root/fuzz/corpus-$t
  mkdir -p "$corpus"
  # Every image the tests and examples build, those of cases added since the
  # corpus was made too; the inputs libFuzzer adds have names of their own.
  # The compiler starts from the Refal-2 sources of the tests and examples.
  if [ "$t" = compiler ]; then
    for f in $(find tests/refal examples bench src/compiler/lib -name '*.ref' | sort); do
      cp "$f" "$corpus/${f//\//_}"
    done
  else
    bash fuzz/make_corpus.sh "$build/rf2asm" "$corpus"
  fi
  echo "== fuzz_$t for ${seconds}s"
  # One process unless FUZZ_JOBS asks for more: then a crash is the
  # fuzzer's exit status, and fails this script (and CI).
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    "${parallel[@]}" -print_final_stats=1 -artifact_prefix="$root/fuzz/" \
    "$corpus" "$root/fuzz/regression"
done
