#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for FUZZ_SECONDS (default
# 60) over its corpus: fuzz/corpus-image and fuzz/corpus-roundtrip start from
# the images of the test cases, fuzz/corpus-compiler from the Refal-2 sources
# of the tests, the examples, the benchmarks and the compiler's library.
# fuzz/corpus-lsp from a few messages of a session with rf2-lsp.
# FUZZ_TARGETS picks some of them (default: image roundtrip compiler lsp).
# FUZZ_POISON=1 builds them (in build-fuzz-poison) with the poison of freed
# elements (see machine.h): output that comes from an element an earlier
# step freed then traps.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD  # the targets change into a scratch directory: every path is absolute
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
targets=${FUZZ_TARGETS:-image roundtrip compiler lsp}
# FUZZ_POISON=walk does the same, and has every transplant first walk its
# range (RF2_WALK_TRANSPLANTS, see op_transplant), refusing one that is no
# range as a bad image: the poison then finds what else there is (in
# build-fuzz-poison-walk).
poison=()
suffix=""
case ${FUZZ_POISON:-0} in
  1) poison=(-DCMAKE_CXX_FLAGS=-DRF2_FUZZ_POISON) suffix=-poison ;;
  walk) poison=("-DCMAKE_CXX_FLAGS=-DRF2_FUZZ_POISON -DRF2_WALK_TRANSPLANTS") suffix=-poison-walk ;;
esac
build=${FUZZ_BUILD:-build-fuzz$suffix}
case $build in /*) ;; *) build=$root/$build ;; esac
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRF2_FUZZ=ON -DRF2_TESTS=OFF \
  -DRF2_WERROR=OFF "${poison[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_image fuzz_roundtrip fuzz_compiler rf2asm >/dev/null
# fuzz_lsp needs nlohmann's JSON header, as rf2-lsp does.
if ! cmake --build "$build" -j "$(nproc)" --target fuzz_lsp >/dev/null 2>&1; then
  echo "fuzz_lsp is not built (Debian: nlohmann-json3-dev): skipped"
  targets=${targets//lsp/}
fi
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
    lsp)
      # A session's messages, one file each, and one file of them all.
      frame() { printf 'Content-Length: %d\r\n\r\n%s' "${#1}" "$1"; }
      init='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}}'
      open='{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///f.ref","version":1,"text":"GO = <F>\nF e.1 = e.1\n"}}}'
      change='{"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///f.ref","version":2},"contentChanges":[{"range":{"start":{"line":0,"character":6},"end":{"line":0,"character":7}},"text":"X"}]}}'
      doc='"textDocument":{"uri":"file:///f.ref"},"position":{"line":1,"character":3}'
      n=0
      all=""
      for m in "$init" "$open" "$change" \
        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"textDocument/hover\",\"params\":{$doc}}" \
        "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"textDocument/rename\",\"params\":{$doc,\"newName\":\"e.x\"}}" \
        "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"textDocument/semanticTokens/full\",\"params\":{$doc}}" \
        "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"textDocument/completion\",\"params\":{$doc}}" \
        '{"jsonrpc":"2.0","id":6,"method":"shutdown"}'; do
        n=$((n + 1))
        { printf '\001\000'; frame "$m"; } >"$corpus/seed-$n"
        all="$all$(frame "$m")"
      done
      { printf '\000\000'; printf '%s' "$all"; } >"$corpus/seed-session"
      extra=(-dict="$root/fuzz/lsp.dict")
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
