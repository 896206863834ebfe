#!/bin/sh
# grammar_test.sh BUILD_DIR SOURCE_DIR: installs vscode-textmate and
# vscode-oniguruma from npm under BUILD_DIR/npm-grammar (once) and runs
# grammar_test.js. Exits 77 (skipped) without node and npm, or when npm
# cannot install them.
build=$1
root=$2
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || {
  echo "node and npm are needed for the grammar test: skipped"
  exit 77
}
dir=$build/npm-grammar
if [ ! -f "$dir/node_modules/vscode-textmate/package.json" ] ||
   [ ! -f "$dir/node_modules/vscode-oniguruma/release/onig.wasm" ]; then
  mkdir -p "$dir" &&
    npm install --prefix "$dir" --no-audit --no-fund --no-save --silent \
      vscode-textmate@9 vscode-oniguruma@2 || {
    echo "npm could not install vscode-textmate and vscode-oniguruma: skipped"
    exit 77
  }
fi
exec node "$root/tests/lsp/grammar_test.js" "$dir/node_modules" "$root"
