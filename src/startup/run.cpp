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
#include <vector>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "engine/engine.h"
#include "isa/opcodes.h"
#include "startup/options.h"
#include "startup/profile_report.h"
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
// reports them; other failures set `error`.
static bool compile_source_file(Machine& m, const char* path, std::string& error,
                                std::vector<std::string>& diagnostics) {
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
  std::string source;
  for (;;) {
    char chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = quoted_reason("cannot read source", path, errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    source.append(chunk, size_t(n));
  }
  ::close(fd);
  compiler::Output out = compiler::compile(path, source);
  if (!out.ok) {
    for (const auto& e : out.errors) diagnostics.push_back(compiler::format(path, e));
    return false;
  }
  if (!load_image(m, out.image.data(), out.image.size())) {
    error = "the image compiled from '" + std::string(path) + "' is longer than " +
            std::to_string(kMaxImage) + " bytes";
    return false;
  }
  return true;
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
// write or close, with the system's reason in `reason`.
static bool write_result_file(const Machine& m, const char* path, int64_t count, int& reason) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) {
    reason = errno;
    return false;
  }
  // A count past the end of the result area writes up to that end; an image
  // so long that no result area is left writes nothing.
  int64_t start = int64_t(m.image_length) + kLineAreaReserve;
  int64_t area = int64_t(kProgramBuffer) - start;
  if (count > area) count = area;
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

void message(const RunStreams& io, const std::string& text) {
  io.out->flush();  // what came before stays before, on a shared terminal
  if (!io.err) return;
  io.err->write("rf2: ", 5);
  io.err->write(text.data(), text.size());
  io.err->put('\n');
  io.err->flush();
}

void print_own_banner(Machine& m, OutStream& out) {
  if (!m.utf8_texts) {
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

// A signal that stops the run: the handler asks the step loop to stop at its
// next step boundary (or where a long search's open expression runs out) and
// cuts short a wait for input. A
// second signal of the same kind, with the first one not yet acted on, ends
// rf2 at once (SA_RESETHAND).
std::atomic<int64_t>* stop_register = nullptr;
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int sig) {
  stop_signal = sig;
  if (std::atomic<int64_t>* r = stop_register) r->store(-1, std::memory_order_relaxed);
  interrupt_reads();
}

void catch_stop_signals(Machine& m) {
  stop_register = &m.stop_at;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;  // no SA_RESTART: a read waiting on the console returns
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void release_stop_signals() {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  stop_register = nullptr;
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

}  // namespace

int run_command_line(int argc, const char* const* argv, const RunStreams& io,
                     const RunOptions& run_options) {
  // Output errors of standard output go unnoticed and the run goes on, also
  // when nobody reads the pipe it goes to: dying of SIGPIPE would lose the
  // bytes still waiting for the program's own files.
  std::signal(SIGPIPE, SIG_IGN);
  CommandLine cl{io, {}, nullptr, 0};
  std::string error;
  if (!parse_options(argc, argv, cl.options, error)) {
    message(io, error + " ('rf2 --help' lists the options)");
    return kUsageStatus;
  }
  const CliOptions& opt = cl.options;
  if (opt.help || opt.version) {
    std::string text = opt.help ? usage_text() : version_text();
    io.out->write(text.data(), text.size());
    io.out->flush();
    return 0;
  }
  cl.args = argv + opt.first_positional;
  cl.count = argc - opt.first_positional;

  Machine m;
  OutStream& out = *io.out;
  m.out = &out;
  m.console = io.console;
  m.utf8_texts = opt.utf8;
  if (run_options.step_cap) m.stop_at = run_options.step_cap;
  m.dispatch_cap = run_options.dispatch_cap;
  if (!set_up_list_memory(m, kInitialFree, run_options.element_bound)) {
    message(io, "cannot set up list memory");
    return kNoMemoryStatus;
  }
  if (cl.count < 1) {
    print_own_banner(m, out);
    message(io, "no image file named; 'rf2 --help' lists the options");
    return kUsageStatus;
  }
  if (is_source_name(cl.args[0])) {
    std::vector<std::string> diagnostics;
    if (!compile_source_file(m, cl.args[0], error, diagnostics)) {
      if (!diagnostics.empty()) {
        out.flush();
        for (const std::string& d : diagnostics) {
          io.err->write(d.data(), d.size());
          io.err->put('\n');
        }
        io.err->flush();
        return kCompileErrorStatus;
      }
      print_own_banner(m, out);
      message(io, error);
      return kUsageStatus;
    }
  } else if (!read_image_file(m, cl.args[0], error)) {
    print_own_banner(m, out);
    message(io, error);
    return kUsageStatus;
  }
  OutStream* trace_file = nullptr;
  std::unique_ptr<OutStream> trace_holder;
  if (!opt.trace_file.empty()) {
    int fd = ::open(opt.trace_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
      message(io, quoted_reason("cannot open trace file", opt.trace_file.c_str(), errno));
      return kUsageStatus;
    }
    trace_holder = std::make_unique<OutStream>(fd);
    trace_file = trace_holder.get();
    m.trace_out = trace_file;
  }
  // The profile's file is opened before the run, so that a name that cannot
  // be written is reported before a long run rather than after it.
  int profile_fd = -1;
  if (opt.profile && !opt.profile_file.empty()) {
    profile_fd = ::open(opt.profile_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (profile_fd < 0) {
      message(io, quoted_reason("cannot open profile file", opt.profile_file.c_str(), errno));
      return kUsageStatus;
    }
  }
  InStream input;  // at its end unless argument 2 names a readable file
  if (cl.count >= 2) {
    const char* name = cl.args[1];
    int fd = ::open(name, O_RDONLY);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = -1;
      errno = EISDIR;
    }
    if (fd >= 0)
      input.attach(fd, true);
    else
      message(io, "warning: " + quoted_reason("cannot open input file", name, errno) +
                      "; the program reads an empty input");
  }
  m.input = &input;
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
  if (opt.profile)
    run_profiled(m, profile);
  else
    run(m);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  input.close();
  std::string lost = release_files(m);
  out.flush();
  if (trace_file) trace_file->flush();
  if (m.fault != FaultKind::None) message(io, fault_text(m));
  for (size_t at = 0; at < lost.size();) {
    size_t end = lost.find('\n', at);
    if (end == std::string::npos) end = lost.size();
    message(io, lost.substr(at, end - at));
    at = end + 1;
  }
  int status = m.completion;
  if (stop_signal != 0) {
    message(io, "interrupted at step " + std::to_string(m.steps + 1));
    status = 128 + int(stop_signal);
  } else if (m.stopped) {
    message(io, "stopped at the step limit of " + std::to_string(opt.step_limit) + " steps");
    status = kStepLimitStatus;
  }
  release_stop_signals();
  if (opt.stats) print_stats(cl, m, seconds);
  if (opt.profile) write_profile(cl, profile, profile_fd);
  // Output lost when the run ended outranks every other status but a result
  // file that cannot be written; the result file is still written after a
  // normal end.
  int exit_status = lost.empty() ? status : kLostOutputStatus;
  if (status != NormalEnd || cl.count < 3) return exit_status;
  Ref first = m.next(VIEW_FIELD);
  int64_t count = 0;
  if (first != VIEW_FIELD && m.at(first).tag == TAG_NUMBER) count = int32_t(m.at(first).info);
  int reason = 0;
  if (!write_result_file(m, cl.args[2], count, reason)) {
    put_text(m, out, kOutputError);
    out.flush();
    message(io, quoted_reason("cannot write result file", cl.args[2], reason));
    return kOutputErrorStatus;
  }
  return exit_status;
}

}  // namespace rf2
