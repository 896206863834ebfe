// The options of rf2 that come before the image argument: --help, --version,
// --stats, --profile, --step-limit, --trace-file, --trace and --utf8. With
// none of them the run is exactly the positional command line.
#pragma once
#include <cstdint>
#include <string>

namespace rf2 {

struct CliOptions {
  bool help = false;
  bool version = false;
  bool stats = false;        // statistics on standard error at the end
  bool profile = false;      // a per-function profile at the end
  std::string profile_file;  // empty: standard error; *.html: a page
  int64_t step_limit = 0;    // 0: no limit
  std::string trace_file;    // empty: the trace goes to standard output
  bool trace = false;        // --trace given
  int64_t trace_start = 0;   // its start step (0 or 1: every step)
  bool utf8 = false;         // the interpreter's own texts in UTF-8
  bool debug = false;           // a debugger session (--debug, --debug-commands)
  std::string debug_commands;   // empty: the session's commands come from standard input
  int first_positional = 1;  // argv index of the image argument
};

// Parses the options at the front of argv; parsing stops at the first
// argument that is no option, or after "--". Returns false with a one-line
// message in `error` for an unknown option or a bad value.
bool parse_options(int argc, const char* const* argv, CliOptions& options, std::string& error);

// The text of --help and of --version.
std::string usage_text();
std::string version_text();

}  // namespace rf2
