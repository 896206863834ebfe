// rf2's command line as a person meets it: --help and --version, the README
// beside them, and the signals that stop a run (through the real executable).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "asm/asm.h"
#include "support/process.h"

namespace rf2 {
namespace {

using testing::ProcessResult;
using testing::SignalPlan;
using testing::signal_after;
using testing::TempDir;

const char* const kLongOptions[] = {"--help",       "--version",      "--stats",
                                    "--profile",    "--step-limit",   "--memory-limit",
                                    "--trace-file", "--trace",        "--utf8",
                                    "--cp866",      "--map",          "--profile-helpers"};

TEST(CommandLine, HelpNamesEveryOptionAndExitStatus) {
  TempDir dir;
  ProcessResult p = testing::run_process(RF2_BINARY, {"--help"}, "", dir.path());
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.out.rfind("Usage: rf2 [OPTION]... IMAGE [INPUT [RESULT [STEP]]]\n", 0), 0u) << p.out;
  for (const char* o : kLongOptions) EXPECT_NE(p.out.find(o), std::string::npos) << o;
  // Every exit status of its own is there, with the step limit's.
  for (const char* s : {"3 step limit", "8 the result file", "64 unusable", "71 no memory",
                        "74 output lost", "128+N"})
    EXPECT_NE(p.out.find(s), std::string::npos) << s;
  // -h is the same.
  ProcessResult h = testing::run_process(RF2_BINARY, {"-h"}, "", dir.path());
  EXPECT_EQ(h.out, p.out);
}

TEST(CommandLine, VersionIsTheProjectVersion) {
  TempDir dir;
  for (const char* arg : {"--version", "-V"}) {
    ProcessResult p = testing::run_process(RF2_BINARY, {arg}, "", dir.path());
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out.substr(0, p.out.find('\n')), std::string("rf2 ") + RF2_VERSION) << arg;
  }
}

TEST(CommandLine, ReadmeDocumentsEveryOptionAndMessage) {
  std::string readme;
  ASSERT_TRUE(testing::read_file(std::string(RF2_SOURCE_DIR) + "/README.md", readme));
  for (const char* o : kLongOptions) EXPECT_NE(readme.find(o), std::string::npos) << o;
  for (const char* m : {"interrupted at step", "stopped at the step limit", "cannot open image",
                        "is not a program image", "cannot open input file",
                        "cannot write result file", "cannot open trace file",
                        "cannot write standard output", "memory exhausted",
                        "a second signal ends the run at once", "is the image file"})
    EXPECT_NE(readme.find(m), std::string::npos) << m;
}

TEST(CommandLine, ManPageDocumentsEveryOption) {
  std::string page;
  ASSERT_TRUE(testing::read_file(std::string(RF2_SOURCE_DIR) + "/docs/man/rf2.1.md", page));
  for (const char* o : kLongOptions) EXPECT_NE(page.find(o), std::string::npos) << o;
  // Every exit status, the .ref sources it runs, and rf2c beside it.
  for (const char* s : {"\n0, 1, 2\n", "\n3\n", "\n8\n", "\n64\n", "\n71\n", "\n74\n",
                        "\n128+N\n", ".ref", "**rf2c**(1)"})
    EXPECT_NE(page.find(s), std::string::npos) << s;
}

// Assembles `source` into image.img in `dir`.
void write_image(const TempDir& dir, const std::string& source) {
  AsmResult img = assemble(source, "test");
  ASSERT_TRUE(img.ok()) << img.errors[0];
  ASSERT_TRUE(testing::write_file(dir.file("image.img"),
                                  std::string(img.image.begin(), img.image.end())));
}

// The step number of "rf2: interrupted at step N", or -1.
long interrupted_step(const std::string& err) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex("^rf2: interrupted at step ([0-9]+)$",
                                            std::regex::multiline)))
    return -1;
  return std::stol(m[1]);
}

// GO = <OPEN 'w' 'out.txt'> <LOOP>;  LOOP = <WRITE (1 0) 'abc'> <LOOP>
// Steps: GO, OPEN, then LOOP and WRITE in turn: WRITE runs at every even
// step from 4 on, for ever.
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

TEST(Signals, InterruptKeepsEveryByteWrittenUpToTheStop) {
  TempDir dir;
  write_image(dir, kWriter);
  SignalPlan plan = signal_after(SIGINT, std::chrono::milliseconds(300));
  ProcessResult p =
      testing::run_process(RF2_BINARY, {"image.img"}, "", dir.path(), 20, plan);
  ASSERT_FALSE(p.timed_out);
  EXPECT_EQ(p.signal, 0) << "rf2 died of the signal instead of stopping";
  EXPECT_EQ(p.status, 128 + SIGINT);
  EXPECT_EQ(p.out, "");  // no final report: the run was not traced
  long n = interrupted_step(p.err);
  ASSERT_GT(n, 4) << p.err;
  EXPECT_EQ(testing::without_report(p.err), "rf2: interrupted at step " + std::to_string(n) + "\n");
  // The run stopped before step n, at a step boundary: n - 1 steps are done,
  // and with them every WRITE of an even step from 4 to n - 1.
  long done = n - 1;
  long writes = done / 2 - 1;
  std::string bytes;
  ASSERT_TRUE(testing::read_file(dir.file("out.txt"), bytes));
  std::string expected;
  for (long i = 0; i < writes; ++i) expected += "abc";
  EXPECT_EQ(bytes.size(), expected.size());
  EXPECT_TRUE(bytes == expected) << "out.txt is not " << writes << " times abc";
}

// GO = <SEARCH <AS 999>>: AS builds 19980 letters 'a' in 1999 steps, then
// SEARCH looks for e.1 e.2 e.3 'xyz' e.4 in them, one step that backtracks
// through some 10^12 positions and never ends on its own.
const char* const kSearcher = R"(
.func GO
  call SEARCH
  call AS
  Y 999
  dot
  dot
  end
.func AS
  L as_more
  A 0
  B
  end
as_more:
  E
  B
  y "aaaaaaaaaaaaaaaaaaaa"
  call AS
  call SUB1
  X 3
  dot
  dot
  end
.func SEARCH
  J
  K
  J
  K
  J
  K
  M "xyz"
  G
  end
.stub SUB1 sub1
)";

TEST(Signals, TerminateStopsALongSearchInsideItsStep) {
  TempDir dir;
  write_image(dir, kSearcher);
  SignalPlan plan = signal_after(SIGTERM, std::chrono::milliseconds(300));
  ProcessResult p =
      testing::run_process(RF2_BINARY, {"--stats", "image.img"}, "", dir.path(), 20, plan);
  ASSERT_FALSE(p.timed_out) << "the search went on after the signal";
  EXPECT_EQ(p.signal, 0);
  EXPECT_EQ(p.status, 128 + SIGTERM);
  EXPECT_LT(plan.seconds_after_signal, 1.0);
  // Step 2001 is the search; the 2000 before it are complete.
  EXPECT_EQ(interrupted_step(p.err), 2001) << p.err;
  EXPECT_NE(p.err.find("rf2: steps 2000, completion code 0\n"), std::string::npos) << p.err;
  EXPECT_EQ(p.out, "");
}

TEST(Signals, InterruptEndsAWaitForTheConsole) {
  // GO = <PRINT <CONSOLE>>: the console never sends a line.
  TempDir dir;
  write_image(dir, R"(
.func GO
  call PRINT
  call CONSOLE
  dot
  dot
  end
.stub PRINT print-line
.stub CONSOLE read-console
)");
  SignalPlan plan = signal_after(SIGINT, std::chrono::milliseconds(300));
  plan.hold_stdin = true;
  ProcessResult p = testing::run_process(RF2_BINARY, {"image.img"}, "", dir.path(), 20, plan);
  ASSERT_FALSE(p.timed_out) << "rf2 kept waiting for the console";
  EXPECT_EQ(p.signal, 0);
  EXPECT_EQ(p.status, 128 + SIGINT);
  EXPECT_EQ(testing::without_report(p.err), "rf2: interrupted at step 3\n");
  // The report names the step and the activation that was waiting.
  EXPECT_EQ(p.err.rfind("rf2: interrupted at step 3\nimage.img: note: interrupted before step 3, <",
                        0),
            0u)
      << p.err;
}

// A signal stops a run at the next step boundary whether its trace start
// lies ahead (the run then ends with the final report alone) or has passed
// (the trace runs up to the stop, and the report follows).
TEST(Signals, InterruptStopsARunBeforeAndAfterItsTraceStart) {
  // LOOP = <LOOP>: one step after another, for ever.
  const char* const source = R"(
.func GO
  call LOOP
  dot
  end
.func LOOP
  call LOOP
  dot
  end
)";
  for (const char* start : {"1000000000000", "1000"}) {
    TempDir dir;
    write_image(dir, source);
    SignalPlan plan = signal_after(SIGINT, std::chrono::milliseconds(300));
    ProcessResult p = testing::run_process(
        RF2_BINARY, {std::string("--trace=") + start, "--trace-file=trace.txt", "image.img"}, "",
        dir.path(), 20, plan);
    ASSERT_FALSE(p.timed_out) << start;
    EXPECT_EQ(p.signal, 0) << start;
    EXPECT_EQ(p.status, 128 + SIGINT) << start;
    long n = interrupted_step(p.err);
    ASSERT_GT(n, 1001) << start << ": " << p.err;
    // The trace of a traced run is long: its first and last bytes do.
    std::ifstream file(dir.file("trace.txt"), std::ios::binary | std::ios::ate);
    ASSERT_TRUE(file) << start;
    std::streamoff size = file.tellg(), keep = std::min<std::streamoff>(size, 4096);
    std::string head(size_t(keep), '\0'), tail(size_t(keep), '\0');
    file.seekg(0);
    file.read(head.data(), keep);
    file.seekg(size - keep);
    file.read(tail.data(), keep);
    std::string report = "\nS:" + std::to_string(n - 1) + " cc=0 M=";
    if (std::string(start) != "1000") {
      EXPECT_EQ(head.rfind(report, 0), 0u) << start << ": " << head.substr(0, 200);
    } else {
      // Step 1000 is the first traced one, and the last step traced is n - 1.
      EXPECT_EQ(head.rfind("\nS:1000\nI: K /LOOP/ .\n", 0), 0u) << head.substr(0, 200);
      std::string last = "\nS:" + std::to_string(n - 1) + "\nI: K /LOOP/ .\nO: K /LOOP/ .\n";
      EXPECT_NE(tail.find(last + report), std::string::npos) << tail.substr(tail.size() - 300);
    }
  }
}

}  // namespace
}  // namespace rf2
