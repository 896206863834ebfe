// Images that no compiler makes, run in memory: every element table index
// outside the table, every instruction that appends a record to a full
// element table or pushes onto a full backtrack stack, every built-in number;
// the ends of a run that must still lose nothing a program wrote; a long run
// that grows list memory to a million elements; and walks that a tangled
// list must not keep going.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "builtins/builtins.h"
#include "engine/engine.h"
#include "startup/startup.h"
#include "support/process.h"

namespace rf2 {
namespace {

struct Outcome {
  int code = -1;
  std::string out, error;
};

Outcome run_source(const std::string& source, const RunOptions& options = {}) {
  Outcome o;
  AsmResult img = assemble(source, "test");
  if (!img.ok()) {
    ADD_FAILURE() << img.errors[0] << "\n" << source;
    return o;
  }
  o.code = run_in_memory(img.image.data(), img.image.size(), nullptr, "", o.out, o.error, options);
  return o;
}

// The code offset at which `source` would go on: the length of its image.
int32_t end_offset(const std::string& source) {
  AsmResult img = assemble(source, "test");
  EXPECT_TRUE(img.ok()) << img.errors[0];
  return int32_t(img.image.size());
}

std::string fault_at(const std::string& message, int32_t offset) {
  return "bad image: " + message + " at offset " + std::to_string(offset);
}

// A fresh machine with in-memory streams, for runs that set registers
// before the step loop starts.
struct MemoryRun {
  MemoryRun() : m(std::make_unique<Machine>()), stream(&out) {
    m->out = &stream;
    m->console = &console;
    m->input = &input;
  }
  std::unique_ptr<Machine> m;
  std::string out;
  OutStream stream;
  InStream console, input;
};

std::string repeat(const std::string& line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line;
  return s;
}

TEST(Robustness, EveryIndexOutsideTheTableIsAFault) {
  // GO's instruction at offset 4 names an entry outside the 100 of the
  // table; an operand k that names a pair also reads entry k - 1. D's second
  // index names entry 99, which holds null in the first step, so D reads
  // entry 100 for the element before the empty expression.
  struct Row {
    const char* instruction;
    int index;
  } rows[] = {
      {"D 100 2", 100}, {"D 0 100", 100}, {"D 0 255", 255},   {"D 0 99", 100},
      {"F 100", 100},   {"f 255", 255},   {"H 0", -1},        {"H 100", 100},
      {"h 0", -1},      {"h 100", 100},   {"X 100", 100},     {"W 0", -1},
      {"W 100", 100},   {"V 0", -1},      {"V 100", 100},     {"set-begin 1 t 100", 100},
      {"set-begin 1 u 0", -1}, {"set-begin 2 z 0", -1}, {"set-begin 2 z 100", 100},
  };
  for (const Row& row : rows) {
    Outcome o = run_source(std::string(".func GO\n  ") + row.instruction + "\n  Z\n");
    EXPECT_EQ(o.code, 1) << row.instruction;
    std::string message = "element table index " + std::to_string(row.index) + " outside the table";
    EXPECT_EQ(o.error, fault_at(message, 4)) << row.instruction;
  }
}

TEST(Robustness, EveryReadOfAnEntryAtOrAboveTheTopIsAFault) {
  // In GO's first step the table top is 3: entry 3 and every entry above it
  // hold nothing recorded in this step. A pair operand k reads entries k - 1
  // and k; the fault names the lowest of them at or above the top.
  for (const char* instruction :
       {"D 3 2", "D 0 3", "F 3", "f 3", "H 4", "h 4", "X 3", "W 4", "V 4", "set-begin 1 t 3",
        "set-begin 1 u 4", "set-begin 2 z 4"}) {
    Outcome o = run_source(std::string(".func GO\n  ") + instruction + "\n  Z\n");
    EXPECT_EQ(o.code, 1) << instruction;
    EXPECT_EQ(o.error, fault_at("element table entry 3 read at or above the table top", 4))
        << instruction;
  }
}

// BAD's argument is built by GO; BAD runs `before` (which records
// `recorded` entries), then marks transplant positions until the record of
// `instruction` (`size` entries) would just fit (`spare` 0) or take the
// table top past the 100th entry (`spare` -1), then runs it and ends.
std::string fill_table_source(const char* argument, const char* before, int recorded,
                              const char* instruction, int size, int spare, int32_t* offset) {
  int marks = 100 - 3 - recorded - size - spare;
  std::string head = std::string(".func GO\n  call BAD\n  ") + argument +
                     "\n  dot\n  end\n.func BAD\n  " + before + "\n" + repeat("  v\n", marks);
  *offset = end_offset(head);
  return head + "  " + instruction + "\n  Z\n";
}

TEST(Robustness, EveryRecordIsRefusedOnceTheTableIsFull) {
  // Each instruction succeeds on its argument: with one entry fewer taken
  // by saved positions it fits exactly and the step completes; with one
  // more its record would pass entry 99.
  struct Row {
    const char* instruction;
    int size;
    const char* argument;
    const char* before;
    int recorded;
  } rows[] = {
      {"A 'x'", 1, "y \"x\"", "", 0},    {"a 'x'", 1, "y \"x\"", "", 0},
      {"M \"x\"", 2, "y \"x\"", "", 0},   {"m \"x\"", 2, "y \"x\"", "", 0},
      {"C", 2, "U\n  T", "", 0},          {"c", 2, "U\n  T", "", 0},
      {"bracketed-left", 4, "U\n  T", "", 0},
      {"E", 1, "y \"x\"", "", 0},         {"e", 1, "y \"x\"", "", 0},
      {"I", 2, "y \"x\"", "", 0},         {"i", 2, "y \"x\"", "", 0},
      {"F 3", 1, "y \"xx\"", "E", 1},     {"f 3", 1, "y \"xx\"", "E", 1},
      {"G", 2, "y \"x\"", "", 0},         {"g", 2, "y \"x\"", "", 0},
      {"H 4", 2, "y \"xx\"", "I", 2},     {"h 4", 2, "y \"xx\"", "I", 2},
      {"J\n  K", 2, "y \"x\"", "", 0},   {"j\n  K", 2, "y \"x\"", "", 0},
      {"v", 1, "y \"x\"", "", 0},
  };
  for (const Row& row : rows) {
    int32_t offset;
    Outcome fits = run_source(
        fill_table_source(row.argument, row.before, row.recorded, row.instruction, row.size, 0,
                          &offset));
    EXPECT_EQ(fits.code, 0) << row.instruction << ": " << fits.error;
    Outcome full = run_source(
        fill_table_source(row.argument, row.before, row.recorded, row.instruction, row.size, -1,
                          &offset));
    EXPECT_EQ(full.code, 1) << row.instruction;
    EXPECT_EQ(full.error, fault_at("element table full", offset)) << row.instruction;
  }
}

TEST(Robustness, EveryPushIsRefusedOnceTheBacktrackStackIsFull) {
  // The sentinel entry and 30 alternatives leave room for one more push: the
  // instruction fits; after 31 alternatives it does not. BAD's argument is
  // 'x', so j has a first term to take. An open expression is always
  // followed by its lengthening, which the step loop steps over.
  for (const char* instruction : {"L 2", "J\n  K", "j\n  K"}) {
    for (int alternatives : {30, 31}) {
      std::string head = ".func GO\n  call BAD\n  y \"x\"\n  dot\n  end\n.func BAD\n" +
                         repeat("  L 2\n", alternatives);
      int32_t offset = end_offset(head);
      Outcome o = run_source(head + "  " + instruction + "\n  Z\n");
      if (alternatives == 30) {
        EXPECT_EQ(o.code, 0) << instruction << ": " << o.error;
      } else {
        EXPECT_EQ(o.code, 1) << instruction;
        EXPECT_EQ(o.error, fault_at("backtrack stack full", offset)) << instruction;
      }
    }
  }
}

TEST(Robustness, EveryBuiltinNumberWithoutARoutineIsAFault) {
  // The 35 numbers that have a routine; each of the other 221 ends the run
  // with completion code 1 and names the number.
  const int routines[] = {1,  2,  3,  5,  6,  7,  8,  10, 11, 12, 20, 21, 22, 25, 26, 30, 31, 32,
                          33, 34, 36, 37, 40, 41, 42, 50, 51, 52, 53, 55, 58, 59, 71, 72, 76};
  static_assert(sizeof routines / sizeof routines[0] == 35);
  bool has_routine[256] = {};
  for (int n : routines) has_routine[n] = true;
  for (int n = 0; n < 256; ++n) {
    // GO is a built-in stub: its call built-in stands at offset 4 and its
    // argument is empty.
    const uint8_t image[] = {'0', 2, 'G', 'O', 0x00, uint8_t(n)};
    std::string out, error;
    int code = run_in_memory(image, sizeof image, nullptr, "", out, error);
    std::string no_routine =
        fault_at("no built-in routine for number " + std::to_string(n), 4);
    if (has_routine[n]) {
      EXPECT_NE(error, no_routine) << "built-in " << n;
    } else {
      EXPECT_EQ(code, 1) << "built-in " << n;
      EXPECT_EQ(error, no_routine);
    }
  }
}

TEST(Robustness, NoRoomForTheInitialViewFieldPrintsNoActivationLine) {
  // Two free elements cannot hold K, the entry label and the dot: the run
  // ends with completion code 2 before any step, and since no activation
  // was ever set up the report has no activation line after it.
  MemoryRun r;
  ASSERT_TRUE(set_up_list_memory(*r.m, 2));
  const uint8_t image[] = {'0', 2, 'G', 'O', 'Z'};
  ASSERT_TRUE(load_image(*r.m, image, sizeof image));
  run(*r.m);
  r.stream.flush();
  EXPECT_EQ(r.m->completion, 2);
  EXPECT_EQ(r.m->steps, 0);
  EXPECT_EQ(r.out, "\nS:0 cc=2 M=6\n\x8F\x87:\n\x8A\x8E\x8F:\n");
}

TEST(Robustness, FilesLeftOpenAreWrittenWhenMemoryRunsOut) {
  // LO prints, writes 'data' to a file it never closes, then GROW builds
  // 3315 characters in one step, more than list memory bounded at 3072
  // elements can give: completion code 2. The file still gets its bytes.
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string path = dir.file("grow.txt");
  ASSERT_LT(path.size(), 250u);
  std::string source = ".func GO\n  call LO\n  call OPEN\n  y \"w" + path +
                       "\"\n  dot\n  dot\n  end\n"
                       ".func LO\n  E\n  E\n  B\n  call PRINT\n  y \"printed\"\n  dot\n"
                       "  call WRITE\n  U\n  X 3\n  X 4\n  T\n  y \"data\"\n  dot\n"
                       "  call GROW\n  dot\n  end\n"
                       ".func GROW\n" +
                       repeat("  .bytes 0x79 255\n  .fill 255 'g'\n", 13) +
                       "  end\n"
                       ".stub OPEN open-file\n.stub WRITE write-file\n.stub PRINT print\n";
  RunOptions options;
  options.element_bound = 3072;
  Outcome o = run_source(source, options);
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out.rfind("printed\nS:5 cc=2 M=3072\n", 0), 0u) << o.out.substr(0, 80);
  std::string bytes;
  EXPECT_TRUE(testing::read_file(path, bytes));
  EXPECT_EQ(bytes, "data");
}

TEST(Robustness, CopyThatRunsOutOfMemoryLeavesWhatItCopied) {
  // GO builds <C ( 'ab' ) ...1500 letters...> and C copies its argument
  // twice: list memory, bounded at 2048 elements, holds about 540 free ones
  // then. Copy expression takes every one of them and ends the run with
  // completion code 2; the copies made so far stand in the free list
  // between its head and the cursor, in the order of the argument.
  std::string letters, gos;
  for (int i = 0; i < 6; ++i) {
    std::string line;
    for (int j = 0; j < 250; ++j) line += char('a' + (j * 7 + i * 3) % 26);
    gos += "  y \"" + line + "\"\n";
    letters += line;
  }
  std::string source = ".func GO\n  call C\n  U\n  y \"ab\"\n  T\n" + gos +
                       "  dot\n  end\n.func C\n  G\n  W 4\n  W 4\n  end\n";
  AsmResult img = assemble(source, "test");
  ASSERT_TRUE(img.ok()) << img.errors[0];
  MemoryRun r;
  ASSERT_TRUE(set_up_list_memory(*r.m, kInitialFree, 2048));
  ASSERT_TRUE(load_image(*r.m, img.image.data(), img.image.size()));
  run(*r.m);
  r.stream.flush();
  EXPECT_EQ(r.m->completion, 2);
  EXPECT_EQ(r.out.rfind("\nS:1 cc=2 M=2048\n", 0), 0u) << r.out.substr(0, 40);
  const Machine& m = *r.m;
  EXPECT_EQ(m.next(m.cursor), FREE_LIST) << "a free element was left";
  std::vector<uint8_t> tags;
  std::string chars;
  size_t copied = 0;
  for (Ref e = m.next(FREE_LIST); copied < 4000; e = m.next(e)) {
    ++copied;
    tags.push_back(m.at(e).tag);
    if (m.at(e).tag == TAG_CHAR) chars += char(m.at(e).info);
    if (e == m.cursor) break;
  }
  ASSERT_GT(copied, 400u);
  ASSERT_LT(copied, 1504u);
  EXPECT_EQ(tags[0], TAG_LPAR);
  EXPECT_EQ(tags[3], TAG_RPAR);
  EXPECT_EQ(chars, "ab" + letters.substr(0, copied - 4));
  // The right bracket's copy closed the left one's: none waits.
  EXPECT_EQ(m.open_brackets, NIL);
}

TEST(Robustness, ClosedStandardOutputLosesNoFileByte) {
  // LO writes 'data' to a file it never closes, then P prints 200 lines of
  // 255 bytes, more than standard output holds back, into a pipe that nobody
  // reads. The reader gone stops the run as SIGPIPE's own stop, silently,
  // with status 128 + SIGPIPE, and the file is written out.
  //   LO h = <WRITE (h) 'data'> <P 200>
  //   P 0 = ;  P s.N = <PRINT 255 bytes> <P <SUB1 s.N>>
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string source = ".func GO\n  call LO\n  call OPEN\n  y \"wpiped.txt\"\n  dot\n  dot\n  end\n"
                       ".func LO\n  E\n  E\n  B\n  call WRITE\n  U\n  X 3\n  X 4\n  T\n"
                       "  y \"data\"\n  dot\n  call P\n  Y 200\n  dot\n  end\n"
                       ".func P\n  L more\n  A 0\n  end\n"
                       "more:\n  E\n  call PRINT\n  .bytes 0x79 255\n  .fill 255 'p'\n  dot\n"
                       "  call P\n  call SUB1\n  X 3\n  dot\n  dot\n  end\n"
                       ".stub OPEN open-file\n.stub WRITE write-file\n.stub PRINT print-line\n"
                       ".stub SUB1 sub1\n";
  AsmResult img = assemble(source, "piped");
  ASSERT_TRUE(img.ok()) << img.errors[0];
  ASSERT_TRUE(testing::write_file(dir.file("image.img"),
                                  std::string(img.image.begin(), img.image.end())));
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[0]);  // nobody will read
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As started from a shell, which leaves SIGPIPE at its default.
    std::signal(SIGPIPE, SIG_DFL);
    if (dup2(pipe_ends[1], 1) < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
    execl(RF2_BINARY, "rf2", "image.img", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_ends[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(WIFSIGNALED(status)) << "rf2 was killed by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE) << "status " << status;
  std::string bytes;
  EXPECT_TRUE(testing::read_file(dir.file("piped.txt"), bytes));
  EXPECT_EQ(bytes, "data");
}

// Runs rf2 with `args` in `dir` under ulimit -v `kib`.
testing::ProcessResult run_under_address_limit(const testing::TempDir& dir, int kib,
                                               const std::string& args) {
  return testing::run_process(
      "/bin/bash", {"-c", "ulimit -v " + std::to_string(kib) + " && exec " RF2_BINARY " " + args},
      "", dir.path());
}

bool write_image(const testing::TempDir& dir, const std::string& name, const std::string& source) {
  AsmResult img = assemble(source, name);
  EXPECT_TRUE(img.ok()) << img.errors[0];
  return img.ok() &&
         testing::write_file(dir.file(name), std::string(img.image.begin(), img.image.end()));
}

// The step count and element count of a report's first line, which must
// say completion code 2.
bool exhausted_report(const std::string& out, long& steps, long& elements) {
  return std::sscanf(out.c_str(), "\nS:%ld cc=2 M=%ld\n", &steps, &elements) == 2;
}

TEST(Robustness, LowAddressSpaceLimitsStillRun) {
#ifdef RF2_UNDER_ASAN
  GTEST_SKIP() << "sanitizer builds cannot run under a low ulimit -v";
#endif
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // The worked example: traced from step 1, its eight lines.
  const std::string nine("0\x02GOY\x04\x03\x00Z", 9);
  ASSERT_TRUE(testing::write_file(dir.file("nine.img"), nine));
  // D e = <D e e>, from 'x': doubles until list memory is used up.
  ASSERT_TRUE(write_image(dir, "grow.img",
                          ".func GO\n  call D\n  y \"x\"\n  dot\n  end\n"
                          ".func D\n  G\n  call D\n  W 4\n  W 4\n  dot\n  end\n"));
  for (int kib : {4000000, 200000, 20000}) {
    testing::ProcessResult r = run_under_address_limit(dir, kib, "nine.img in res 1");
    EXPECT_EQ(r.status, 0) << "ulimit -v " << kib << ": " << r.err;
    EXPECT_EQ(r.out,
              "\nS:1\nI: K /GO/ .\nO: /3/\n\nS:1 cc=0 M=1024\n\x8F\x87: /3/\n\x8A\x8E\x8F:\n")
        << "ulimit -v " << kib;
    std::string result;
    EXPECT_TRUE(testing::read_file(dir.file("res"), result));
    EXPECT_EQ(result, std::string(3, '\0'));
  }
  // The bound follows from what could be reserved: using it up is still
  // completion code 2, with the report and the line that names the peak,
  // after list memory grew to less than the limit.
  for (int kib : {200000, 20000}) {
    testing::ProcessResult r = run_under_address_limit(dir, kib, "grow.img");
    EXPECT_EQ(r.status, 2) << "ulimit -v " << kib << ": " << r.err;
    long steps = 0, elements = 0;
    ASSERT_TRUE(exhausted_report(r.out, steps, elements)) << r.out.substr(0, 40);
    EXPECT_EQ(testing::without_report(r.err), "rf2: memory exhausted: peak list memory " + std::to_string(elements) +
                         " elements, " + std::to_string(elements * 16) + " bytes\n");
    EXPECT_GT(elements, 1024 * 16);
    EXPECT_LT(elements * long(sizeof(Link)), kib * 1024L);
  }
}

TEST(Robustness, ExchangeCellsMadeForeverEndWithMemoryExhausted) {
#ifdef RF2_UNDER_ASAN
  GTEST_SKIP() << "sanitizer builds cannot run under a low ulimit -v";
#endif
  // The code at offset 0 creates its cell and activates itself again, so
  // every step makes one more cell, forever. Cells take their head from list
  // memory and nothing else: the run ends with completion code 2 once list
  // memory is used up, which under ulimit -v 100000 comes before anything
  // else could run out.
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(write_image(dir, "cells.img", "top:\n.cell C\n  call top\n  dot\n  end\n"));
  testing::ProcessResult r = run_under_address_limit(dir, 100000, "cells.img");
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 2) << r.err;
  long steps = 0, elements = 0;
  ASSERT_TRUE(exhausted_report(r.out, steps, elements)) << r.out.substr(0, 40);
  EXPECT_EQ(testing::without_report(r.err), "rf2: memory exhausted: peak list memory " + std::to_string(elements) +
                       " elements, " + std::to_string(elements * 16) + " bytes\n");
  // Each step keeps one element, the new cell's head: the heads, the cells
  // and the one activation fill list memory but for the part of a block
  // that the last activation could not use.
  EXPECT_GT(steps, elements - 1024);
  EXPECT_LT(steps, elements);
}

// LOOP 0 = ; LOOP s.N = 'x' <LOOP <SUB1 s.N>>, started on thousands * 1000.
// N iterations take 2N + 3 steps (GO, MUL, N + 1 of LOOP and N of SUB1) and
// leave N characters. The most elements are in use in the LOOP step on 1:
// the 4 heads, N - 1 characters, K /LOOP/ /1/ . and the replacement 'x' K
// /LOOP/ K /SUB1/ /1/ . . being built, N + 15 in all; list memory grows in
// blocks of 1024 to the first multiple of 1024 that holds them.
std::string soak_source(int thousands) {
  return ".func GO\n  call LOOP\n  call MUL\n  Y " + std::to_string(thousands) +
         "\n  Y 1000\n  dot\n  dot\n  end\n"
         ".func LOOP\n  L more\n  A 0\n  B\n  end\n"
         "more:\n  E\n  B\n  y \"x\"\n  call LOOP\n  call SUB1\n  X 3\n  dot\n  dot\n  end\n"
         ".stub MUL mul\n.stub SUB1 sub1\n";
}

TEST(Robustness, LongRunEndsWithTheRightElementCount) {
  const int64_t n = 1000 * 1000;
  AsmResult img = assemble(soak_source(1000), "soak");
  ASSERT_TRUE(img.ok()) << img.errors[0];
  MemoryRun r;
  ASSERT_TRUE(set_up_list_memory(*r.m, kInitialFree));
  ASSERT_TRUE(load_image(*r.m, img.image.data(), img.image.size()));
  r.m->trace_switch = 0;  // the final report, and no step traced
  r.m->trace_start = 1'000'000'000;
  run(*r.m);
  r.stream.flush();
  int64_t count = (n + 15 + 1023) / 1024 * 1024;
  std::string x;
  for (int64_t i = 0; i < n; ++i) x += " 'x'";
  std::string report =
      "\nS:" + std::to_string(2 * n + 3) + " cc=0 M=" + std::to_string(count) + "\n";
  // The listing holds a million characters: show only the report line.
  EXPECT_EQ(r.out.substr(0, report.size()), report);
  EXPECT_TRUE(r.out == report + "\x8F\x87:" + x + "\n\x8A\x8E\x8F:\n") << "the listings";
}

// Runs long subtract or long half sum on the argument ( 0 ) with the free
// list's last element linked to itself, as in a list that a faulty image has
// tangled: the one digit is taken there, and the walks along the digits
// must stop after it. Exits 0 when the routine returns.
[[noreturn]] void long_arithmetic_on_a_tangled_free_list(Status (*routine)(Machine&)) {
  alarm(5);  // a walk that runs on is killed by the alarm
  auto m = std::make_unique<Machine>();
  if (!set_up_list_memory(*m, kInitialFree)) std::exit(3);
  // The view field holds ( 0 ), elements 4 to 6; it is the whole argument,
  // and the burrow takes the result.
  unlink_range(*m, 4, 6);
  link_after(*m, VIEW_FIELD, 4, 6);
  m->at(4) = {6, m->at(4).prev, m->at(4).next, TAG_LPAR, 0, 0};
  m->at(5) = {0, m->at(5).prev, m->at(5).next, TAG_NUMBER, 0, 0};
  m->at(6) = {4, m->at(6).prev, m->at(6).next, TAG_RPAR, 0, 0};
  m->arg_left = m->arg_right = VIEW_FIELD;
  m->result_left = m->result_right = BURROW;
  m->cursor = FREE_LIST;
  Ref last = m->prev(FREE_LIST);
  m->at(last).next = last;
  std::exit(routine(*m) == Go ? 0 : 4);
}

TEST(Robustness, LongArithmeticWalksNoFurtherThanItsDigits) {
  for (Status (*routine)(Machine&) : {bi_long_sub, bi_long_half_sum})
    EXPECT_EXIT(long_arithmetic_on_a_tangled_free_list(routine), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rf2
