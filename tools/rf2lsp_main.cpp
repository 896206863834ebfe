// rf2-lsp: the Refal-2 language server, speaking the Language Server
// Protocol on standard input and output.
#include <cstdio>
#include <cstring>

#include "lsp/server.h"

// Checks the command line and then hands standard input and output to the language server, whose
// result becomes the exit status.
static const char kUsage[] =
    "usage: rf2-lsp [--stdio]\n"
    "Serves the Language Server Protocol for Refal-2 sources on standard input\n"
    "and output: the errors of rf2c as the text changes, definitions,\n"
    "references, hover, symbols, completion, rename and semantic tokens.\n"
    "  --stdio    talk on standard input and output (the only way; accepted\n"
    "             because editors pass it)\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "Editor set-up is described in docs/editors.md.\n";

int main(int argc, char** argv) {
  // Arguments are taken in order and the first decisive one ends the run: "--version --x" prints
  // the version and returns 0, while "--x --version" returns 2.
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(a, "--version")) {
      std::puts("rf2-lsp " RF2_VERSION);
      return 0;
    }
    if (std::strcmp(a, "--stdio") != 0) {
      std::fprintf(stderr, "rf2-lsp: unknown argument %s\n%s", a, kUsage);
      return 2;
    }
  }
  // Nothing has been printed on standard output by this point, so the protocol stream starts
  // clean.
  return rf2::lsp::serve(0, 1);
}
