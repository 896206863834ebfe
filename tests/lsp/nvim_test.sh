#!/bin/sh
# nvim_test.sh RF2_LSP SOURCE_DIR: Neovim with editors/nvim talks to
# rf2-lsp (nvim_test.lua). Exits 77 (skipped) without nvim.
lsp=$1
root=$2
command -v nvim >/dev/null 2>&1 || {
  echo "nvim is needed for the Neovim test (Debian: neovim): skipped"
  exit 77
}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf "GO = <NOPE>\nF e.1 = <print-line e.1>\nH = <F 'x'>\n" >"$dir/mistake.ref"
# A clean editor: no user configuration, the plugin's folder on the path.
HOME=$dir XDG_CONFIG_HOME=$dir XDG_DATA_HOME=$dir XDG_STATE_HOME=$dir \
  timeout 60 nvim --headless --clean \
  --cmd "set runtimepath^=$root/editors/nvim" \
  --cmd "lua RF2_LSP = [[$lsp]]; RF2_SOURCE = [[$dir/mistake.ref]]" \
  -c "filetype on" \
  -c "luafile $root/tests/lsp/nvim_test.lua" 2>&1
