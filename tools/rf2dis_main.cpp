// rf2dis: prints a program image in the text form of rf2asm.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "asm/asm.h"

static const char kUsage[] =
    "usage: rf2dis [-l] IMAGE\n"
    "Prints IMAGE in the text form of rf2asm; rf2asm of the output gives back\n"
    "the same bytes. -l adds each line's offset and bytes as a comment.\n";

int main(int argc, char** argv) {
  const char* path = nullptr;
  rf2::DisOptions options;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::puts("rf2dis " RF2_VERSION);
      return 0;
    }
    if (!std::strcmp(argv[i], "-l")) {
      options.listing = true;
    } else if (!path) {
      path = argv[i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (!path) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "rf2dis: cannot open %s\n", path);
    return 1;
  }
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), {});
  std::string text = rf2::disassemble(image, options);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
