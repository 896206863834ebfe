// One step that backtracks for hours: a signal stops it at its next pop, and
// a step limit bounds its work (through the real executable).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "asm/asm.h"
#include "support/process.h"

namespace rf2 {
namespace {

using testing::ProcessResult;
using testing::SignalPlan;
using testing::signal_after;
using testing::TempDir;

// GO = <S 'a' x n>; S tries 2^30 ways through 30 alternatives, each ending
// in a compare of the whole argument with itself (H) and a failure (z).
// No open expression runs out on the way: the pops alone can see a stop.
std::string alternatives_alone(int n) {
  std::string src = ".func GO\n  call S\n";
  for (int left = n; left > 0; left -= 200)
    src += "  y \"" + std::string(size_t(left < 200 ? left : 200), 'a') + "\"\n";
  src += "  dot\n  end\n.func S\n  G\n";  // 3, 4: the argument
  for (int i = 0; i < 30; ++i) src += "  L 2\n";
  src += "  H 4\n  z\n";
  return src;
}

// F e1 e1 on a string of 2^17 'abcd' and an 'x', which is no e1 e1: every
// split compares e1 with what follows it, some 10^10 element compares in one
// step.
const char* const kSquare =
    "GO = <F <D <D <D <D <D <D <D <D <D <D <D <D <D <D <D <D <D 'abcd'>>>>>>>>>>>>>>>>> 'x'>\n"
    "F e1 e1 = 'square'\n"
    "  e1 = 'no'\n"
    "D e1 = e1 e1\n";

void write_case(const TempDir& dir, const std::string& source, bool refal) {
  if (refal) {
    ASSERT_TRUE(testing::write_file(dir.file("prog.ref"), source));
    return;
  }
  AsmResult img = assemble(source, "test");
  ASSERT_TRUE(img.ok()) << img.errors[0];
  ASSERT_TRUE(
      testing::write_file(dir.file("prog.img"), std::string(img.image.begin(), img.image.end())));
}

struct LongStep {
  const char* name;
  std::string source;
  bool refal;
  long step;  // the step number of the long step
};

std::vector<LongStep> long_steps() {
  return {{"alternatives over a compare", alternatives_alone(5000), false, 2},
          {"alternatives alone", alternatives_alone(0), false, 2},
          {"F e1 e1", kSquare, true, 19}};
}

TEST(StepWork, InterruptStopsOneLongStepAtItsNextPop) {
  for (const LongStep& c : long_steps()) {
    TempDir dir;
    write_case(dir, c.source, c.refal);
    SignalPlan plan = signal_after(SIGINT, std::chrono::milliseconds(400));
    ProcessResult p = testing::run_process(RF2_BINARY, {c.refal ? "prog.ref" : "prog.img"}, "",
                                           dir.path(), 30, plan);
    ASSERT_FALSE(p.timed_out) << c.name << ": the step went on after the signal";
    EXPECT_EQ(p.signal, 0) << c.name;
    EXPECT_EQ(p.status, 128 + SIGINT) << c.name;
    EXPECT_LT(plan.seconds_after_signal, 1.0) << c.name;
    EXPECT_EQ(p.err, "rf2: interrupted at step " + std::to_string(c.step) + "\n") << c.name;
    EXPECT_EQ(p.out, "") << c.name;
  }
}

// With a step limit, the long step stops as the step limit does: the final
// report, then the message, exit status 3, long before the limit's count of
// steps is reached.
// A step of 2^26 units of work takes a fraction of a second in a plain
// build and half a minute or more under AddressSanitizer on a busy machine;
// without the bound the step of 30 alternatives runs for hours.
#ifdef RF2_UNDER_ASAN
constexpr double kSecondsBound = 150;
#else
constexpr double kSecondsBound = 30;
#endif

TEST(StepWork, StepLimitBoundsTheWorkOfOneStep) {
  for (const LongStep& c : long_steps()) {
    TempDir dir;
    write_case(dir, c.source, c.refal);
    auto start = std::chrono::steady_clock::now();
    ProcessResult p =
        testing::run_process(RF2_BINARY, {"--step-limit=1000", c.refal ? "prog.ref" : "prog.img"},
                             "", dir.path(), int(kSecondsBound * 2));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(p.timed_out) << c.name << ": the step limit let the step run on";
    EXPECT_EQ(p.status, 3) << c.name;
    EXPECT_EQ(p.err, "rf2: stopped at the step limit of 1000 steps\n") << c.name;
    std::string head = "\nS:" + std::to_string(c.step - 1) + " cc=0 M=";
    EXPECT_EQ(p.out.compare(0, head.size(), head), 0) << c.name << ": " << p.out.substr(0, 80);
    EXPECT_LT(seconds, kSecondsBound) << c.name;
  }
}

// A step limit that the run does not reach leaves it as it is: a search of
// the same kind that ends by itself (a square this time) gives its answer.
TEST(StepWork, StepLimitKeepsASearchThatEndsBySelf) {
  TempDir dir;
  write_case(dir,
             "GO = <print-line <F <D <D <D <D <D <D 'abcd'>>>>>>>>\n"
             "F e1 e1 = 'square'\n"
             "  e1 = 'no'\n"
             "D e1 = e1 e1\n",
             true);
  ProcessResult p =
      testing::run_process(RF2_BINARY, {"--step-limit=1000", "prog.ref"}, "", dir.path(), 60);
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out, "square\n");
}

}  // namespace
}  // namespace rf2
