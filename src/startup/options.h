// The options of rf2 that come before the image argument: --help, --version,
// --stats, --profile, --step-limit, --memory-limit, --trace-file, --trace,
// --utf8 and --cp866. With
// none of them the run is exactly the positional command line.
#pragma once
#include <cstdint>
#include <string>

namespace rf2 {

// The least --memory-limit: list memory's initial block, 1024 elements of
// 16 bytes.
constexpr int64_t kLeastMemoryLimit = 16 << 10;

struct CliOptions {
  bool help = false;
  bool version = false;
  bool stats = false;                 // statistics on standard error at the end
  bool profile = false;               // a per-function profile at the end
  std::string profile_file;           // empty: standard error; *.html: a page
  bool profile_helpers = false;       // library helpers in rows of their own
  int64_t step_limit = 0;             // 0: no limit
  std::string trace_file;             // empty: the trace goes to standard output
  bool trace = false;                 // --trace given
  int64_t trace_start = 0;            // its start step (0 or 1: every step)
  int64_t memory_limit = 0;           // bytes of list memory; 0: no limit of its own
  std::string memory_limit_text;      // as given, for the message
  bool utf8 = false;                  // the interpreter's own texts in UTF-8
  bool cp866 = false;                 // in CP866, also on a UTF-8 terminal
  std::string map_file;               // --map: the image's source map; empty: IMAGE.map
  bool debug = false;                // a debugger session (--debug, --debug-commands)
  std::string debug_commands;        // empty: the session's commands come from standard input
  int first_positional = 1;           // argv index of the image argument
};

// Parses the options at the front of argv; parsing stops at the first
// argument that is no option, or after "--". Returns false with a one-line
// message in `error` for an unknown option or a bad value.
bool parse_options(int argc, const char* const* argv, CliOptions& options, std::string& error);

// The text of --help and of --version.
std::string usage_text();
std::string version_text();

}  // namespace rf2
