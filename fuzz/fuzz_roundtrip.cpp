// The disassembler's text must assemble back to exactly the same bytes, for
// every input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "asm/asm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Kept from run to run, so that its storage is allocated once.
  static std::vector<uint8_t> image;
  image.assign(data, data + size);
  for (bool listing : {false, true}) {
    rf2::DisOptions dis;
    dis.listing = listing;
    std::string text = rf2::disassemble(image, dis);
    rf2::AsmOptions options;
    options.size_limit = 0;
    rf2::AsmResult back = rf2::assemble(text, "<dis>", options);
    if (!back.ok() || back.image != image) {
      std::fprintf(stderr, "round trip failed (%s)\n%s\n", back.ok() ? "bytes differ" : back.errors[0].c_str(),
                   text.c_str());
      std::abort();
    }
  }
  return 0;
}
