// Any bytes given to the compiler: it must not crash, and whatever it
// compiles, its text form must assemble to exactly the same image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "asm/asm.h"
#include "compiler/compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  rf2::compiler::Output out = rf2::compiler::compile("<fuzz>", source, true);
  if (!out.ok) {
    if (out.errors.empty()) {
      std::fprintf(stderr, "compilation failed without an error\n");
      std::abort();
    }
    return 0;
  }
  rf2::AsmResult back = rf2::assemble(out.text, "<text form>");
  if (!back.ok() || back.image != out.image) {
    std::fprintf(stderr, "text form does not assemble to the image (%s)\n%s\n",
                 back.ok() ? "bytes differ" : back.errors[0].c_str(), out.text.c_str());
    std::abort();
  }
  return 0;
}
