// The command line and the frame of main() that rf2c, rf2asm and rf2dis
// share: -h/--help, -V/--version, -o OUT, the tool's own options, one input
// argument, a usage error as one line with the hint to --help (status 64),
// and out of memory as one line (status 71).
#pragma once
#include <cstdio>
#include <functional>
#include <string>

#include "startup/output_file.h"

namespace rf2 {

constexpr int kToolUsageStatus = 64;
constexpr int kToolNoMemoryStatus = 71;

struct ToolCommandLine {
  const char* input = nullptr;   // the one argument that is no option
  const char* output = nullptr;  // -o OUT
  bool help = false;
  bool version = false;
};

// How a tool names its input in messages: "more than one IMAGE", and, when
// the input may not be left out, `missing` ("no source file").
struct ToolInput {
  const char* kind;
  const char* missing;  // nullptr: the input may be left out
};

// A tool's own option: true when `arg` is one; `error` set refuses it.
using ToolOption = std::function<bool(const char* arg, std::string& error)>;

// Reads the command line into `cl`; false, with `error`, on a usage error.
bool parse_tool_command_line(int argc, char** argv, const ToolInput& input, const ToolOption& own,
                             ToolCommandLine& cl, std::string& error);

// The input of rf2asm and rf2dis: opens cl.input (standard input when it is
// missing or "-", named "<stdin>" in `name`), checks the output (-o OUT, or
// standard output) against it, and reads it whole into `text`, at most
// `limit` bytes (read_bounded, with `longest`). False, after one line
// "TOOL: ..." on standard error, when any of these fails.
bool read_tool_input(const char* tool, const ToolCommandLine& cl, size_t limit,
                     const char* longest, std::string& name, std::string& text,
                     OutputTarget& target);

// main() of a tool: reopens closed standard descriptors, reads the command
// line, prints the usage (`usage`) or the version, or runs `body`.
int tool_main(const char* tool, int argc, char** argv, const ToolInput& input,
              const ToolOption& own, const std::function<void(std::FILE*)>& usage,
              const std::function<int(const ToolCommandLine&)>& body);

}  // namespace rf2
