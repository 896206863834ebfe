// The run sequence: banner checks, image loading, the input stream, the trace
// switch, the step loop, and the result file after a normal end.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "engine/engine.h"
#include "isa/opcodes.h"
#include "startup/startup.h"

namespace rf2 {

bool load_image(Machine& m, const uint8_t* data, size_t size) {
  if (size > size_t(kMaxImage)) return false;
  std::memcpy(m.buffer, data, size);
  m.image_length = int32_t(size);
  return image_start_ok(m.buffer[0]);
}

// Reads the image file byte by byte; false when it cannot be opened or is
// longer than the limit.
static bool read_image_file(Machine& m, const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t chunk[4096];
  size_t total = 0;
  bool fits = true;
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, f);
    if (n == 0) break;
    if (total + n > size_t(kMaxImage)) {
      fits = false;
      break;
    }
    std::memcpy(m.buffer + total, chunk, n);
    total += n;
  }
  std::fclose(f);
  m.image_length = int32_t(total);
  return fits;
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

// Writes the first `count` bytes of the result area; false on a failed write
// or close.
static bool write_result_file(const Machine& m, const char* path, int64_t count) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  // A count past the end of the result area writes up to that end; an image
  // so long that no result area is left writes nothing.
  int64_t start = int64_t(m.image_length) + kLineAreaReserve;
  int64_t area = int64_t(kProgramBuffer) - start;
  if (count > area) count = area;
  bool ok = true;
  for (int64_t i = 0; i < count && ok; ++i) ok = std::fputc(m.buffer[start + i], f) != EOF;
  if (std::fclose(f) != 0) ok = false;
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
  m.step_cap = options.step_cap;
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
  run(m);
  release_files(m);
  stream.flush();
  error = fault_text(m);
  return m.completion;
}

int run_command_line(int argc, const char* const* argv, const RunStreams& io,
                     const RunOptions& options) {
  // Output errors of standard output go unnoticed and the run goes on, also
  // when nobody reads the pipe it goes to: dying of SIGPIPE would lose the
  // bytes still waiting for the program's own files.
  std::signal(SIGPIPE, SIG_IGN);
  Machine m;
  OutStream& out = *io.out;
  m.out = &out;
  m.console = io.console;
  m.step_cap = options.step_cap;
  m.dispatch_cap = options.dispatch_cap;
  if (!set_up_list_memory(m, kInitialFree, options.element_bound)) {
    if (io.error) *io.error = "cannot set up list memory";
    return kNoMemoryStatus;
  }
  if (argc < 2 || !read_image_file(m, argv[1]) || !image_start_ok(m.buffer[0])) {
    print_banner(out);
    out.flush();
    return kUsageStatus;
  }
  InStream input;  // at its end unless argument 2 names a readable file
  if (argc >= 3) {
    int fd = ::open(argv[2], O_RDONLY);
    if (fd >= 0) input.attach(fd, true);
  }
  m.input = &input;
  if (argc >= 5) {
    m.trace_switch = 0;
    m.trace_start = trace_start_step(argv[4]);
  }
  run(m);
  input.close();
  release_files(m);
  if (io.error && m.fault != FaultKind::None) *io.error = fault_text(m);
  if (argc < 4 || m.completion != NormalEnd) {
    out.flush();
    return m.completion;
  }
  Ref first = m.next(VIEW_FIELD);
  int64_t count = 0;
  if (first != VIEW_FIELD && m.at(first).tag == TAG_NUMBER) count = int32_t(m.at(first).info);
  if (!write_result_file(m, argv[3], count)) {
    out.write(kOutputError, sizeof kOutputError - 1);
    out.flush();
    return kOutputErrorStatus;
  }
  out.flush();
  return m.completion;
}

}  // namespace rf2
