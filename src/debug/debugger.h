// The debugger: `rf2 --debug` runs a loaded program as a session of
// commands (docs/debugger.md). The run sequence hands the machine over once
// the image is loaded and the input is open, and takes it back when the
// session ends, standing at the furthest step the session reached, for the
// result file and the messages of a plain run.
#pragma once
#include <functional>
#include <string>

#include "machine/machine.h"
#include "srcmap/srcmap.h"

namespace rf2 {

struct DebugSetup {
  std::string commands_file;  // empty: commands come from the console
  OutStream* out = nullptr;   // the session's transcript (standard output)
  OutStream* err = nullptr;   // its messages (standard error)
  std::string image_name, input_name, result_name;  // as the command line named them
  // The image's source map (null or empty: none), and the program's text
  // when it was compiled in memory (what `list` shows of file 0).
  const srcmap::SourceMap* map = nullptr;
  std::string source;
  // The report a plain run prints on standard error after an end that is
  // not normal (empty after a normal one); the session shows it at the end.
  std::function<std::string(Machine&)> end_report;
};

// How a session ended.
enum class SessionEnd {
  RunEnded,     // the program's run reached its end (the completion code tells how)
  Quit,         // quit (or the end of the commands) before the run's end
  Interrupted,  // a second interrupt in a row
};

SessionEnd debug_session(Machine& m, const DebugSetup& setup);

}  // namespace rf2
