// Runs a program with given arguments, standard input bytes and working
// directory, and collects its standard output, standard error and status.
#pragma once

// RF2_UNDER_ASAN: the tests are built with AddressSanitizer, which reserves
// far more address space than a low ulimit -v allows and runs rf2 several
// times slower.
#if defined(__SANITIZE_ADDRESS__)
#define RF2_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RF2_UNDER_ASAN 1
#endif
#endif
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace rf2::testing {

struct ProcessResult {
  std::string out, err;
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;
  bool timed_out = false;
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_bytes, const std::string& cwd,
                          int timeout_seconds = 60);

// A signal to send to the running program once `ready()` holds (polled
// every 10 ms), and whether its standard input stays open, with nothing to
// read, until it ends.
struct SignalPlan {
  int signal = 0;
  std::function<bool()> ready;
  bool hold_stdin = false;
  double seconds_after_signal = -1;  // set: how long the program ran on after it
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_bytes, const std::string& cwd,
                          int timeout_seconds, SignalPlan& plan);

// A plan that sends `sig` once `delay` has passed since now.
SignalPlan signal_after(int sig, std::chrono::milliseconds delay);

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool write_file(const std::string& path, const std::string& bytes);
bool read_file(const std::string& path, std::string& bytes);

// Standard error without the lines of rf2's run-time report (the located
// error and note lines and the source excerpts under them), for the tests
// of what else rf2 says there.
std::string without_report(const std::string& err);

}  // namespace rf2::testing
