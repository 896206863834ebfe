// Runs arbitrary bytes as a program image, in memory, with caps on steps and
// list memory so that every input finishes. Any crash, leak or undefined
// behaviour is a fault of the interpreter. Every input runs twice, through
// the build's own dispatch form (tail calls under clang) and through the
// counting switch form of --profile; any difference between the two runs is
// a fault too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
// final report included), the fault line and every file it wrote (where it
// lies: a program may seek far and write there, and a file is compared a
// piece at a time, never held whole).
struct Outcome {
  int status = 0;
  std::string out, error;
  std::map<std::string, std::filesystem::path> files;
};

// Up to n bytes of the open file fd from offset at.
std::string piece_of(int fd, off_t at, size_t n) {
  std::string s(n, '\0');
  ssize_t got = pread(fd, s.data(), n, at);
  s.resize(got > 0 ? size_t(got) : 0);
  return s;
}

// Whether files a and b hold the same bytes; where they do not, their first
// bytes for the report. Read 64 KiB at a time; a stretch that is a hole in
// both (zeros in both) is passed over unread.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b, std::string& head_a,
                std::string& head_b) {
  int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
  if (fa < 0 || fb < 0) std::abort();
  struct stat sa, sb;
  if (fstat(fa, &sa) != 0 || fstat(fb, &sb) != 0) std::abort();
  bool same = sa.st_size == sb.st_size;
  const off_t size = sa.st_size;
  constexpr size_t kPiece = 1 << 16;
  for (off_t at = 0; same && at < size;) {
    off_t da = lseek(fa, at, SEEK_DATA), db = lseek(fb, at, SEEK_DATA);
    off_t data = std::min(da < 0 ? size : da, db < 0 ? size : db);
    if (data > at) {
      at = data;
      continue;
    }
    size_t n = size_t(std::min<off_t>(kPiece, size - at));
    same = piece_of(fa, at, n) == piece_of(fb, at, n);
    at += off_t(n);
  }
  if (!same) {
    head_a = piece_of(fa, 0, 4096);
    head_b = piece_of(fb, 0, 4096);
  }
  close(fa);
  close(fb);
  return same;
}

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
  for (const fs::directory_entry& e : fs::directory_iterator(at))
    o.files[e.path().filename().string()] = e.path();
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
// agree on everything the run shows (each run's files stay in its own
// directory until the next input).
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
    std::string head_a, head_b;
    if (!same_bytes(a->second, b->second, head_a, head_b))
      report_difference(("file " + a->first + " (its first bytes)").c_str(), head_a, head_b);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  compare_forms(data, size);
  return 0;
}
