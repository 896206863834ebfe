#!/usr/bin/env bash
# Assembles every case of the test files and examples into a starting corpus.
# usage: make_corpus.sh RF2ASM DIR
set -euo pipefail
asm=$1
dir=$2
mkdir -p "$dir"
n=0
for f in $(find tests/cases examples bench -name '*.r2s' 2>/dev/null | sort); do
  # A file may hold several images, each after a ";; case" line. The names
  # keep the file's folders: match/ and build/ both have a bad_images.r2s.
  name=${f%.r2s}
  awk -v out="$dir/${name//\//_}" '
    /^;; case/ { k++; next }
    { print > (out "." (k+0) ".src") }' "$f"
done
for s in "$dir"/*.src; do
  [ -e "$s" ] || continue
  "$asm" "$s" -o "${s%.src}.img" 2>/dev/null && n=$((n+1)) || true
  rm -f "$s"
done
echo "corpus: $n images in $dir"
