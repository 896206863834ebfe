// The source map: what rf2c records for functions, sentences, instructions
// and variables, its text format read back, and the tools that write and
// read it (rf2c beside the image, rf2 beside IMAGE or by --map, rf2dis).
#include <gtest/gtest.h>

#include <filesystem>

#include "compiler/compiler.h"
#include "srcmap/srcmap.h"
#include "support/process.h"

namespace rf2 {
namespace {

const char kProgram[] =
    "GO       = <F 'abc'>\n"
    "F        'x' e1 = 'X'\n"
    "         (e1) s.2 e.3 = s.2 e1\n"
    "         e1 = <numb e1>\n";

compiler::Output compiled() { return compiler::compile("p.ref", kProgram, false, true); }

TEST(SourceMap, RecordsFunctionsSentencesInstructionsAndVariables) {
  compiler::Output out = compiled();
  ASSERT_TRUE(out.ok);
  const srcmap::SourceMap& map = out.map;
  EXPECT_TRUE(map.belongs_to(out.image.data(), out.image.size()));
  EXPECT_EQ(map.files, (std::vector<std::string>{"p.ref", "<library>"}));
  ASSERT_GE(map.functions.size(), 3u);
  const srcmap::Function& go = map.functions[0];
  EXPECT_EQ(go.name, "GO");
  EXPECT_EQ(go.start, 0);
  const srcmap::Function* f = map.function_at(go.end);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, "F");
  EXPECT_EQ(map.where(f->pos), "p.ref:2:1");
  ASSERT_EQ(f->sentences.size(), 3u);
  const srcmap::Sentence& s2 = f->sentences[1];
  EXPECT_EQ(map.where(s2.pos), "p.ref:3:10");
  EXPECT_LT(s2.start, s2.match_end);
  EXPECT_LT(s2.match_end, s2.end);
  EXPECT_EQ(f->sentences[0].end, s2.start);
  // The variables in the order of first writing, with their table entries:
  // the bracket takes entries 3 to 6, its content's pair ends at 6.
  ASSERT_EQ(s2.vars.size(), 3u);
  EXPECT_EQ(s2.vars[0].name, "e1");
  EXPECT_EQ(s2.vars[0].entries, std::vector<int32_t>{6});
  EXPECT_EQ(s2.vars[1].name, "s.2");
  EXPECT_EQ(s2.vars[1].type, 'S');
  EXPECT_EQ(s2.vars[1].entries.size(), 1u);
  EXPECT_EQ(s2.vars[2].name, "e.3");
  // Every byte of code belongs to an instruction; the one at the start of
  // the second sentence's construction is s.2's copy, at its column.
  int32_t covered = 0;
  for (const srcmap::Instruction& i : map.instructions) {
    EXPECT_EQ(i.offset, covered);
    covered += i.length;
  }
  EXPECT_EQ(covered, int32_t(out.image.size()));
  const srcmap::Instruction* copy = map.instruction_at(s2.match_end);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(map.where(copy->pos), "p.ref:3:25");
  // The library function carries its own place, in the library's source.
  const srcmap::Function* numb = nullptr;
  for (const auto& g : map.functions)
    if (g.name == "numb") numb = &g;
  ASSERT_NE(numb, nullptr);
  EXPECT_EQ(numb->kind, srcmap::Kind::Library);
  EXPECT_EQ(numb->pos.file, 1);
  EXPECT_NE(map.line_text(1, numb->pos.line), nullptr);
  ASSERT_NE(map.line_text(0, 3), nullptr);
  EXPECT_EQ(*map.line_text(0, 3), "         (e1) s.2 e.3 = s.2 e1");
}

TEST(SourceMap, TextFormReadsBackAndRefusesWhatIsNoMap) {
  compiler::Output out = compiled();
  std::string text = srcmap::write(out.map);
  srcmap::SourceMap back;
  std::string error;
  ASSERT_TRUE(srcmap::read(text, back, error)) << error;
  EXPECT_EQ(srcmap::write(back), text);
  EXPECT_EQ(back.image_digest, srcmap::digest(out.image.data(), out.image.size()));
  // FNV-1a 64 of "a", the published value.
  const uint8_t a = 'a';
  EXPECT_EQ(srcmap::digest(&a, 1), 0xaf63dc4c8601ec8cull);
  struct Bad {
    std::string text, error;
  } bad[] = {
      {"", "line 1: not an rf2 source map"},
      {"rf2-source-map 1\nfunction 0 5 0 1 1 \"F\"\n", "the map names no image"},
      {"rf2-source-map 1\nimage 5 0123\n", "line 2: an image record is"},
      {"rf2-source-map 1\nimage 5 0000000000000000\nsentence 0 1 2 0 1 1\n",
       "line 3: a sentence before any function"},
      {"rf2-source-map 1\nimage 5 0000000000000000\nline 0 1 \"open\n",
       "line 3: a quoted field is not closed"},
      {"rf2-source-map 1\nimage 5 0000000000000000\nwhat\n", "line 3: unknown record 'what'"},
      // Offsets that index the image must lie in it.
      {"rf2-source-map 1\nimage 5 0000000000000000\nfunction 0 9 0 1 1 \"F\"\n",
       "function F: an offset outside the image"},
      {"rf2-source-map 1\nimage 5 0000000000000000\nfunction 0 5 0 1 1 \"F\"\n"
       "sentence 2 1 4 0 1 1\n",
       "function F: an offset outside"},
      {"rf2-source-map 1\nimage 5 0000000000000000\nins -3 1 1\n",
       "an instruction outside the image"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(srcmap::read(b.text, back, error)) << b.text;
    EXPECT_EQ(error.rfind(b.error, 0), 0u) << b.text << ": " << error;
    EXPECT_TRUE(back.empty());
  }
}

class MapFiles : public ::testing::Test {
 protected:
  void put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(testing::write_file(dir_.file(name), text));
  }
  testing::ProcessResult run(const char* program, std::vector<std::string> args) {
    return testing::run_process(program, args, "", dir_.path());
  }
  bool exists(const std::string& name) { return std::filesystem::exists(dir_.file(name)); }
  testing::TempDir dir_;
};

TEST_F(MapFiles, Rf2cWritesItBesideTheImageAndRf2FindsIt) {
  put("p.ref", "GO = <F 'ab'>\nF 'b' = 'B'\n");
  EXPECT_EQ(run(RF2C_BINARY, {"p.ref"}).status, 0);
  ASSERT_TRUE(exists("p.img.map"));
  auto r = run(RF2_BINARY, {"p.img"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("p.ref:2:1: error: recognition impossible: no sentence of F applies to "
                       "<F 'ab'>\np.ref:2:3: note: sentence 1 gave up at 'b': the argument holds "
                       "'ab' there\n"),
            std::string::npos)
      << r.err;
  // The same report from the source run in memory, and from a map named
  // with --map; the output and status stay those of the plain run.
  auto from_source = run(RF2_BINARY, {"p.ref"});
  EXPECT_EQ(from_source.err, r.err);
  EXPECT_EQ(from_source.out, r.out);
  std::filesystem::rename(dir_.file("p.img.map"), dir_.file("other.map"));
  auto named = run(RF2_BINARY, {"--map=other.map", "p.img"});
  EXPECT_EQ(named.err, r.err);
  EXPECT_EQ(named.out, r.out);
  // Without a map: the image and the function's offset.
  auto none = run(RF2_BINARY, {"p.img"});
  EXPECT_EQ(none.out, r.out);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err.rfind("p.img: error: recognition impossible: no sentence of F applies to "
                           "<F 'ab'> (function at offset ", 0),
            0u)
      << none.err;
  // A map of another compile: one warning, then as without a map.
  put("q.ref", "GO = <F 'ab'>\nF 'c' = 'C'\n");
  EXPECT_EQ(run(RF2C_BINARY, {"q.ref", "-o", "q.img"}).status, 0);
  auto stale = run(RF2_BINARY, {"--map=q.img.map", "p.img"});
  EXPECT_EQ(stale.err, "rf2: warning: source map 'q.img.map' belongs to another image than "
                       "'p.img' (compiled again since?); running without it\n" +
                           none.err);
  auto missing = run(RF2_BINARY, {"--map=nothing.map", "p.img"});
  EXPECT_EQ(missing.err.rfind("rf2: warning: cannot read source map 'nothing.map': ", 0), 0u);
  // --no-map writes none, and takes away the one a compile left.
  EXPECT_EQ(run(RF2C_BINARY, {"--no-map", "q.ref", "-o", "q.img"}).status, 0);
  EXPECT_FALSE(exists("q.img.map"));
  // The text form and standard output get none.
  EXPECT_EQ(run(RF2C_BINARY, {"-S", "q.ref"}).status, 0);
  EXPECT_FALSE(exists("q.r2s.map"));
}

// The run fills the image's cell slots; the map still belongs to it.
TEST_F(MapFiles, AMapBelongsToAnImageWhoseCellsTheRunFilled) {
  put("c.ref", "         SWAP BOX\nGO = <BOX 'a'> <F <BOX 'b'>>\nF 'x' = \n");
  ASSERT_EQ(run(RF2C_BINARY, {"c.ref"}).status, 0);
  auto r = run(RF2_BINARY, {"c.img"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("c.ref:3:1: error: recognition impossible: no sentence of F applies to "
                        "<F 'a'>\n",
                        0),
            0u)
      << r.err;
}

TEST_F(MapFiles, Rf2disPrintsSourcePositionsAndTheTextStillAssembles) {
  put("p.ref", "GO = <F 'ab'>\nF 'a' e1 = e1\n");
  ASSERT_EQ(run(RF2C_BINARY, {"p.ref"}).status, 0);
  auto d = run(RF2_DIS_BINARY, {"--map=p.img.map", "p.img"});
  EXPECT_EQ(d.status, 0);
  EXPECT_NE(d.out.find("; sentence 1 of F, p.ref:2:3: F 'a' e1 = e1\n"), std::string::npos)
      << d.out;
  EXPECT_NE(d.out.find("  symbol-left 'a'                        ; p.ref:2:3\n"), std::string::npos)
      << d.out;
  put("p.r2s", d.out);
  ASSERT_EQ(run(RF2_ASM_BINARY, {"p.r2s", "-o", "back.img"}).status, 0) ;
  std::string a, b;
  ASSERT_TRUE(testing::read_file(dir_.file("p.img"), a));
  ASSERT_TRUE(testing::read_file(dir_.file("back.img"), b));
  EXPECT_EQ(a, b);
  // A map of other bytes is refused with a warning.
  put("q.ref", "GO = 'q'\n");
  ASSERT_EQ(run(RF2C_BINARY, {"q.ref"}).status, 0);
  auto wrong = run(RF2_DIS_BINARY, {"--map=q.img.map", "p.img"});
  EXPECT_EQ(wrong.err, "rf2dis: warning: source map q.img.map not used: it belongs to another image\n");
  EXPECT_EQ(wrong.out, run(RF2_DIS_BINARY, {"p.img"}).out);
}

}  // namespace
}  // namespace rf2
