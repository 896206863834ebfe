// Line input when list memory cannot grow: a run whose list memory is held
// to its initial block ends with completion code 2 in the middle of a line.
#include <gtest/gtest.h>

#include <string>

#include "asm/asm.h"
#include "startup/startup.h"

namespace rf2 {
namespace {

int run_source(const std::string& source, const std::string* input, const std::string& console,
               std::string& out) {
  AsmResult img = assemble(source, "test");
  EXPECT_TRUE(img.ok()) << (img.ok() ? "" : img.errors[0]);
  std::string error;
  RunOptions options;
  options.element_bound = kInitialFree + kFixedHeads;  // no extension block
  int cc = run_in_memory(img.image.data(), img.image.size(), input, console, out, error, options);
  EXPECT_EQ(error, "");
  return cc;
}

// After the first step the activation K /LINE/ . holds three of the 1020 free
// elements; a line of 1100 bytes needs more than the 1017 left.
TEST(LineInput, LineLongerThanFreeMemoryEndsWithCode2) {
  const char* source = R"(
.func GO
  call LINE
  dot
  end
.stub LINE read-line
)";
  std::string out;
  std::string line(1100, 'x');
  line += '\n';
  EXPECT_EQ(run_source(source, &line, "", out), 2);
  EXPECT_EQ(out.rfind("\nS:1 cc=2 M=1024\n\x8F\x87: K /LINE/ .\n\x8A\x8E\x8F:\n", 0), 0u) << out;
}

TEST(LineInput, ConsoleLineLongerThanFreeMemoryEndsWithCode2) {
  const char* source = R"(
.func GO
  call CON
  dot
  end
.stub CON read-console
)";
  std::string out;
  EXPECT_EQ(run_source(source, nullptr, std::string(1100, 'y') + "\n", out), 2);
  EXPECT_EQ(out.rfind("\nS:1 cc=2 M=1024\n\x8F\x87: K /CON/ .\n", 0), 0u) << out;
}

// The same line fits when it is 1017 bytes long, line feed included.
TEST(LineInput, LineThatFillsTheFreeListExactlyFits) {
  const char* source = R"(
.func GO
  call LINE
  dot
  end
.stub LINE read-line
)";
  std::string out;
  std::string line(1016, 'x');
  line += '\n';
  EXPECT_EQ(run_source(source, &line, "", out), 0);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace rf2
