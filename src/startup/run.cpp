// The run sequence: banner checks, image loading, the input stream, the trace
// switch, the step loop, and the result file after a normal end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "debug/debugger.h"
#include "engine/engine.h"
#include "isa/opcodes.h"
#include "startup/end_report.h"
#include "startup/options.h"
#include "startup/profile_report.h"
#include "startup/signals.h"
#include "startup/startup.h"

namespace rf2 {

// "WHAT 'PATH': the system's reason".
static std::string quoted_reason(const char* what, const char* path, int err) {
  return std::string(what) + " '" + path + "': " + std::strerror(err);
}

bool load_image(Machine& m, const uint8_t* data, size_t size) {
  if (size > size_t(kMaxImage)) return false;
  std::memcpy(m.buffer, data, size);
  m.image_length = int32_t(size);
  return image_start_ok(m.buffer[0]);
}

// Reads the image file into the program buffer. On failure `error` says why,
// naming the file: it cannot be opened or read, is a directory, is empty, or
// is longer than the limit.
static bool read_image_file(Machine& m, const char* path, std::string& error) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) {
    error = quoted_reason("cannot open image", path, errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = quoted_reason("cannot read image", path, EISDIR);
    return false;
  }
  size_t total = 0;
  bool ok = true;
  for (;;) {
    uint8_t chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = quoted_reason("cannot read image", path, errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (total + size_t(n) > size_t(kMaxImage)) {
      error = "image '" + std::string(path) + "' is longer than " + std::to_string(kMaxImage) +
              " bytes";
      ok = false;
      break;
    }
    std::memcpy(m.buffer + total, chunk, size_t(n));
    total += size_t(n);
  }
  ::close(fd);
  m.image_length = int32_t(total);
  if (!ok) return false;
  if (total == 0) {
    error = "image '" + std::string(path) + "' is empty";
    return false;
  }
  if (!image_start_ok(m.buffer[0])) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", m.buffer[0]);
    error = "'" + std::string(path) + "' is not a program image: it begins with the byte " + byte +
            ", not '0' or '1'";
    return false;
  }
  return true;
}

// A Refal-2 source (IMAGE ends in .ref) is compiled in memory and its image
// loaded. Compile errors come back in `diagnostics`, formatted as rf2c
// reports them (with their notes and the default warnings); other failures
// set `error`. A program that compiles may still leave warnings there.
// `source` keeps the text, for its map.
static bool compile_source(Machine& m, const char* path, std::string& error,
                           std::vector<std::string>& diagnostics, std::string& source) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) {
    error = quoted_reason("cannot open source", path, errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = quoted_reason("cannot read source", path, EISDIR);
    return false;
  }
  std::string reason;
  bool read = compiler::read_source(fd, source, reason);
  ::close(fd);
  if (!read) {
    error = "cannot read source '" + std::string(path) + "': " + reason;
    return false;
  }
  compiler::Output out = compiler::compile(path, source);
  for (const auto& d : out.diagnostics) diagnostics.push_back(compiler::format(path, d));
  if (!out.ok) return false;
  if (!load_image(m, out.image.data(), out.image.size())) {
    error = "the image compiled from '" + std::string(path) + "' is longer than " +
            std::to_string(kMaxImage) + " bytes";
    return false;
  }
  return true;
}

// compile_source, with the exit status of its failure: 0 when the image is
// loaded, kCompileErrorStatus for compile errors, kNoMemoryStatus when the
// memory for reading or compiling the source cannot be had (`error` says
// so), kUsageStatus for the rest.
static int compile_source_file(Machine& m, const char* path, std::string& error,
                               std::vector<std::string>& diagnostics, std::string& source) {
  try {
    if (compile_source(m, path, error, diagnostics, source)) return 0;
  } catch (const std::bad_alloc&) {
    diagnostics.clear();
    error = "not enough memory to compile '" + std::string(path) + "'";
    return kNoMemoryStatus;
  }
  return error.empty() ? kCompileErrorStatus : kUsageStatus;
}

static bool is_source_name(const char* path) {
  size_t n = std::strlen(path);
  return n > 4 && std::strcmp(path + n - 4, ".ref") == 0;
}

// The step number of argument 4, read as "%ld" reads it: blanks, a sign and
// decimal digits; no number leaves 0, so that every step is traced. strtol
// accepts the same text and, unlike a scan, saturates a number too large.
static int64_t trace_start_step(const char* arg) {
  char* end = nullptr;
  long start = std::strtol(arg, &end, 10);
  return end == arg ? 0 : int64_t(start);
}

// "\nошибка вывода"
static const char kOutputError[] = "\n\xAE\xE8\xA8\xA1\xAA\xA0 \xA2\xEB\xA2\xAE\xA4\xA0";

// Writes the first `count` bytes of the result area; false on a failed open,
// write or close, with the system's reason in `reason`. A path "-" writes
// them to standard output.
static bool write_result_file(const Machine& m, const char* path, int64_t count, int& reason,
                              OutStream& out) {
  // A count past the end of the result area writes up to that end; an image
  // so long that no result area is left writes nothing.
  int64_t start = int64_t(m.image_length) + kLineAreaReserve;
  int64_t area = int64_t(kProgramBuffer) - start;
  if (count > area) count = area;
  if (std::strcmp(path, "-") == 0) {
    if (count > 0) out.write(m.buffer + start, size_t(count));
    out.flush();
    reason = out.error();
    return reason == 0;
  }
  std::FILE* f = std::fopen(path, "wb");
  if (!f) {
    reason = errno;
    return false;
  }
  bool ok = true;
  for (int64_t i = 0; i < count && ok; ++i) ok = std::fputc(m.buffer[start + i], f) != EOF;
  if (!ok) reason = errno;
  if (std::fclose(f) != 0 && ok) {
    reason = errno;
    ok = false;
  }
  return ok;
}

int run_in_memory(const uint8_t* image, size_t size, const std::string* input,
                  const std::string& console, std::string& out, std::string& error,
                  const RunOptions& options) {
  OutStream stream(&out);
  InStream console_stream(&console);
  InStream input_stream;
  if (input) input_stream.attach_memory(input);
  Machine m;
  m.out = &stream;
  m.console = &console_stream;
  m.input = &input_stream;
  if (options.step_cap) m.stop_at = options.step_cap;
  m.dispatch_cap = options.dispatch_cap;
  if (!set_up_list_memory(m, kInitialFree, options.element_bound)) {
    error = "cannot set up list memory";
    return kNoMemoryStatus;
  }
  if (!load_image(m, image, size)) {
    print_banner(stream);
    stream.flush();
    return kUsageStatus;
  }
  if (options.counting_switch) {
    Profile profile;
    run_profiled(m, profile);
  } else {
    run(m);
  }
  std::string lost = release_files(m);
  stream.flush();
  error = fault_text(m);
  if (!lost.empty()) error += (error.empty() ? "" : "\n") + lost;
  return m.completion;
}

namespace {

// One run of rf2 from the command line: the streams, the options, and what
// the run sequence keeps for the messages at its end.
struct CommandLine {
  const RunStreams& io;
  CliOptions options;
  const char* const* args;  // the positional arguments; args[0] is the image
  int count;                // how many there are
};

// True when the two descriptors are one file: a terminal, or a file that
// both were redirected to.
bool same_file(int a, int b) {
  struct stat x, y;
  if (a < 0 || b < 0 || ::fstat(a, &x) != 0 || ::fstat(b, &y) != 0) return false;
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// A message goes to standard error after what the program printed; when
// both streams are one file (a terminal) and the program left a partial
// line, the message begins on a line of its own.
void message(const RunStreams& io, const std::string& text) {
  io.out->flush();  // what came before stays before, on a shared terminal
  if (!io.err) return;
  if (!io.out->at_line_start() && same_file(io.out->fd(), io.err->fd())) {
    io.err->put('\n');
    io.out->set_at_line_start();
  }
  io.err->write("rf2: ", 5);
  io.err->write(text.data(), text.size());
  io.err->put('\n');
  io.err->flush();
}

void print_own_banner(bool utf8, OutStream& out) {
  if (!utf8) {
    print_banner(out);
  } else {
    std::string cp866;
    OutStream mem(&cp866);
    print_banner(mem);
    mem.flush();
    std::string text = cp866_to_utf8(cp866.data(), cp866.size());
    out.write(text.data(), text.size());
  }
  out.flush();
}

void print_stats(const CommandLine& cl, const Machine& m, double seconds) {
  char line[200];
  std::snprintf(line, sizeof line, "steps %lld, completion code %d", (long long)m.steps,
                m.completion);
  message(cl.io, line);
  double rate = seconds > 0 ? double(m.steps) / seconds : 0;
  std::snprintf(line, sizeof line, "wall time %.6f s, %.0f steps a second", seconds, rate);
  message(cl.io, line);
  std::snprintf(line, sizeof line, "peak list memory %d elements, %lld bytes", m.element_count,
                (long long)m.element_count * (long long)sizeof(Link));
  message(cl.io, line);
}

bool ends_with(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The profile goes to its file (a page when the name ends in .html), or to
// standard error.
void write_profile(const CommandLine& cl, const Profile& profile, int fd) {
  const std::string& name = cl.options.profile_file;
  if (fd < 0) {
    std::string text = profile_text(profile);
    cl.io.out->flush();
    if (cl.io.err) {
      cl.io.err->write(text.data(), text.size());
      cl.io.err->flush();
    }
    return;
  }
  std::string text = ends_with(name, ".html") ? profile_html(profile) : profile_text(profile);
  bool ok = write_all(fd, text.data(), text.size());
  int reason = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    reason = errno;
  }
  if (!ok) message(cl.io, quoted_reason("cannot write profile file", name.c_str(), reason));
}

// The locale's character set as LC_ALL, then LC_CTYPE, then LANG give it
// (the first one set and not empty): true when it is UTF-8.
bool utf8_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string lower;
    for (const char* c = v; *c; ++c) lower += char(*c >= 'A' && *c <= 'Z' ? *c + 32 : *c);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

// Whether the interpreter's own Russian texts go to `stream` in UTF-8:
// --utf8 and --cp866 decide; without them, a terminal in a UTF-8 locale.
bool utf8_texts_for(const CliOptions& opt, const OutStream& stream) {
  if (opt.utf8 || opt.cp866) return opt.utf8;
  return stream.is_terminal() && utf8_locale();
}

// A positional INPUT or RESULT that looks like an option was most likely
// meant as one: it stays a file name, and a warning says so.
void warn_of_option_like_names(const CommandLine& cl) {
  const char* what[] = {nullptr, "input file", "result file"};
  for (int i = 1; i <= 2 && i < cl.count; ++i) {
    const char* name = cl.args[i];
    if (name[0] == '-' && name[1] != '\0')
      message(cl.io, std::string("warning: ") + what[i] + " name '" + name +
                         "' begins with '-': it is a file name, options go before IMAGE");
  }
}

// The list memory bound of the run, in elements: the tests' bound, lowered
// to --memory-limit; 0 leaves the default.
uint32_t list_memory_bound(const CliOptions& opt, const RunOptions& run_options) {
  uint64_t bound = run_options.element_bound;
  if (opt.memory_limit > 0) {
    uint64_t limit = uint64_t(opt.memory_limit) / sizeof(Link);
    if (limit > UINT32_MAX) limit = UINT32_MAX;
    if (bound == 0 || limit < bound) bound = limit;
  }
  return uint32_t(bound);
}

// The rf2: line of a run that used list memory up: its peak, and the limit
// when --memory-limit set the bound it reached.
std::string memory_exhausted_text(const CliOptions& opt, const Machine& m) {
  std::string peak = "peak list memory " + std::to_string(m.element_count) + " elements, " +
                     std::to_string(int64_t(m.element_count) * int64_t(sizeof(Link))) + " bytes";
  if (opt.memory_limit > 0 && uint64_t(m.mem_bound) == uint64_t(opt.memory_limit) / sizeof(Link))
    return "memory exhausted at the memory limit of " + opt.memory_limit_text + " (" +
           std::to_string(opt.memory_limit) + " bytes): " + peak;
  return "memory exhausted: " + peak;
}

// The file identity of a path or descriptor, when it has one.
struct FileId {
  bool known = false;
  struct stat st;
  bool same(const FileId& o) const {
    return known && o.known && st.st_dev == o.st.st_dev && st.st_ino == o.st.st_ino;
  }
};
FileId id_of_path(const char* path) {
  FileId id;
  id.known = ::stat(path, &id.st) == 0;
  return id;
}
FileId id_of_fd(int fd) {
  FileId id;
  id.known = fd >= 0 && ::fstat(fd, &id.st) == 0;
  return id;
}

// A RESULT that would destroy a file the run reads, or a disk, is refused
// before the run: the IMAGE or the INPUT (the same file by device and
// inode, whatever the spelling), or a block device. Other files that are
// not regular keep the result file's own handling: a directory cannot be
// opened (the output error and status 8), a character device (/dev/null,
// a terminal) is written. "-" is standard output. Returns the message,
// empty when RESULT is fine.
std::string refuse_result(const CommandLine& cl, const FileId& input) {
  const char* name = cl.args[2];
  if (std::strcmp(name, "-") == 0) return "";
  FileId result = id_of_path(name);
  if (!result.known) return "";  // created by the write, or its error reported then
  std::string quoted = "result file '" + std::string(name) + "'";
  if (S_ISBLK(result.st.st_mode)) return quoted + " is a block device, not a file";
  if (!S_ISREG(result.st.st_mode)) return "";  // /dev/null as INPUT and RESULT is fine
  if (result.same(id_of_path(cl.args[0])))
    return quoted + " is the image file: the run would write over it";
  if (result.same(input)) return quoted + " is the input file: the run would write over it";
  return "";
}

// Opens INPUT for the input built-ins; "-" is standard input, shared with
// the console built-in through one buffer. A file that cannot be opened
// leaves an empty input, with a warning. `id` gets the file's identity.
void open_input(const CommandLine& cl, Machine& m, InStream& input, FileId& id) {
  m.input = &input;
  if (cl.count < 2) return;
  const char* name = cl.args[1];
  if (std::strcmp(name, "-") == 0) {
    m.input = cl.io.console;
    id = id_of_fd(0);
    return;
  }
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    fd = -1;
    errno = EISDIR;
  }
  if (fd >= 0) {
    id = id_of_fd(fd);
    input.attach(fd, true);
  } else {
    message(cl.io, "warning: " + quoted_reason("cannot open input file", name, errno) +
                       "; the program reads an empty input");
  }
}

// The lines of lost output at the end of the run: standard output that
// could not be written (a reader gone is the stop's, and says nothing) and
// the trace file, after the files the program left open.
void add_lost_streams(const CommandLine& cl, const OutStream* trace_file, std::string& lost) {
  auto add = [&lost](const std::string& line) { lost += (lost.empty() ? "" : "\n") + line; };
  int err = cl.io.out->error();
  if (err != 0 && err != EPIPE) add("cannot write standard output: " + write_error_text(err));
  if (trace_file && trace_file->error() != 0)
    add("cannot write trace file '" + cl.options.trace_file +
        "': " + write_error_text(trace_file->error()));
}

// The line of a run that a signal stopped: none for SIGPIPE, whose reader is
// gone; the signal is named but for Ctrl-C and SIGTERM.
void report_stop_signal(const CommandLine& cl, const Machine& m, int sig) {
  if (sig == SIGPIPE) return;
  std::string text = "interrupted at step " + std::to_string(m.steps + 1);
  if (sig != SIGINT && sig != SIGTERM) text += std::string(" by ") + stop_signal_name(sig);
  message(cl.io, text);
}

// What a debugger session is handed: its streams and names, and the
// source map, read before the session as a plain run reads it after the
// run: a source compiled in memory is compiled again with its map (the same
// image), an image gets the map beside it or the one --map names.
DebugSetup debug_setup(const CliOptions& opt, const CommandLine& cl, const RunStreams& io,
                       const Machine& m, const std::string& source, srcmap::SourceMap& map,
                       bool& map_looked_for) {
  if (!source.empty()) {
    map = compiler::compile(cl.args[0], source, false, true).map;
  } else {
    std::string warning;
    find_source_map(cl.args[0], opt.map_file, m, map, warning);
    if (!warning.empty()) message(io, warning);
  }
  map_looked_for = true;
  DebugSetup setup;
  setup.commands_file = opt.debug_commands;
  setup.out = io.out;
  setup.err = io.err;
  setup.image_name = cl.args[0];
  setup.input_name = cl.count >= 2 ? cl.args[1] : "";
  setup.result_name = cl.count >= 3 ? cl.args[2] : "";
  setup.map = &map;
  setup.source = source;
  std::string image_name = cl.args[0];
  setup.end_report = [&map, image_name](Machine& machine) {
    return end_report(machine, map, image_name, {});
  };
  return setup;
}

}  // namespace

int run_command_line(int argc, const char* const* argv, const RunStreams& io,
                     const RunOptions& run_options) {
  // Until the run catches it, a reader gone makes a write fail with EPIPE:
  // a banner or help text cut short is reported, not a death.
  std::signal(SIGPIPE, SIG_IGN);
  CommandLine cl{io, {}, nullptr, 0};
  std::string error;
  if (!parse_options(argc, argv, cl.options, error)) {
    message(io, error + " ('rf2 --help' lists the options)");
    return kUsageStatus;
  }
  const CliOptions& opt = cl.options;
  OutStream& out = *io.out;
  if (opt.help || opt.version) {
    std::string text = opt.help ? usage_text() : version_text();
    out.write(text.data(), text.size());
    out.flush();
    if (out.error() == 0) return 0;
    if (out.error() == EPIPE) return 128 + SIGPIPE;  // rf2 --help | head -1: no loss
    message(io, "cannot write standard output: " + write_error_text(out.error()));
    return kLostOutputStatus;
  }
  cl.args = argv + opt.first_positional;
  cl.count = argc - opt.first_positional;

  Machine m;
  m.out = &out;
  m.console = io.console;
  const bool banner_utf8 = utf8_texts_for(opt, out);
  if (run_options.step_cap) m.stop_at = run_options.step_cap;
  m.dispatch_cap = run_options.dispatch_cap;
  if (cl.count < 1) {
    print_own_banner(banner_utf8, out);
    message(io, "no image file named; 'rf2 --help' lists the options");
    return kUsageStatus;
  }
  warn_of_option_like_names(cl);
  srcmap::SourceMap source_map;  // where the image's code came from, when known
  std::string source;            // a source compiled in memory, for its map
  bool map_looked_for = false;   // source_map is what there is (a session reads it first)
  // A source is compiled before list memory is reserved: under a low
  // address space limit the compile gets all there is, and list memory
  // takes what it leaves.
  if (is_source_name(cl.args[0])) {
    std::vector<std::string> diagnostics;
    int status = compile_source_file(m, cl.args[0], error, diagnostics, source);
    if (!diagnostics.empty()) {
      out.flush();
      for (const std::string& d : diagnostics) {
        io.err->write(d.data(), d.size());
        io.err->put('\n');
      }
      io.err->flush();
    }
    if (status != 0) {
      if (error.empty()) return status;
      if (status == kUsageStatus) print_own_banner(banner_utf8, out);
      message(io, error);
      return status;
    }
  } else if (!read_image_file(m, cl.args[0], error)) {
    print_own_banner(banner_utf8, out);
    message(io, error);
    return kUsageStatus;
  }
  if (!set_up_list_memory(m, kInitialFree, list_memory_bound(opt, run_options))) {
    message(io, "cannot set up list memory");
    return kNoMemoryStatus;
  }
  m.utf8_texts = banner_utf8;
  OutStream* trace_file = nullptr;
  std::unique_ptr<OutStream> trace_holder;
  int trace_fd = -1;
  if (!opt.trace_file.empty()) {
    trace_fd = ::open(opt.trace_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (trace_fd < 0) {
      message(io, quoted_reason("cannot open trace file", opt.trace_file.c_str(), errno));
      return kUsageStatus;
    }
    trace_holder = std::make_unique<OutStream>(trace_fd);
    trace_file = trace_holder.get();
    m.trace_out = trace_file;
    m.utf8_texts = utf8_texts_for(opt, *trace_file);
    if (!opt.trace && cl.count < 4)
      message(io, "warning: nothing is traced without --trace or STEP; '" + opt.trace_file +
                      "' gets only a final report, if the run prints one");
  }
  // The profile's file is opened before the run, so that a name that cannot
  // be written is reported before a long run rather than after it.
  int profile_fd = -1;
  if (opt.profile && !opt.profile_file.empty()) {
    profile_fd = ::open(opt.profile_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (profile_fd < 0) {
      message(io, quoted_reason("cannot open profile file", opt.profile_file.c_str(), errno));
      return kUsageStatus;
    }
  }
  InStream input;  // at its end unless argument 2 names a readable file
  FileId input_id;
  open_input(cl, m, input, input_id);
  if (cl.count >= 3) {
    std::string refused = refuse_result(cl, input_id);
    if (!refused.empty()) {
      message(io, refused);
      return kUsageStatus;
    }
  }
  if (cl.count >= 4) {
    m.trace_switch = 0;
    m.trace_start = trace_start_step(cl.args[3]);
  }
  if (opt.trace) {
    m.trace_switch = 0;
    m.trace_start = opt.trace_start;
  }
  if (opt.step_limit) m.stop_at = opt.step_limit;
  catch_stop_signals(m);
  Profile profile;
  auto started = std::chrono::steady_clock::now();
  SessionEnd session = SessionEnd::RunEnded;
  if (opt.profile)
    run_profiled(m, profile);
  else if (opt.debug)
    session = debug_session(m, debug_setup(opt, cl, io, m, source, source_map, map_looked_for));
  else
    run(m);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  input.close();
  std::string lost = release_files(m);
  out.flush();
  if (trace_file) {
    trace_file->flush();
    if (::close(trace_fd) != 0 && trace_file->error() == 0) {
      // A write that only the close reports (a full disk over NFS).
      lost += (lost.empty() ? "" : "\n") +
              quoted_reason("cannot write trace file", opt.trace_file.c_str(), errno);
    }
  }
  add_lost_streams(cl, trace_file, lost);
  if (m.fault != FaultKind::None) message(io, fault_text(m));
  if (m.completion == MemoryExhausted && m.fault == FaultKind::None)
    message(io, memory_exhausted_text(opt, m));
  for (size_t at = 0; at < lost.size();) {
    size_t end = lost.find('\n', at);
    if (end == std::string::npos) end = lost.size();
    message(io, lost.substr(at, end - at));
    at = end + 1;
  }
  int status = m.completion;
  // A reader of standard output gone (SIGPIPE) is no interruption to report.
  int sig = stop_signal_seen();
  if (sig != 0) {
    report_stop_signal(cl, m, sig);
    status = 128 + sig;
  } else if (session != SessionEnd::RunEnded) {
    // A session ended before the run did: no result file, as at a step limit.
    status = session == SessionEnd::Quit ? kStepLimitStatus : 128 + SIGINT;
  } else if (m.stopped) {
    message(io, "stopped at the step limit of " + std::to_string(opt.step_limit) + " steps");
    status = kStepLimitStatus;
  }
  // The source map is read only when something will read it: the report
  // of a run that did not end normally, or the profile. A source compiled
  // in memory is compiled again with its map, which gives the same image.
  if (!map_looked_for && (opt.profile || m.completion != NormalEnd || m.stopped)) {
    if (!source.empty()) {
      source_map = compiler::compile(cl.args[0], source, false, true).map;
    } else {
      std::string warning;
      find_source_map(cl.args[0], opt.map_file, m, source_map, warning);
      if (!warning.empty()) message(io, warning);
    }
  }
  std::string report =
      end_report(m, source_map, cl.args[0], {sig != 0 && sig != SIGPIPE, sig == 0 && m.stopped});
  if (!report.empty() && io.err) {
    io.err->write(report.data(), report.size());
    io.err->flush();
  }
  release_stop_signals();
  if (opt.stats) print_stats(cl, m, seconds);
  if (opt.profile) {
    profile.program = cl.args[0];
    profile.seconds = seconds;
    profile.peak_elements = m.element_count;
    attach_source(profile, source_map, opt.profile_helpers);
    write_profile(cl, profile, profile_fd);
  }
  // Output lost when the run ended outranks every other status but a result
  // file that cannot be written; the result file is still written after a
  // normal end.
  int exit_status = lost.empty() ? status : kLostOutputStatus;
  if (status != NormalEnd || cl.count < 3) return exit_status;
  Ref first = m.next(VIEW_FIELD);
  int64_t count = 0;
  if (first != VIEW_FIELD && m.at(first).tag == TAG_NUMBER) count = int32_t(m.at(first).info);
  int reason = 0;
  if (!write_result_file(m, cl.args[2], count, reason, out)) {
    m.utf8_texts = banner_utf8;  // standard output's, not the trace file's
    put_text(m, out, kOutputError);
    out.flush();
    message(io, quoted_reason("cannot write result file", cl.args[2], reason));
    return kOutputErrorStatus;
  }
  return exit_status;
}

}  // namespace rf2
