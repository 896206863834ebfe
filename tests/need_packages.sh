#!/bin/sh
# make test: the packages the tests need. GoogleTest and python3 are
# required (python3 runs the reference evaluator, the library's random
# checks and the examples of docs/refal2.md); chromium lets the HTML profile
# be checked in a browser, and tmux a debugger session in a terminal (those
# tests are skipped without them); nlohmann-json3-dev builds rf2-lsp and its
# tests, and neovim runs it from the editor. As root on Debian the missing
# ones are installed, after a line that names them; otherwise the missing
# required ones are named and make test stops.
missing=""
optional=""
gtest=no
for f in /usr/lib/*/cmake/GTest/GTestConfig.cmake /usr/lib/cmake/GTest/GTestConfig.cmake \
         /usr/local/lib/cmake/GTest/GTestConfig.cmake /usr/local/lib/*/cmake/GTest/GTestConfig.cmake; do
  [ -f "$f" ] && gtest=yes
done
[ "$gtest" = yes ] || missing="$missing libgtest-dev"
command -v python3 >/dev/null 2>&1 || missing="$missing python3"
command -v chromium >/dev/null 2>&1 || optional="$optional chromium"
# rf2-lsp is built, and its tests run, where nlohmann's JSON header is.
[ -f /usr/include/nlohmann/json.hpp ] || optional="$optional nlohmann-json3-dev"
# Neovim runs the editor test of editors/nvim against rf2-lsp.
command -v nvim >/dev/null 2>&1 || optional="$optional neovim"
command -v tmux >/dev/null 2>&1 || optional="$optional tmux"
[ -z "$missing$optional" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "make test: installing$missing$optional with apt-get (the tests need them)"
  apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing $optional && exit 0
  [ -z "$missing" ] && exit 0  # the optional ones only skip a test
  echo "make test: could not install$missing" >&2
  exit 1
fi
if [ -n "$optional" ]; then
  echo "make test: without$optional some tests are skipped: chromium checks the HTML profile," \
    "tmux drives a debugger session, nlohmann-json3-dev builds rf2-lsp, neovim runs it" \
    "(Debian: apt-get install$optional)"
fi
if [ -n "$missing" ]; then
  echo "make test needs$missing: install the Debian package(s)" >&2
  echo "  (sudo apt-get install$missing), then run make test again" >&2
  exit 1
fi
exit 0
