// rf2asm: assembles the text form of a program image into its bytes.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "asm/asm.h"

static const char kUsage[] =
    "usage: rf2asm [-o OUT] [FILE]\n"
    "Assembles the text form of a program image (FILE, or standard input)\n"
    "into image bytes (OUT, or standard output). Errors are printed as\n"
    "file:line: message, and no image is written then.\n";

int main(int argc, char** argv) {
  const char* in_path = nullptr;
  const char* out_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::puts("rf2asm " RF2_VERSION);
      return 0;
    }
    if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
      out_path = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != 0) {
      std::fprintf(stderr, "rf2asm: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    } else if (!in_path) {
      in_path = argv[i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  std::string source;
  std::string name = in_path ? in_path : "<stdin>";
  if (in_path && std::strcmp(in_path, "-") != 0) {
    std::ifstream f(in_path, std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "rf2asm: cannot open %s\n", in_path);
      return 1;
    }
    source.assign(std::istreambuf_iterator<char>(f), {});
  } else {
    source.assign(std::istreambuf_iterator<char>(std::cin), {});
  }
  rf2::AsmResult r = rf2::assemble(source, name);
  if (!r.ok()) {
    for (const auto& e : r.errors) std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  if (out_path) {
    std::ofstream f(out_path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(r.image.data()), std::streamsize(r.image.size()));
    if (!f.flush()) {
      std::fprintf(stderr, "rf2asm: cannot write %s\n", out_path);
      return 1;
    }
  } else {
    std::fwrite(r.image.data(), 1, r.image.size(), stdout);
    if (std::fflush(stdout) != 0) return 1;
  }
  return 0;
}
