// The step loop seen from inside the machine: which elements a step takes
// and frees, the backtrack entry that lengthening re-pushes, and the end of a
// run whose list memory is exhausted.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "builtins/builtins.h"
#include "engine/engine.h"
#include "startup/startup.h"

namespace rf2 {
namespace {

// One image loaded into a fresh machine with in-memory streams.
class Harness {
 public:
  explicit Harness(const std::string& source) : m_(std::make_unique<Machine>()) {
    AsmResult img = assemble(source, "test");
    if (!img.ok()) {
      ADD_FAILURE() << img.errors[0];
      return;
    }
    m_->out = &stream_;
    m_->console = &console_;
    m_->input = &input_;
    ok_ = set_up_list_memory(*m_, kInitialFree) &&
          load_image(*m_, img.image.data(), img.image.size());
  }

  bool ok() const { return ok_; }
  Machine& m() { return *m_; }

  void run() {
    rf2::run(*m_);
    stream_.flush();
  }
  void run_flush() { stream_.flush(); }
  const std::string& out() const { return out_; }

 private:
  std::unique_ptr<Machine> m_;
  bool ok_ = false;
  std::string out_;
  OutStream stream_{&out_};
  InStream console_, input_;
};

std::vector<Ref> list_of(const Machine& m, Ref head, size_t at_most) {
  std::vector<Ref> v;
  for (Ref e = m.next(head); e != head && v.size() < at_most; e = m.next(e)) v.push_back(e);
  return v;
}

TEST(StepLoop, ElementsFreedByAStepAreTheFirstReused) {
  Harness h(R"(
.func GO
  call F
  dot
  Z
.func F
  Y 1
  Z
)");
  ASSERT_TRUE(h.ok());
  h.run();
  Machine& m = h.m();
  ASSERT_EQ(m.completion, 0);
  EXPECT_EQ(m.steps, 2);
  // K /GO/ . took elements 4, 5, 6; step 1 built K /F/ . from 7, 8, 9 and
  // returned 4, 5, 6 to the front of the free list. Step 2 built /1/ from
  // element 4 and returned 7, 8, 9 in front of 5, 6 and the untouched rest.
  EXPECT_EQ(list_of(m, VIEW_FIELD, 10), (std::vector<Ref>{4}));
  EXPECT_EQ(m.at(4).tag, TAG_NUMBER);
  EXPECT_EQ(m.at(4).info, 1u);
  EXPECT_EQ(list_of(m, FREE_LIST, 7), (std::vector<Ref>{7, 8, 9, 5, 6, 10, 11}));
  EXPECT_EQ(m.prev(FREE_LIST), 1023u);
  EXPECT_EQ(list_of(m, FREE_LIST, 2000).size(), 1019u);
}

TEST(StepLoop, LengtheningRepushesThePoppedEntryUnchanged) {
  // F matches e.1 'x' e.2 against 'a' 'b' 'x': 'x' fails twice, and each
  // failure pops the open expression's entry (the 'K' at pc 4), which
  // lengthens e.1 and re-pushes that same entry. Without the re-push the
  // second failure would pop the sentinel and end the run with code 1.
  Harness h(R"(
.func GO
  call F
  y "abx"
  dot
  Z
.func F
  J
  K
  A 'x'
  G
  Y 9
  Z
)");
  ASSERT_TRUE(h.ok());
  h.run();
  Machine& m = h.m();
  ASSERT_EQ(m.completion, 0) << h.out();
  EXPECT_EQ(m.steps, 2);
  ASSERT_EQ(list_of(m, VIEW_FIELD, 10).size(), 1u);
  EXPECT_EQ(m.at(m.next(VIEW_FIELD)).info, 9u);
  // Step 2's activation was K=7 /F/=8 'a' 'b' 'x' .=12. The entry still on
  // the stack is the one 'J' pushed: its borders, table top and resume
  // position are those of the start of matching, not of any lengthening.
  EXPECT_EQ(m.depth, 2);
  EXPECT_EQ(m.stack[1].b1, 8u);
  EXPECT_EQ(m.stack[1].b2, 12u);
  EXPECT_EQ(m.stack[1].top, 3);
  EXPECT_EQ(m.stack[1].ip - m.code_base, 4);
}

TEST(StepLoop, ExactlyTheFortyThreeInstructionBytesDispatch) {
  // The opcode bytes of the instruction set; every other byte is no
  // instruction and ends the run with that fault.
  const uint8_t opcodes[] = {0x41, 0x61, 0x4D, 0x6D, 0x42, 0x43, 0x63, 0x91, 0x44, 0x45, 0x65,
                             0x49, 0x69, 0x46, 0x66, 0x47, 0x67, 0x48, 0x68, 0x6A, 0x4A, 0x4B,
                             0x4C, 0x96, 0x98, 0xE9, 0x79, 0x59, 0x58, 0x57, 0x76, 0x56, 0x55,
                             0x54, 0x73, 0x53, 0x52, 0x7A, 0x5A, 0x30, 0x00, 0x31, 0x32};
  static_assert(sizeof opcodes == 43);
  bool is_opcode[256] = {};
  for (uint8_t b : opcodes) is_opcode[b] = true;
  for (int b = 0; b < 256; ++b) {
    // GO's code is the single byte b, at offset 4.
    const uint8_t image[] = {'0', 2, 'G', 'O', uint8_t(b)};
    std::string out, error;
    int code = run_in_memory(image, sizeof image, nullptr, "", out, error);
    char text[64];
    std::snprintf(text, sizeof text, "bad image: no instruction 0x%02X at offset 4", b);
    if (is_opcode[b]) {
      EXPECT_NE(error, text) << "byte " << b;
    } else {
      EXPECT_EQ(code, 1) << "byte " << b;
      EXPECT_EQ(error, text);
    }
  }
}

// GO builds K /F/ and 1500 characters '.' and a dot, which needs one
// extension (M=2048). F then builds characters without end; with list
// memory bounded at 3072 elements the second extension fails.
std::string exhausting_image(bool f_fails) {
  std::string src = ".func GO\n  call F\n";
  for (int i = 0; i < 6; ++i) src += "  .bytes 0x79 250\n  .fill 250 '.'\n";
  src += "  dot\n  Z\n.func F\n";
  if (f_fails) return src + "  fail\n";
  for (int i = 0; i < 10; ++i) src += "  .bytes 0x79 255\n  .fill 255 'f'\n";
  return src + "  Z\n";
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

int run_bounded(const std::string& source, std::string& out, std::string& error) {
  AsmResult img = assemble(source, "test");
  EXPECT_TRUE(img.ok());
  RunOptions options;
  options.element_bound = 3072;
  return run_in_memory(img.image.data(), img.image.size(), nullptr, "", out, error, options);
}

TEST(StepLoop, ExhaustedMemoryEndsTheRunWithListingsCutAt1000) {
  std::string out, error;
  EXPECT_EQ(run_bounded(exhausting_image(false), out, error), 2);
  EXPECT_EQ(error, "");
  // The view field K /F/ 1500 characters . lists its first 1000 elements; the
  // activation line runs from B1, the label, also for 1000 elements. M= is
  // the count before the extension that failed.
  std::string expected = "\nS:1 cc=2 M=3072\n\x8F\x87: K /F/" + repeat(" '.'", 998) +
                         "\n\x8A\x8E\x8F:\n\nS:2\nI: /F/" + repeat(" '.'", 999) + "\n";
  EXPECT_EQ(out, expected);
}

TEST(StepLoop, OnlyExhaustionCutsTheListings) {
  std::string out, error;
  EXPECT_EQ(run_bounded(exhausting_image(true), out, error), 1);
  std::string expected = "\nS:1 cc=1 M=2048\n\x8F\x87: K /F/" + repeat(" '.'", 1500) +
                         " .\n\x8A\x8E\x8F:\n\nS:2\nI: K /F/" + repeat(" '.'", 1500) + " .\n";
  EXPECT_EQ(out, expected);
}

// F's descriptor (offsets 17 and 18) names two bytes, the create exchange
// cell of H and its '2', so that F's code starts at the cell slot (21):
// call built-in subtract one, then. H's cell written there changes the
// instruction at F's code start, whose entry is then forgotten, while GO's
// stays known.
TEST(StepLoop, AWriteIntoTheImageForgetsTheCodeStartsAtIt) {
  Harness h(R"(
.func GO
  call F
  Y 5
  dot
  call H
  dot
  end
F:
  .bytes '0' 2
H:
  .bytes '1' '2'
  .bytes 0x00 0x14 0 0
  end
)");
  ASSERT_TRUE(h.ok());
  h.run();
  EXPECT_EQ(h.m().completion, NormalEnd);
  EXPECT_EQ(h.m().steps, 3);
  ASSERT_EQ(h.m().buffer[17], '0');
  EXPECT_EQ(h.m().code_starts[17], 0);
  EXPECT_EQ(h.m().code_starts[0], 4);
}

// One call of a built-in over a long argument sees a stop request: with the
// request standing, the call fails and gives back what it built (the stop
// follows at the pop, as after an open cut short by a signal); without it,
// the same call completes. Each argument is 300,000 elements, several times
// the elements between two looks at the request.
TEST(StepLoop, ALongBuiltinCallSeesAStopRequest) {
  struct Case {
    const char* name;
    uint8_t number;
    bool long_number;  // ( a ) b, else a string
  };
  const Case cases[] = {{"long-add", 71, true},     {"long-sub", 72, true},
                        {"long-half-sum", 76, true}, {"count-terms", 25, false},
                        {"print", 8, false},         {"split-terms", 26, false}};
  constexpr uint32_t kLength = 300000;
  for (const Case& c : cases) {
    for (bool stop : {false, true}) {
      Harness h(".func GO\n  end\n");
      ASSERT_TRUE(h.ok());
      Machine& m = h.m();
      // The argument between two border elements, built after the free
      // list head and then cut out of the free list.
      m.cursor = FREE_LIST;
      ASSERT_TRUE(build(m, TAG_CHAR, 'L'));
      Ref left = m.cursor;
      if (c.number == 26) {
        ASSERT_TRUE(build(m, TAG_NUMBER, kLength - 1));
      }
      if (c.long_number) {
        ASSERT_TRUE(build(m, TAG_LPAR, 0));
      }
      Ref bracket = m.cursor;
      for (uint32_t i = 0; i < kLength; ++i) {
        ASSERT_TRUE(build(m, c.long_number ? TAG_NUMBER : TAG_CHAR, c.long_number ? 7 : 'a'));
        if (c.long_number && i == kLength / 2) {
          ASSERT_TRUE(build(m, TAG_RPAR, bracket));
          m.at(bracket).info = m.cursor;
        }
      }
      ASSERT_TRUE(build(m, TAG_CHAR, 'R'));
      Ref right = m.cursor;
      unlink_range(m, left, right);
      m.cursor = FREE_LIST;
      m.arg_left = m.result_left = left;
      m.arg_right = m.result_right = right;
      m.stop_at.store(stop ? -1 : INT64_MAX);
      Status s = dispatch_builtin(m, c.number);
      h.run_flush();
      EXPECT_EQ(s, stop ? Fail : Go) << c.name << (stop ? " with" : " without") << " a stop";
      if (stop) {
        EXPECT_EQ(m.cursor, FREE_LIST) << c.name;
        if (c.number == 8) {
          EXPECT_LT(h.out().size(), kLength) << c.name;
        }
      } else if (c.number == 8) {
        EXPECT_EQ(h.out(), std::string(kLength, 'a')) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace rf2
