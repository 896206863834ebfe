/*
 * Parses a tool's argv, opens and reads its one input, and gives the tools a common main.
 * tool_main parses first, answers help and version itself, and otherwise passes the parsed line to
 * `body`, whose result is the exit status. The parser only returns error texts; its caller prints
 * them after the tool's name.
 */
#include "startup/tool_cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "machine/streams.h"

namespace rf2 {

bool parse_tool_command_line(int argc, char** argv, const ToolInput& input, const ToolOption& own,
                             ToolCommandLine& cl, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Help and version stop the parse here, so later arguments go unchecked and a missing input is
    // no error.
    if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
      cl.help = true;
      return true;
    }
    if (!std::strcmp(a, "-V") || !std::strcmp(a, "--version")) {
      cl.version = true;
      return true;
    }
    if (!std::strcmp(a, "-o")) {
      if (i + 1 >= argc) {
        error = "-o needs a file name";
        return false;
      }
      cl.output = argv[++i];
    } else if (own(a, error)) {
      // own() returned true: an empty error means it took the option, so the string must be empty
      // on entry.
      if (!error.empty()) return false;
    } else if (a[0] == '-' && a[1] != 0) {
      error = std::string("unknown option '") + a + "'";
      return false;
    } else if (!cl.input) {
      cl.input = a;
    } else {
      error = std::string("more than one ") + input.kind;
      return false;
    }
  }
  if (!cl.input && input.missing) {
    error = input.missing;
    return false;
  }
  return true;
}

bool read_tool_input(const char* tool, const ToolCommandLine& cl, size_t limit,
                     const char* longest, std::string& name, std::string& text,
                     OutputTarget& target) {
  bool from_stdin = !cl.input || !std::strcmp(cl.input, "-");
  name = from_stdin ? "<stdin>" : cl.input;
  int fd = from_stdin ? 0 : ::open(cl.input, O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", tool, cl.input, std::strerror(errno));
    return false;
  }
  std::string error;
  bool ok = check_output(cl.output ? cl.output : "-", {fd}, target, error);
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
  } else if (!read_bounded(fd, limit, longest, text, error)) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", tool, name.c_str(), error.c_str());
    ok = false;
  }
  // Failures above fall through to this close; descriptor 0 was not opened here and stays open.
  if (!from_stdin) ::close(fd);
  return ok;
}

int tool_main(const char* tool, int argc, char** argv, const ToolInput& input,
              const ToolOption& own, const std::function<void(std::FILE*)>& usage,
              const std::function<int(const ToolCommandLine&)>& body) {
  // First, because open() takes the lowest free number: with descriptor 2 closed, an opened file
  // could become standard error and receive the messages.
  open_standard_descriptors();
  ToolCommandLine cl;
  std::string error;
  if (!parse_tool_command_line(argc, argv, input, own, cl, error)) {
    std::fprintf(stderr, "%s: %s ('%s --help' lists the options)\n", tool, error.c_str(), tool);
    return kToolUsageStatus;
  }
  if (cl.help || cl.version) {
    if (cl.help)
      usage(stdout);
    else
      std::printf("%s " RF2_VERSION "\n", tool);
    // Flushing here turns a failed write, as on a full disk, into status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  try {
    return body(cl);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", tool);
    return kToolNoMemoryStatus;
  }
}

}  // namespace rf2
