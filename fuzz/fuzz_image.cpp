// Runs arbitrary bytes as a program image, in memory, with caps on steps and
// list memory so that every input finishes. Any crash, leak or undefined
// behaviour is a fault of the interpreter.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "startup/startup.h"

// Images may open, write and create files of any name: run them in a
// directory of their own, never in the tree the fuzzer was started from.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = (std::filesystem::temp_directory_path() / "rf2fuzz.XXXXXX").string();
  if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string input = "first line\r\nsecond\x1Athird\n\n";
  static const std::string console = "typed\n";
  std::string out, error;
  rf2::RunOptions options;
  options.element_bound = 1u << 16;
  options.step_cap = 2000;
  options.dispatch_cap = 200000;
  rf2::run_in_memory(data, size, &input, console, out, error, options);
  return 0;
}
