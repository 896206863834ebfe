// rf2 as a process among others: closed standard descriptors, standard
// output that cannot be written or whose reader is gone, the signals that
// stop a run and a second one that ends it at once, system calls blocked
// when a stop comes, a compile under a low address space limit, and the
// terminal (a pseudo-terminal) that gets UTF-8 texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "asm/asm.h"
#include "support/process.h"

namespace rf2 {
namespace {

using testing::ProcessResult;
using testing::SignalPlan;
using testing::TempDir;

void write_image(const TempDir& dir, const std::string& source,
                 const std::string& name = "image.img") {
  AsmResult img = assemble(source, "test");
  ASSERT_TRUE(img.ok()) << img.errors[0];
  ASSERT_TRUE(
      testing::write_file(dir.file(name), std::string(img.image.begin(), img.image.end())));
}

std::string file_bytes(const std::string& path) {
  std::string bytes;
  testing::read_file(path, bytes);
  return bytes;
}

// A child rf2 started with `prepare` run between fork and exec (in the
// child, in `dir`), and its wait status.
struct Child {
  pid_t pid = -1;
  int wait_status = 0;
  int status() const { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }
  int killed_by() const { return WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0; }
};

Child start(const TempDir& dir, const std::vector<std::string>& args,
            const std::function<void()>& prepare) {
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);  // as a shell leaves it
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    prepare();
    std::vector<char*> argv{const_cast<char*>("rf2")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(RF2_BINARY, argv.data());
    _exit(127);
  }
  return c;
}

// Waits at most `seconds` for the child; kills it when it does not end.
bool finish(Child& c, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(c.pid, &c.wait_status, WNOHANG) == c.pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(c.pid, SIGKILL);
  waitpid(c.pid, &c.wait_status, 0);
  return false;
}

// What a descriptor gives until its end, or for at most 10 seconds.
std::string drain(int fd) {
  std::string s;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return s;
    s.append(buf, size_t(n));
  }
  return s;
}

// GO = <OPEN 'w' 'out.txt'> <LOOP>;  LOOP = <WRITE (1 0) 'abc'> <PRINT 'x'> <LOOP>:
// writes 'abc' into out.txt and a line "x" onto standard output, for ever.
const char* const kWriterPrinter = R"(
.func GO
  call OPEN
  y "wout.txt"
  dot
  call LOOP
  dot
  end
.func LOOP
  call WRITE
  U
  Y 1
  Y 0
  T
  y "abc"
  dot
  call PRINT
  y "x"
  dot
  call LOOP
  dot
  end
.stub OPEN open-file
.stub WRITE write-file
.stub PRINT print-line
)";

// A program's first file gets descriptor 1 when rf2 starts with standard
// output closed, and everything printed went into it. Now the closed
// descriptors are /dev/null: the file holds only what was written to it.
TEST(Process, ClosedStandardDescriptorsAreNoFileOfTheProgram) {
  TempDir dir;
  write_image(dir, kWriterPrinter);
  for (bool with_trace_file : {false, true}) {
    std::vector<std::string> args{"image.img"};
    if (with_trace_file) args = {"--trace=1", "--trace-file=trace.txt", "image.img"};
    Child c = start(dir, args, [] {
      close(0);
      close(1);
      close(2);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(c.pid, SIGTERM);
    ASSERT_TRUE(finish(c, 10));
    EXPECT_EQ(c.status(), 128 + SIGTERM);
    std::string out = file_bytes(dir.file("out.txt"));
    ASSERT_GT(out.size(), 0u);
    EXPECT_EQ(out.find_first_not_of("abc"), std::string::npos) << out.substr(0, 80);
    EXPECT_EQ(out.size() % 3, 0u);
    if (with_trace_file) {
      std::string trace = file_bytes(dir.file("trace.txt"));
      EXPECT_EQ(trace.rfind("\nS:1\nI: K /GO/ .\n", 0), 0u) << trace.substr(0, 80);
      EXPECT_EQ(trace.find("\nx\n"), std::string::npos) << "the program's print is in the trace";
    }
  }
}

// Standard output on a full disk: the run goes on to its end, the loss is
// reported and the status is 74, never 0.
TEST(Process, StandardOutputOnAFullDiskIsReported) {
  TempDir dir;
  write_image(dir, ".func GO\n  call PRINT\n  y \"hello\"\n  dot\n  end\n.stub PRINT print-line\n");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"image.img"}, std::vector<std::string>{"--help"}}) {
    int e[2];
    ASSERT_EQ(pipe(e), 0);
    Child c = start(dir, args, [&] {
      int full = open("/dev/full", O_WRONLY);
      if (full < 0 || dup2(full, 1) < 0 || dup2(e[1], 2) < 0) _exit(125);
      close(e[0]);
    });
    close(e[1]);
    std::string text = drain(e[0]);
    close(e[0]);
    ASSERT_TRUE(finish(c, 10));
    EXPECT_EQ(c.status(), 74) << args[0];
    EXPECT_EQ(text, "rf2: cannot write standard output: No space left on device\n") << args[0];
  }
}

// rf2 prog | head -3: the reader goes away, and the run, which prints for
// ever, ends silently with status 128 + SIGPIPE, its file written out.
TEST(Process, AReaderGoneStopsTheRun) {
  TempDir dir;
  write_image(dir, kWriterPrinter);
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  Child c = start(dir, {"image.img"}, [&] {
    if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(125);
    close(out[0]);
    close(err[0]);
  });
  close(out[1]);
  close(err[1]);
  char three[6];
  ASSERT_EQ(read(out[0], three, sizeof three), ssize_t(sizeof three));  // "x\nx\nx\n"
  close(out[0]);
  std::string text = drain(err[0]);
  close(err[0]);
  ASSERT_TRUE(finish(c, 10)) << "rf2 went on printing into a closed pipe";
  EXPECT_EQ(c.killed_by(), 0);
  EXPECT_EQ(c.status(), 128 + SIGPIPE);
  EXPECT_EQ(text, "");
  std::string bytes = file_bytes(dir.file("out.txt"));
  EXPECT_GT(bytes.size(), 0u);
  EXPECT_EQ(bytes.size() % 3, 0u);
}

// GO = <OPEN 'w' 'out.txt'> <LOOP>;  LOOP = <WRITE (1 0) 'abc'> <LOOP>.
const char* const kWriter = R"(
.func GO
  call OPEN
  y "wout.txt"
  dot
  call LOOP
  dot
  end
.func LOOP
  call WRITE
  U
  Y 1
  Y 0
  T
  y "abc"
  dot
  call LOOP
  dot
  end
.stub OPEN open-file
.stub WRITE write-file
)";

// Each stop signal ends the run as SIGTERM does: a message naming it, its
// status, and every byte the program wrote in its file (those still
// buffered included: the count of 'abc' follows from the steps done).
TEST(Process, EveryStopSignalKeepsTheFilesBytes) {
  struct {
    int sig;
    const char* name;
  } const signals[] = {{SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"},
                       {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGXCPU, "SIGXCPU"}};
  for (const auto& s : signals) {
    TempDir dir;
    write_image(dir, kWriter);
    auto start_time = std::chrono::steady_clock::now();
    SignalPlan plan;
    plan.signal = s.sig;
    plan.ready = [=] {
      return std::chrono::steady_clock::now() - start_time >= std::chrono::milliseconds(200);
    };
    ProcessResult p = testing::run_process(RF2_BINARY, {"image.img"}, "", dir.path(), 20, plan);
    ASSERT_FALSE(p.timed_out) << s.name;
    EXPECT_EQ(p.signal, 0) << s.name << ": rf2 died of the signal";
    EXPECT_EQ(p.status, 128 + s.sig) << s.name;
    long n = -1;
    ASSERT_EQ(std::sscanf(p.err.c_str(), "rf2: interrupted at step %ld by ", &n), 1) << p.err;
    EXPECT_EQ(testing::without_report(p.err),
              "rf2: interrupted at step " + std::to_string(n) + " by " + s.name + "\n");
    // Steps done: n - 1; WRITE runs at every even step from 4 on.
    long writes = (n - 1) / 2 - 1;
    EXPECT_EQ(file_bytes(dir.file("out.txt")).size(), size_t(3 * writes)) << s.name;
  }
}

// A signal ignored when rf2 starts (nohup) stays ignored.
TEST(Process, AnIgnoredHangupStaysIgnored) {
  TempDir dir;
  write_image(dir, kWriter);
  Child c = start(dir, {"image.img"}, [] { std::signal(SIGHUP, SIG_IGN); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(c.pid, SIGHUP);
  EXPECT_FALSE(finish(c, 0.5)) << "rf2 stopped at an ignored SIGHUP";
}

// GO = <PRINT 'before'> <WRITE-IT <OPEN 'w' 'out.txt'>> <OPEN 'r' 'fifo'>,
// WRITE-IT e.H = <WRITE (e.H) 'kept'>: the open of a FIFO that nobody opens
// for writing blocks.
const char* const kFifoOpener = R"(
.func GO
  call PRINT
  y "before"
  dot
  call WRITEIT
  call OPEN
  y "wout.txt"
  dot
  dot
  call OPEN
  y "rfifo"
  dot
  end
.func WRITEIT
  E
  E
  B
  call WRITE
  U
  X 3
  X 4
  T
  y "kept"
  dot
  end
.stub OPEN open-file
.stub WRITE write-file
.stub PRINT print-line
)";

// A built-in blocked in a system call sees the first signal: the open ends
// and the run stops at once, with what was printed and written kept.
TEST(Process, ABlockedOpenSeesTheStop) {
  TempDir dir;
  write_image(dir, kFifoOpener);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  SignalPlan plan = {};
  auto t0 = std::chrono::steady_clock::now();
  plan.signal = SIGTERM;
  plan.ready = [=] {
    return std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(300);
  };
  ProcessResult p = testing::run_process(RF2_BINARY, {"image.img"}, "", dir.path(), 20, plan);
  ASSERT_FALSE(p.timed_out) << "the open of the FIFO went on waiting after the signal";
  EXPECT_LT(plan.seconds_after_signal, 1.0);
  EXPECT_EQ(p.status, 128 + SIGTERM);
  EXPECT_EQ(p.out, "before\n");
  EXPECT_EQ(p.err, "rf2: interrupted at step 6\n");
  EXPECT_EQ(file_bytes(dir.file("out.txt")), "kept");
}

// Printing into a full pipe that nobody reads: the first signal ends the
// wait (a bounded attempt, then the bytes are given up) and the run stops
// with its file written; a second signal, sent while the first one's stop
// still waits on the pipe, ends it at once, and the file's buffered bytes
// are still written.
TEST(Process, APrintIntoAFullPipeSeesTheStop) {
  for (bool second : {false, true}) {
    TempDir dir;
    write_image(dir, kWriterPrinter);
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    Child c = start(dir, {"image.img"}, [&] {
      if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(125);
      close(out[0]);
      close(err[0]);
    });
    close(out[1]);
    close(err[1]);
    // Once the pipe holds all it can, rf2 is soon blocked writing into it.
    int capacity = 65536;
#ifdef F_GETPIPE_SZ
    capacity = fcntl(out[0], F_GETPIPE_SZ);
#endif
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int held = 0; held < capacity && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (ioctl(out[0], FIONREAD, &held) != 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(c.pid, SIGTERM);
    if (second) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      kill(c.pid, SIGINT);
    }
    auto t0 = std::chrono::steady_clock::now();
    std::string text = drain(err[0]);
    bool ended = finish(c, 10);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(out[0]);
    close(err[0]);
    ASSERT_TRUE(ended) << "rf2 kept waiting on the full pipe";
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(c.killed_by(), 0);
    std::string bytes = file_bytes(dir.file("out.txt"));
    EXPECT_GT(bytes.size(), 0u) << "second: " << second;
    EXPECT_EQ(bytes.find_first_not_of("abc"), std::string::npos);
    EXPECT_EQ(bytes.size() % 3, 0u);
    if (second) {
      EXPECT_EQ(c.status(), 128 + SIGINT);
      EXPECT_EQ(text, "rf2: a second signal ends the run at once\n");
    } else {
      // The printed bytes that the pipe did not take are lost, and said so.
      EXPECT_EQ(c.status(), 74);
      EXPECT_NE(text.find("rf2: cannot write standard output: it took no bytes for 500 ms "
                          "after the stop request\n"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("rf2: interrupted at step "), std::string::npos) << text;
    }
  }
}

// A source that needs some 80 MB to compile (and then fails to: it is too
// long an image) compiles under ulimit -v 120000 now that list memory is
// reserved after it: the compile error, status 1, where the compile ran
// out of memory before (an abort, status 134). With less memory still, the
// compile's own allocation failure is a message and status 71.
TEST(Process, ACompileUnderALowAddressLimit) {
#ifdef RF2_UNDER_ASAN
  GTEST_SKIP() << "sanitizer builds cannot run under a low ulimit -v";
#endif
  TempDir dir;
  std::string source = "GO       = <print-line 'ok'>\n";
  for (int i = 0; i < 20000; ++i) {
    std::string n = std::to_string(i);
    source.append("F").append(n).append("       e.X = <F").append(n);
    source.append(" e.X 'abcdefghij'>\n");
  }
  ASSERT_TRUE(testing::write_file(dir.file("big.ref"), source));
  auto run_with = [&](rlim_t kib, std::string& err) {
    int e[2];
    EXPECT_EQ(pipe(e), 0);
    Child c = start(dir, {"big.ref"}, [&] {
      rlimit r{kib * 1024, kib * 1024};
      if (setrlimit(RLIMIT_AS, &r) != 0 || dup2(e[1], 2) < 0) _exit(125);
      close(e[0]);
    });
    close(e[1]);
    err = drain(e[0]);
    close(e[0]);
    finish(c, 60);
    return c;
  };
  std::string err;
  Child c = run_with(120000, err);
  EXPECT_EQ(c.killed_by(), 0) << "the compile ran out of memory";
  EXPECT_EQ(c.status(), 1) << err;
  EXPECT_NE(err.find("error: the image passes its limit"), std::string::npos) << err;
  c = run_with(40000, err);
  EXPECT_EQ(c.killed_by(), 0);
  EXPECT_EQ(c.status(), 71);
  EXPECT_EQ(err, "rf2: not enough memory to compile 'big.ref'\n");
}

// A RESULT that is the file standard input comes from (INPUT '-') is
// refused before the run, and the file stays as it was.
TEST(Process, AResultThatIsStandardInputIsRefused) {
  TempDir dir;
  write_image(dir, ".func GO\n  Y 0\n  end\n");
  ASSERT_TRUE(testing::write_file(dir.file("text.txt"), "kept\n"));
  int e[2];
  ASSERT_EQ(pipe(e), 0);
  Child c = start(dir, {"image.img", "-", "text.txt"}, [&] {
    int in = open("text.txt", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(e[1], 2) < 0) _exit(125);
    close(e[0]);
  });
  close(e[1]);
  std::string text = drain(e[0]);
  close(e[0]);
  ASSERT_TRUE(finish(c, 10));
  EXPECT_EQ(c.status(), 64);
  EXPECT_EQ(text, "rf2: result file 'text.txt' is the input file: the run would write over it\n");
  EXPECT_EQ(file_bytes(dir.file("text.txt")), "kept\n");
}

// rf2 on a pseudo-terminal: standard output and standard error are the
// terminal. Returns all it wrote (the terminal turns "\n" into "\r\n").
std::string on_terminal(const TempDir& dir, const std::vector<std::string>& args,
                        const std::vector<std::pair<const char*, const char*>>& env,
                        int stop_after_ms = -1) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
  std::string slave = ptsname(master);
  Child c = start(dir, args, [&] {
    setsid();
    int s = open(slave.c_str(), O_RDWR);
    if (s < 0 || dup2(s, 1) < 0 || dup2(s, 2) < 0) _exit(125);
    close(master);
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) unsetenv(name);
    for (auto& [name, value] : env) setenv(name, value, 1);
  });
  std::string text;
  auto t0 = std::chrono::steady_clock::now();
  bool signalled = false;
  for (;;) {
    if (stop_after_ms >= 0 && !signalled &&
        std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(stop_after_ms)) {
      kill(c.pid, SIGINT);
      signalled = true;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO: the child is gone and the terminal closed
      text.append(buf, size_t(n));
    } else if (waitpid(c.pid, &c.wait_status, WNOHANG) == c.pid) {
      c.pid = -1;
      break;
    }
    if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(10)) break;
  }
  if (c.pid > 0) finish(c, 5);
  close(master);
  return text;
}

TEST(Process, RussianTextsOnATerminalFollowTheLocale) {
  TempDir dir;
  const std::string utf8 = "Программа интерпретатора рефала/2";
  const std::string cp866 =
      "\x8F\xE0\xAE\xA3\xE0\xA0\xAC\xAC\xA0 \xA8\xAD\xE2\xA5\xE0\xAF\xE0\xA5\xE2"
      "\xA0\xE2\xAE\xE0\xA0 \xE0\xA5\xE4\xA0\xAB\xA0/2";
  struct {
    std::vector<std::string> args;
    std::vector<std::pair<const char*, const char*>> env;
    bool in_utf8;
  } const table[] = {
      {{}, {{"LANG", "C.UTF-8"}}, true},
      {{}, {{"LC_CTYPE", "en_US.utf8"}, {"LANG", "C"}}, true},
      {{}, {{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, false},  // LC_ALL decides
      {{}, {}, false},
      {{"--cp866"}, {{"LANG", "C.UTF-8"}}, false},
      {{"--utf8"}, {{"LANG", "C"}}, true},
  };
  for (const auto& row : table) {
    std::string text = on_terminal(dir, row.args, row.env);
    EXPECT_NE(text.find(row.in_utf8 ? utf8 : cp866), std::string::npos)
        << (row.args.empty() ? "" : row.args[0]) << " " << text.substr(0, 60);
  }
  // The final report's ПЗ: and КОП: too.
  write_image(dir, ".func GO\n  Y 5\n  end\n");
  std::string text = on_terminal(dir, {"image.img", "/dev/null", "/dev/null", "1"},
                                 {{"LANG", "C.UTF-8"}});
  EXPECT_NE(text.find("ПЗ: /5/\r\nКОП:\r\n"), std::string::npos) << text;
}

// A partial line of the program on the terminal: the interrupt message
// begins on a line of its own.
TEST(Process, TheInterruptMessageBeginsALineOnTheTerminal) {
  TempDir dir;
  // GO = <PRINT 'abc'> <LOOP>: a partial line, then steps for ever.
  write_image(dir,
              ".func GO\n  call PRINT\n  y \"abc\"\n  dot\n  call LOOP\n  dot\n  end\n"
              ".func LOOP\n  call LOOP\n  dot\n  end\n.stub PRINT print\n");
  std::string text = on_terminal(dir, {"image.img"}, {}, 300);
  EXPECT_EQ(text.rfind("abc\r\nrf2: interrupted at step ", 0), 0u) << text;
}

}  // namespace
}  // namespace rf2
