/*
 * Starts a program with pipes on its three standard streams, feeds and drains them in one poll
 * loop, then reaps it into a ProcessResult. The shorter run_process hands an empty plan to the
 * longer one, whose SignalPlan decides whether a signal is sent and whether standard input is held
 * open, and takes back how long the program ran on. The other functions give tests a temporary
 * directory, whole-file reads and writes, and a filter for standard error.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <iterator>

namespace rf2::testing {

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_bytes, const std::string& cwd,
                          int timeout_seconds) {
  SignalPlan none;
  return run_process(program, args, stdin_bytes, cwd, timeout_seconds, none);
}

static double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_bytes, const std::string& cwd,
                          int timeout_seconds, SignalPlan& plan) {
  ProcessResult r;
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its own copy of in[1]: while it held a write end of its standard input,
    // a read there would never meet end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // This comes after chdir, so a relative program path is looked up from cwd.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // With the parent's copies of the write ends closed, the end of the child's output shows as end
  // of file, which is what ends the loop below.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child that ends without reading its input then makes write fail with EPIPE instead of
  // killing the test process.
  signal(SIGPIPE, SIG_IGN);
  // A blocking write of a long input could wait on a child that itself waits for its full output
  // pipe to be drained.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  int held_stdin = -1;  // open, never written: a read of the program waits
  if (stdin_bytes.empty()) {
    if (plan.hold_stdin)
      held_stdin = in[1];
    else
      close(in[1]);
    in[1] = -1;
  }
  bool signal_pending = plan.signal != 0;
  double signalled_at = 0;
  time_t deadline = time(nullptr) + timeout_seconds;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    int nf = 0;
    if (out_open) fds[nf++] = {out[0], POLLIN, 0};
    if (err_open) fds[nf++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[nf++] = {in[1], POLLOUT, 0};
    if (signal_pending && plan.ready && plan.ready()) {
      kill(pid, plan.signal);
      signalled_at = now_seconds();
      signal_pending = false;
    }
    // The timeout bounds how late ready() and the deadline are looked at when the child is silent:
    // 10 ms while a signal is due, 200 ms otherwise.
    int rc = poll(fds, nfds_t(nf), signal_pending ? 10 : 200);
    if (time(nullptr) > deadline) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    if (rc <= 0) continue;
    for (int i = 0; i < nf; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in[1]) {
        ssize_t w = write(in[1], stdin_bytes.data() + written, stdin_bytes.size() - written);
        if (w > 0) written += size_t(w);
        // A partial write leaves the rest for a later round; an error ends the input.
        if (w < 0 || written == stdin_bytes.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      std::string& dst = fds[i].fd == out[0] ? r.out : r.err;
      if (n > 0) {
        dst.append(buf, size_t(n));
      } else {
        (fds[i].fd == out[0] ? out_open : err_open) = false;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  if (held_stdin >= 0) close(held_stdin);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (signalled_at > 0) plan.seconds_after_signal = now_seconds() - signalled_at;
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "rf2test.XXXXXX").string();
  char* p = mkdtemp(tmpl.data());
  path_ = p ? p : "";
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  // The flush brings a failed write of buffered bytes into the result.
  return bool(f.flush());
}

bool read_file(const std::string& path, std::string& bytes) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  bytes.assign(std::istreambuf_iterator<char>(f), {});
  return true;
}

// Standard error without the lines of the run-time report: the located
// error and note lines and the source excerpts under them.
std::string without_report(const std::string& err) {
  static const std::regex report(R"(^\S+: (error|note): .*|^ *[0-9]+ \| .*|^ {6}\| .*)");
  std::string kept;
  for (size_t at = 0; at < err.size();) {
    size_t nl = err.find('\n', at);
    size_t end = nl == std::string::npos ? err.size() : nl + 1;
    std::string line = err.substr(at, end - at);
    std::string bare = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
    if (!std::regex_match(bare, report)) kept += line;
    at = end;
  }
  return kept;
}

SignalPlan signal_after(int sig, std::chrono::milliseconds delay) {
  auto start = std::chrono::steady_clock::now();
  SignalPlan plan;
  plan.signal = sig;
  // Start and delay are captured by value, as the plan outlives this call. The delay counts from
  // here, not from the start of the program.
  plan.ready = [=] { return std::chrono::steady_clock::now() - start >= delay; };
  return plan;
}

}  // namespace rf2::testing
