// Compiles arbitrary bytes as a Refal-2 source. The compiler must end with
// an image or with errors that each name a line of the source; its text form
// must assemble to the same image; and the image must run without a fault
// of the image, whatever the program does (an image fault in compiled code
// is a compiler bug). Anything else aborts, and libFuzzer keeps the input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "asm/asm.h"
#include "compiler/compiler.h"
#include "isa/image.h"
#include "startup/startup.h"

// Compiled programs may open, write and create files: they run in a
// directory of their own, as in fuzz_image.
static std::string scratch;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (!std::strncmp((*argv)[i], "-jobs=", 6)) return 0;
  scratch = (std::filesystem::temp_directory_path() / "rf2fuzzc.XXXXXX").string();
  if (!mkdtemp(scratch.data()) || chdir(scratch.c_str()) != 0) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
  return 0;
}

[[noreturn]] static void finding(const char* what, std::string_view source,
                                 const std::string& detail) {
  std::fprintf(stderr, "compiler finding: %s\n%s\n--- source ---\n%.*s\n--- end ---\n", what,
               detail.c_str(), int(source.size()), source.data());
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  rf2::compiler::Output out = rf2::compiler::compile("fuzz.ref", source, true);

  if (!out.ok) {
    // Errors name physical lines: at most one past the last line break.
    int lines = 1;
    for (char c : source) lines += c == '\n';
    if (out.errors.empty()) finding("failed without an error", source, "");
    for (const auto& e : out.errors)
      if (e.line < 1 || e.line > lines)
        finding("an error names no line of the source", source,
                rf2::compiler::format("fuzz.ref", e));
    return 0;
  }

  if (out.image.empty() || out.image.size() > size_t(rf2::kMaxImage) ||
      (out.image[0] != '0' && out.image[0] != '1'))
    finding("an image that rf2 cannot load", source,
            std::to_string(out.image.size()) + " bytes");

  rf2::AsmOptions no_limit;
  no_limit.size_limit = 0;
  rf2::AsmResult back = rf2::assemble(out.text, "text-form", no_limit);
  if (!back.ok() || back.image != out.image)
    finding("the text form does not assemble to the image", source,
            back.ok() ? out.text : back.errors[0]);

  static const std::string input = "first line\r\nsecond\x1Athird\n\n";
  static const std::string console = "typed\n12\n";
  static std::string run_out, error;
  run_out.clear();
  error.clear();
  rf2::RunOptions options;
  options.element_bound = 1u << 16;
  options.step_cap = 2000;
  options.dispatch_cap = 200000;
  rf2::run_in_memory(out.image.data(), out.image.size(), &input, console, run_out, error,
                     options);
  if (error.rfind("bad image:", 0) == 0) finding("compiled code faults", source, error);
  return 0;
}
