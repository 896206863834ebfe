// Runs arbitrary bytes as a program image, in memory, with caps on steps and
// list memory so that every input finishes. Any crash, leak or undefined
// behaviour is a fault of the interpreter. Every input runs twice, through
// the build's own dispatch form (tail calls under clang) and through the
// counting switch form of --profile; any difference between the two runs is
// a fault too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "startup/startup.h"

// Images may open, write and create files: run them in a directory of their
// own, never in the tree the fuzzer was started from (each run in an empty
// directory under it, so that both forms start from the same files). Fuzzing builds let them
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

namespace {

// What one run of an image leaves: its exit status, standard output (the
// final report included), the fault line and every file it wrote.
struct Outcome {
  int status = 0;
  std::string out, error;
  std::map<std::string, std::string> files;
};

// Runs the image in the directory `dir` of the scratch directory, emptied
// first, through the build's own dispatch form or through the counting
// switch form, and reads back what files it left there.
Outcome run_form(const char* dir, const uint8_t* data, size_t size, bool counting_switch) {
  static const std::string input = "first line\r\nsecond\x1Athird\n\n";
  static const std::string console = "typed\n";
  namespace fs = std::filesystem;
  fs::path at = fs::path(scratch) / dir;
  std::error_code ignored;
  fs::remove_all(at, ignored);
  if (!fs::create_directory(at) || chdir(at.c_str()) != 0) std::abort();
  rf2::RunOptions options;
  options.element_bound = 1u << 16;
  options.step_cap = 2000;
  options.dispatch_cap = 200000;
  options.counting_switch = counting_switch;
  Outcome o;
  o.status = rf2::run_in_memory(data, size, &input, console, o.out, o.error, options);
  for (const fs::directory_entry& e : fs::directory_iterator(at)) {
    std::ifstream f(e.path(), std::ios::binary);
    o.files[e.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  if (chdir(scratch.c_str()) != 0) std::abort();
  return o;
}

// Prints where two runs of the same image differ, and aborts.
void report_difference(const char* what, const std::string& own, const std::string& other) {
  std::fprintf(stderr,
               "fuzz_image: the dispatch forms differ in %s\n"
               "--- tail-call (the build's form), %zu bytes:\n%s\n"
               "--- counting switch, %zu bytes:\n%s\n",
               what, own.size(), own.c_str(), other.size(), other.c_str());
  std::abort();
}

// Every input runs through both dispatch forms of the binary, which must
// agree on everything the run shows.
void compare_forms(const uint8_t* data, size_t size) {
  Outcome own = run_form("own", data, size, false);
  Outcome other = run_form("switch", data, size, true);
  if (own.status != other.status)
    report_difference("exit status", std::to_string(own.status), std::to_string(other.status));
  if (own.out != other.out) report_difference("standard output", own.out, other.out);
  if (own.error != other.error) report_difference("the fault line", own.error, other.error);
  for (auto a = own.files.begin(), b = other.files.begin();
       a != own.files.end() || b != other.files.end(); ++a, ++b) {
    if (a == own.files.end() || b == other.files.end() || a->first != b->first)
      report_difference("the files written", a == own.files.end() ? "" : a->first,
                        b == other.files.end() ? "" : b->first);
    if (a->second != b->second) report_difference(("file " + a->first).c_str(), a->second, b->second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  compare_forms(data, size);
  return 0;
}
