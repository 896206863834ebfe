// Start-up: the command line, the run sequence, image loading and the result
// file.
#pragma once
#include <cstdint>
#include <string>

#include "machine/machine.h"

namespace rf2 {

// Exit status after the usage banner (the command line or image is unusable).
constexpr int kUsageStatus = 64;
// Exit status when list memory cannot be set up at all.
constexpr int kNoMemoryStatus = 71;
// Exit status when the result file cannot be written.
constexpr int kOutputErrorStatus = 8;
// Exit status when the last bytes of a file the program left open could not
// be written: output was lost, whatever the completion code.
constexpr int kLostOutputStatus = 74;
// Exit status when a Refal-2 source given as IMAGE does not compile.
constexpr int kCompileErrorStatus = 1;
// Exit status when --step-limit stopped the run.
constexpr int kStepLimitStatus = 3;

struct RunOptions {
  uint32_t element_bound = 0;  // 0: the default bound on list memory
  int64_t step_cap = 0;        // 0: no cap
  int64_t dispatch_cap = 0;    // instructions; honoured by fuzzing builds only
  // run_in_memory runs through the counting switch form of the dispatch
  // loop (the one --profile uses) instead of the build's own form.
  bool counting_switch = false;
};

// The streams of one run of the interpreter.
struct RunStreams {
  OutStream* out;     // standard output
  InStream* console;  // standard input
  OutStream* err;     // standard error: the interpreter's messages
};

// The whole run sequence for argv[1..argc-1] (argv[0] is the program name):
// the options, then the positional arguments. Returns the exit status.
int run_command_line(int argc, const char* const* argv, const RunStreams& io,
                     const RunOptions& options = {});

// Runs image bytes entirely in memory: `input` is the input file's content
// (none when null), `console` standard input; standard output goes to `out`
// and the fault line, if any, to `error`, followed by a line for each file
// whose last bytes could not be written. There is no result file. Returns
// the completion code (or the banner's status for an unusable image).
int run_in_memory(const uint8_t* image, size_t size, const std::string* input,
                  const std::string& console, std::string& out, std::string& error,
                  const RunOptions& options = {});

// Loads image bytes into the program buffer. Returns false, loading nothing
// usable, when the image is longer than the limit or does not begin with '0'
// or '1'.
bool load_image(Machine& m, const uint8_t* data, size_t size);

// Prints the usage banner.
void print_banner(OutStream& out);

}  // namespace rf2
