// Runs arbitrary bytes as a program image, in memory, with caps on steps and
// list memory so that every input finishes. Any crash, leak or undefined
// behaviour is a fault of the interpreter.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "startup/startup.h"

// Images may open, write and create files: run them in a directory of their
// own, never in the tree the fuzzer was started from. Fuzzing builds let them
// open no file outside it (see the buffered-file layer). The directory goes
// when the fuzzer exits. With -jobs the process started runs no input; it
// stays where it is, so that the logs of its jobs (fuzz-N.log) stay there.
static std::string scratch;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (!std::strncmp((*argv)[i], "-jobs=", 6)) return 0;
  scratch = (std::filesystem::temp_directory_path() / "rf2fuzz.XXXXXX").string();
  if (!mkdtemp(scratch.data()) || chdir(scratch.c_str()) != 0) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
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
