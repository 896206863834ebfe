// Construction as the machine holds it: the info words of built symbols and
// the pairing of brackets, which the printed form does not show.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "engine/engine.h"
#include "startup/startup.h"

namespace rf2 {
namespace {

// Runs the image and returns the elements of the final view field.
std::vector<Ref> final_view_field(Machine& m, const std::string& source, std::string& out) {
  AsmResult img = assemble(source, "test");
  EXPECT_TRUE(img.ok()) << (img.ok() ? "" : img.errors[0]);
  OutStream stream(&out);
  InStream console, input;
  m.out = &stream;
  m.console = &console;
  m.input = &input;
  EXPECT_TRUE(set_up_list_memory(m, kInitialFree));
  EXPECT_TRUE(load_image(m, img.image.data(), img.image.size()));
  run(m);
  stream.flush();
  m.out = nullptr;
  m.console = m.input = nullptr;
  std::vector<Ref> v;
  for (Ref e = m.next(VIEW_FIELD); e != VIEW_FIELD && v.size() < 100; e = m.next(e)) v.push_back(e);
  return v;
}

TEST(Construction, SymbolsKeepTheirValues) {
  auto m = std::make_unique<Machine>();
  std::string out;
  // y with no characters is two bytes long: the Y after it is read intact.
  std::vector<Ref> v = final_view_field(*m, R"(
.func GO
  y 0x80 0xFF
  y ""
  Y -1
  Y -32768
  Y %200 32767
  Z
)", out);
  ASSERT_EQ(m->completion, 0) << out;
  ASSERT_EQ(v.size(), 5u);
  struct Row {
    uint8_t tag;
    uint32_t info;
  };
  const Row rows[] = {{TAG_CHAR, 128}, {TAG_CHAR, 255}, {TAG_NUMBER, 0xFFFFFFFFu},
                      {TAG_NUMBER, 0xFFFF8000u}, {200, 32767}};
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(m->at(v[i]).tag, rows[i].tag) << "element " << i;
    EXPECT_EQ(m->at(v[i]).info, rows[i].info) << "element " << i;
  }
}

TEST(Construction, BracketsPairInsideOut) {
  auto m = std::make_unique<Machine>();
  std::string out;
  std::vector<Ref> v = final_view_field(*m, ".func GO\n  U\n  U\n  T\n  T\n  Z\n", out);
  ASSERT_EQ(m->completion, 0) << out;
  ASSERT_EQ(v.size(), 4u);
  const uint8_t tags[] = {TAG_LPAR, TAG_LPAR, TAG_RPAR, TAG_RPAR};
  const size_t partner[] = {3, 2, 1, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m->at(v[i]).tag, tags[i]) << "element " << i;
    EXPECT_EQ(m->at(v[i]).info, v[partner[i]]) << "element " << i;
  }
  EXPECT_EQ(m->open_brackets, NIL);
}

TEST(Construction, ActivationLabelOffsetIsSignExtended) {
  // 's' with the bytes 0xFF 0x7F names offset 32767, the largest a label can
  // name; the activation is left in the view field when its step cannot run.
  auto m = std::make_unique<Machine>();
  std::string out;
  std::vector<Ref> v =
      final_view_field(*m, ".func GO\n  .bytes 0x73 0xFF 0x7F\n  dot\n  Z\n", out);
  EXPECT_EQ(m->completion, 1);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(m->at(v[0]).tag, TAG_K);
  EXPECT_EQ(m->at(v[1]).tag, TAG_LABEL);
  EXPECT_EQ(m->at(v[1]).info, 32767u);
  EXPECT_EQ(m->at(v[2]).tag, TAG_DOT);
  EXPECT_EQ(m->at(v[2]).info, v[0]) << "the dot refers to its K sign";
}

}  // namespace
}  // namespace rf2
