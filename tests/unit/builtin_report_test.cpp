// The final report after a built-in ran out of memory: its activation line
// shows the call's argument, not the routine's working register B1 (the
// first element it took) onward through the free list.
#include <gtest/gtest.h>

#include <string>

#include "asm/asm.h"
#include "machine/limits.h"
#include "startup/startup.h"

namespace rf2 {
namespace {

std::string run_bounded(const std::string& source, const std::string& input) {
  AsmResult img = assemble(source, "test");
  EXPECT_TRUE(img.ok()) << (img.ok() ? "" : img.errors[0]);
  std::string out, error;
  RunOptions options;
  options.element_bound = kInitialFree + kFixedHeads;  // no extension block
  int cc = run_in_memory(img.image.data(), img.image.size(), &input, "", out, error, options);
  EXPECT_EQ(cc, 2);
  EXPECT_EQ(error, "");
  return out;
}

// The line needs more than the 1017 free elements left after the first step
// (LINE's K sign, label and dot hold three of the 1020); the line read so
// far stands in the free list, and the activation line used to print 1000
// of its 'x's.
TEST(BuiltinReport, OutOfMemoryShowsTheCallsArgument) {
  const char* source = R"(
.func GO
  call LINE
  y "ab"
  dot
  end
.stub LINE read-line
)";
  std::string out = run_bounded(source, std::string(1100, 'x') + "\n");
  EXPECT_EQ(out,
            "\nS:1 cc=2 M=1024\n\x8F\x87: K /LINE/ 'a' 'b' .\n\x8A\x8E\x8F:\n"
            "\nS:2\nI: /LINE/ 'a' 'b' .\n");
}

}  // namespace
}  // namespace rf2
