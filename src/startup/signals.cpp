#include "startup/signals.h"

#include <unistd.h>

#include <time.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace rf2 {

namespace {

struct StopSignal {
  int number;
  const char* name;
};
const StopSignal kStopSignals[] = {
    {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGXCPU, "SIGXCPU"},
    {SIGPIPE, "SIGPIPE"},
};
constexpr int kCount = int(sizeof kStopSignals / sizeof kStopSignals[0]);

std::atomic<int64_t>* stop_register = nullptr;
volatile std::sig_atomic_t first_signal = 0;
int64_t first_signal_ns = 0;  // when it came, on the monotonic clock

int64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The same signal again within this time is the same request: timeout(1)
// signals its child and then its whole process group, the child included.
constexpr int64_t kEchoNs = 200 * 1000000;
struct sigaction before[kCount];
bool caught[kCount];

extern "C" void on_stop_signal(int sig) {
  if (first_signal != 0) {
    // A reader gone makes every later write raise SIGPIPE again: only a
    // signal someone sent ends the run at once.
    if (sig == SIGPIPE) return;
    if (sig == first_signal && now_ns() - first_signal_ns < kEchoNs) return;
    static const char text[] = "rf2: a second signal ends the run at once\n";
    write_waiting_bytes_now();
    if (::write(2, text, sizeof text - 1) < 0) {
    }
    _exit(128 + sig);
  }
  first_signal = sig;
  first_signal_ns = now_ns();
  if (std::atomic<int64_t>* r = stop_register) r->store(-1, std::memory_order_relaxed);
  interrupt_io();
}

}  // namespace

void catch_stop_signals(Machine& m) {
  first_signal = 0;
  resume_io();
  stop_register = &m.stop_at;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  for (const StopSignal& s : kStopSignals) sigaddset(&sa.sa_mask, s.number);
  sa.sa_flags = 0;  // no SA_RESTART: a system call waiting on returns
  for (int i = 0; i < kCount; ++i) {
    int sig = kStopSignals[i].number;
    caught[i] = false;
    if (sigaction(sig, nullptr, &before[i]) != 0) continue;
    if (before[i].sa_handler == SIG_IGN && sig != SIGPIPE) continue;
    caught[i] = sigaction(sig, &sa, nullptr) == 0;
  }
  // A mask inherited from the parent would hold the signals back.
  sigprocmask(SIG_UNBLOCK, &sa.sa_mask, nullptr);
}

void release_stop_signals() {
  for (int i = 0; i < kCount; ++i) {
    if (!caught[i]) continue;
    caught[i] = false;
    if (kStopSignals[i].number == SIGPIPE)
      std::signal(SIGPIPE, SIG_IGN);
    else
      sigaction(kStopSignals[i].number, &before[i], nullptr);
  }
  stop_register = nullptr;
}

int stop_signal_seen() { return first_signal; }

const char* stop_signal_name(int sig) {
  for (const StopSignal& s : kStopSignals)
    if (s.number == sig) return s.name;
  return "a signal";
}

}  // namespace rf2
