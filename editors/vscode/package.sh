#!/bin/sh
# package.sh [OUT_DIR]: builds rf2-refal2-VERSION.vsix in OUT_DIR (default
# build/vscode) with npm's @vscode/vsce: a copy of this folder gets its
# dependency (vscode-languageclient) from npm, then vsce packages it.
# Install the result with: code --install-extension rf2-refal2-*.vsix
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../build/vscode}
mkdir -p "$out"
out=$(cd "$out" && pwd)
tools=$out/vsce
[ -x "$tools/node_modules/.bin/vsce" ] ||
  npm install --prefix "$tools" --no-audit --no-fund --silent @vscode/vsce@3
work=$out/extension
rm -rf "$work"
mkdir -p "$work"
cp -R "$here/package.json" "$here/extension.js" "$here/language-configuration.json" \
  "$here/syntaxes" "$here/.vscodeignore" "$work/"
cd "$work"
npm install --no-audit --no-fund --silent --omit=dev
"$tools/node_modules/.bin/vsce" package --skip-license --allow-missing-repository --out "$out"
