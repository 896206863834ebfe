// The compiler's warnings, hints and the absence of cascades: tables of
// sources with every diagnostic each must give (as rf2c prints them), the
// -W options, that warnings never change the image, and that the project's
// own Refal-2 programs give no warning of the default set.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "compiler/compiler.h"
#include "support/case_file.h"
#include "support/process.h"

namespace rf2 {
namespace {

// Splits the flags at blanks and applies them from left to right to one set of options, as the
// order decides which choice wins. An empty string leaves the defaults. An unknown flag fails the
// test, with the error text in the message.
compiler::Options with(const std::string& flags) {
  compiler::Options o;
  std::istringstream in(flags);
  std::string f, error;
  while (in >> f) EXPECT_TRUE(compiler::warning_option(f, o.warnings, error)) << f << ": " << error;
  return o;
}

// Every diagnostic, one a line, as rf2c prints them.
std::string diagnostics(const std::string& source, const std::string& flags = "") {
  // The result is not checked for success, so the same helper serves sources that compile with
  // warnings and sources that fail. Taking out.diagnostics rather than out.errors brings in
  // warnings and notes, and an empty string means that the compiler said nothing.
  compiler::Output out = compiler::compile("f.ref", source, with(flags));
  std::string s;
  for (const auto& d : out.diagnostics) s += compiler::format("f.ref", d) + "\n";
  return s;
}

// Unlike a table of first errors, a row holds the complete output: one extra, missing or reordered
// line fails it. An empty diagnostics text therefore asserts silence.
struct Case {
  const char* flags;
  const char* source;
  const char* diagnostics;  // every line, in order
};

// An array passed to a function loses its length, so the callers pass std::size of the table along
// with it.
void check(const Case* table, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    // The flags are part of the trace because the same source may appear under different options.
    SCOPED_TRACE(std::string(table[k].flags) + " | " + table[k].source);
    EXPECT_EQ(diagnostics(table[k].source, table[k].flags), table[k].diagnostics);
  }
}

TEST(CompilerWarnings, UnreachableSentences) {
  // A covered sentence gives two lines, the warning at its own place and a note at the sentence
  // that covers it, so two covered sentences expect four. In the digit row S(D)1 covers '7' and
  // S('0123')2, since all of these are digits; in the silent rows S('5')1 does not cover S(D)1,
  // which also takes '4'. Likewise V1 leaves the empty argument to E1, and S1 leaves a bracketed
  // term to W1. Some activations here cannot match at all, but the default set does not report
  // that.
  const Case table[] = {
      // A lone E variable takes everything after it.
      {"", "GO = <F 'a'>\nF E1 = E1\n  'a' = 'b'\n",
       "f.ref:3:3: warning: sentence 2 of F is never reached: sentence 1 takes every argument "
       "it matches [-Wunreachable-sentence]\n"
       "f.ref:2:3: note: sentence 1 of F, which matches first\n"},
      // The same pattern under other variable names.
      {"", "GO = <F 'a'>\nF S1 E2 = S1\n  s.x e.y = e.y\n",
       "f.ref:3:3: warning: sentence 2 of F is never reached: sentence 1 takes every argument "
       "it matches [-Wunreachable-sentence]\n"
       "f.ref:2:3: note: sentence 1 of F, which matches first\n"},
      // Generalisations through types, brackets, sets and repeated variables.
      {"", "GO = <F 'a'>\nF S1 S2 = \n  'x' 'y' = \n  S3 S3 = \n",
       "f.ref:3:3: warning: sentence 2 of F is never reached: sentence 1 takes every argument "
       "it matches [-Wunreachable-sentence]\n"
       "f.ref:2:3: note: sentence 1 of F, which matches first\n"
       "f.ref:4:3: warning: sentence 3 of F is never reached: sentence 1 takes every argument "
       "it matches [-Wunreachable-sentence]\n"
       "f.ref:2:3: note: sentence 1 of F, which matches first\n"},
      {"", "GO = <F 'a'>\nF W1 E2 = \n  (E1) 'x' = \n",
       "f.ref:3:3: warning: sentence 2 of F is never reached: sentence 1 takes every argument "
       "it matches [-Wunreachable-sentence]\n"
       "f.ref:2:3: note: sentence 1 of F, which matches first\n"},
      {"", "GO = <F 'a'>\nF V1 = \n  S(D)1 E2 = \n",
       "f.ref:3:3: warning: sentence 2 of F is never reached: sentence 1 takes every argument "
       "it matches [-Wunreachable-sentence]\n"
       "f.ref:2:3: note: sentence 1 of F, which matches first\n"},
      {"", "GO = <F 'a'>\nF S(D)1 = \n  '7' = \n  S('0123')2 = \n",
       "f.ref:3:3: warning: sentence 2 of F is never reached: sentence 1 takes every argument "
       "it matches [-Wunreachable-sentence]\n"
       "f.ref:2:3: note: sentence 1 of F, which matches first\n"
       "f.ref:4:3: warning: sentence 3 of F is never reached: sentence 1 takes every argument "
       "it matches [-Wunreachable-sentence]\n"
       "f.ref:2:3: note: sentence 1 of F, which matches first\n"},
      {"", "GO = <F 'a'>\nF S(^'ab')1 = \n  'c' = \n  /7/ = \n  S(^'abc')2 = \n",
       "f.ref:3:3: warning: sentence 2 of F is never reached: sentence 1 takes every argument "
       "it matches [-Wunreachable-sentence]\n"
       "f.ref:2:3: note: sentence 1 of F, which matches first\n"
       "f.ref:4:3: warning: sentence 3 of F is never reached: sentence 1 takes every argument "
       "it matches [-Wunreachable-sentence]\n"
       "f.ref:2:3: note: sentence 1 of F, which matches first\n"
       "f.ref:5:3: warning: sentence 4 of F is never reached: sentence 1 takes every argument "
       "it matches [-Wunreachable-sentence]\n"
       "f.ref:2:3: note: sentence 1 of F, which matches first\n"},
      {"", "GO = <F 'a'>\nF E1 (E2) E3 = \n  'x' ('y' /GO/) = \n",
       "f.ref:3:3: warning: sentence 2 of F is never reached: sentence 1 takes every argument "
       "it matches [-Wunreachable-sentence]\n"
       "f.ref:2:3: note: sentence 1 of F, which matches first\n"},
      // A set that holds nothing.
      {"", "GO = <F 'a'>\nF S()1 = \n  E1 = \n",
       "f.ref:2:3: warning: sentence 1 of F matches no argument: S1 has an empty set "
       "[-Wunreachable-sentence]\n"},
      // Sentences that an earlier one does not cover.
      {"", "GO = <F 'a'>\nF S1 E2 = \n  E1 = \n", ""},
      {"", "GO = <F 'a'>\nF 'a' = \n  S1 = \n", ""},
      {"", "GO = <F 'a'>\nF S1 S1 = \n  S1 S2 = \n", ""},
      {"", "GO = <F 'a'>\nF V1 = \n  E1 = \n", ""},
      {"", "GO = <F 'a'>\nF S1 = \n  W1 = \n", ""},
      {"", "GO = <F 'a'>\nF S('5')1 = \n  S(D)1 = \n", ""},
      {"", "GO = <F 'a'>\nF S(D)1 = \n  S(^'a')1 = \n", ""},
      {"", "GO = <F 'a'>\nF E(D)1 = \n  E1 = \n", ""},
      {"", "GO = <F 'a'>\nF /F/ = \n  /GO/ = \n", ""},
      {"", "GO = <F 'a'>\nF E1 'x' E2 = \n  E1 'y' = \n", ""},
  };
  check(table, std::size(table));
}

TEST(CompilerWarnings, OtherWarnings) {
  // In the first row the recursive call stands at column 12 and passes on E1 unchanged, so every
  // step meets the same argument. In the next row <F E2> drops one symbol a step and reaches the
  // empty sentence. In the row with three activations those at columns 6 and 14 are reported,
  // while <F 'a'> at column 26 matches the first sentence and stays silent. F and G, which name
  // only each other, show that being named is not enough to be used: the name must be reachable
  // from a used function.
  const Case table[] = {
      {"", "GO = <F 'x'>\nF E1 = 'y' <F E1>\n",
       "f.ref:2:12: warning: this activates F again with the argument just matched, before "
       "anything else: once this sentence is reached the run cannot end normally "
       "[-Winfinite-recursion]\n"},
      // Another argument, or an activation that comes first: no warning.
      {"", "GO = <F 'x'>\nF S1 E2 = <F E2>\n  = \n", ""},
      {"", "GO = <F 'x'>\nF E1 = <G> <F E1>\nG = \n", ""},
      // Recognition impossible: at the activation, and for the entry.
      {"-Wall", "GO = <F 'x'>\nF 'a' = \n",
       "f.ref:1:6: warning: no sentence of F can match the argument of this activation: its "
       "step would end the run (recognition impossible) [-Wrecognition-impossible]\n"},
      {"-Wall", "GO = <F 'x'> <F 'a' 'b'> <F 'a'>\nF 'a' = \n  (E1) S2 = E1\n",
       "f.ref:1:6: warning: no sentence of F can match the argument of this activation: its "
       "step would end the run (recognition impossible) [-Wrecognition-impossible]\n"
       "f.ref:1:14: warning: no sentence of F can match the argument of this activation: its "
       "step would end the run (recognition impossible) [-Wrecognition-impossible]\n"},
      {"-Wall", "GO 'a' = \n",
       "f.ref:1:1: warning: no sentence of GO, the entry function, "
       "matches the empty argument the run begins with "
       "[-Wrecognition-impossible]\n"},
      // Arguments that may match: unknown lengths, variables, activations.
      {"-Wall",
       "GO = <F <G>> <H 'x' 'y'> <W 'q'>\nF 'a' = \nG = 'a'\nH E1 'y' = \nW S(D)1 = \n  "
       "S('q')1 = \n",
       ""},
      {"-Wall", "GO = <F 'x'>\nF S1 E2 = <F E2> <G S1>\n  = \nG 'x' = \n  (E1) = \n", ""},
      // Functions that nothing can call; a label written anywhere is a use.
      {"-Wall", "GO = /K/\nF = <G>\nG = <F>\nH = \nK = \n",
       "f.ref:2:1: warning: function F is never used: only functions that are never used name "
       "it (G) [-Wunused-function]\n"
       "f.ref:3:1: warning: function G is never used: only functions that are never used name "
       "it (F) [-Wunused-function]\n"
       "f.ref:4:1: warning: function H is never used [-Wunused-function]\n"},
      {"-Wall", "  ENTRY M\nGO = \nM = <GO>\n", ""},
      // Variables that do nothing; one that is compared is used.
      {"-Wextra", "GO = <F 'ab'>\nF S1 E2 = E2\n  (S1) S1 e.rest = \n",
       "f.ref:2:3: warning: variable S1 is bound but never used [-Wunused-variable]\n"
       "f.ref:3:11: warning: variable e.rest is bound but never used [-Wunused-variable]\n"},
      // The default set reports none of these.
      {"", "GO 'a' = \nF = <G>\nG = <F S1>\n",
       "f.ref:3:8: error: variable S1 is not bound in "
       "the left part\n"},
      {"", "GO 'a' = \nF S1 = \n", ""},
  };
  check(table, std::size(table));
}

TEST(CompilerWarnings, Options) {
  // One source with one finding for each group: sentence 2 of F for the default set, function G
  // for -Wall and its variable S1 for -Wextra. Which lines come out shows which groups are on.
  const char* src = "GO = <F 'a'>\nF E1 = E1\n  'a' = 'b'\nG S1 = \n";
  const std::string unreachable =
      "f.ref:3:3: warning: sentence 2 of F is never reached: sentence 1 takes every argument "
      "it matches [-Wunreachable-sentence]\n"
      "f.ref:2:3: note: sentence 1 of F, which matches first\n";
  const std::string unused = "f.ref:4:1: warning: function G is never used [-Wunused-function]\n";
  // The variable is on the same line as the unused function, at column 3 instead of 1, so when
  // both are reported the function comes first.
  const std::string unused_var =
      "f.ref:4:3: warning: variable S1 is bound but never used [-Wunused-variable]\n";
  EXPECT_EQ(diagnostics(src), unreachable);
  EXPECT_EQ(diagnostics(src, "-Wall"), unreachable + unused);
  // The unused function is missing here: -Wextra does not bring in -Wall, and both must be given
  // to get everything.
  EXPECT_EQ(diagnostics(src, "-Wextra"), unreachable + unused_var);
  EXPECT_EQ(diagnostics(src, "-Wall -Wextra -Wno-unreachable-sentence"), unused + unused_var);
  // A single option adds to the default set and does not replace it.
  EXPECT_EQ(diagnostics(src, "-Wunused-function"), unreachable + unused);
  // An explicit choice wins over a set, and the last of two choices wins.
  EXPECT_EQ(diagnostics(src, "-Wno-unused-function -Wall"), unreachable);
  // This line and the next give the same two options in opposite order, so only their order can
  // explain the different results.
  EXPECT_EQ(diagnostics(src, "-Wno-unused-function -Wunused-function"), unreachable + unused);
  EXPECT_EQ(diagnostics(src, "-Wunused-function -Wno-unused-function"), unreachable);

  // The reference for the comparisons below: warnings alone leave ok set, errors empty and the
  // image filled.
  compiler::Output plain = compiler::compile("f.ref", src, with(""));
  ASSERT_TRUE(plain.ok);
  EXPECT_TRUE(plain.errors.empty());
  EXPECT_FALSE(plain.image.empty());
  // With -Werror the same findings count as errors, so ok is false and no image is handed out.
  compiler::Output strict = compiler::compile("f.ref", src, with("-Wall -Werror"));
  EXPECT_FALSE(strict.ok);
  EXPECT_TRUE(strict.image.empty());
  // Two warnings were turned into errors. The note that goes with the first is not counted among
  // them.
  ASSERT_EQ(strict.errors.size(), 2u);
  EXPECT_EQ(compiler::format("f.ref", strict.errors[0]),
            "f.ref:3:3: error: sentence 2 of F is never reached: sentence 1 takes every argument "
            "it matches [-Werror=unreachable-sentence]");
  // The note keeps its severity and its place in diagnostics, directly after the error it
  // explains. Index 1 of errors would be the unused function instead.
  EXPECT_EQ(compiler::format("f.ref", strict.diagnostics[1]),
            "f.ref:2:3: note: sentence 1 of F, which matches first");
  // Nothing asked for, nothing to fail on.
  EXPECT_TRUE(compiler::compile("f.ref", src, with("-Wno-unreachable-sentence -Werror")).ok);

  // The image and the text form are the same whatever is asked for.
  for (const char* flags : {"-Wall -Wextra", "-Wno-unreachable-sentence", "-Wall -Wextra"}) {
    // Each round compiles twice with the text form on, once with the flags and once with default
    // options. The image is compared with plain, which was made without the text form, so asking
    // for the text must not change the image either.
    compiler::Options o = with(flags);
    o.text_form = true;
    compiler::Output out = compiler::compile("f.ref", src, o);
    compiler::Options p;
    p.text_form = true;
    compiler::Output base = compiler::compile("f.ref", src, p);
    EXPECT_EQ(out.image, plain.image) << flags;
    EXPECT_EQ(out.text, base.text) << flags;
  }

  std::string error;
  compiler::Warnings w;
  // The beginning of a valid option name is not accepted as an abbreviation. The function reports
  // this by returning false and filling error, and the message quotes the option as it was
  // written.
  EXPECT_FALSE(compiler::warning_option("-Wunreachable", w, error));
  EXPECT_EQ(error, "unknown warning option '-Wunreachable'");
  EXPECT_FALSE(compiler::warning_option("-Wno-such", w, error));
}

TEST(CompilerWarnings, Hints) {
  // A hint is a note at the same position as its error. The near names cover a missing letter
  // (REVERS), swapped letters (Lopo), a different case (Prout), and the same index under another
  // variable type (e.1 for s.1). The limits matter as much: e2 is one character away from e1 but
  // gets no note. For Refal-5 source one error stands for all the others, placed at $ENTRY or,
  // without it, at the first brace, column 9 of "Reverse {". In '{;}' { only the unquoted brace at
  // column 12 counts.
  const Case table[] = {
      {"", "GO = <Prout 'x'>\n",
       "f.ref:1:7: error: unknown function Prout\n"
       "f.ref:1:7: note: did you mean 'prout'?\n"},
      {"", "GO = <REVERS 'ab'>\nREVERSE E1 = E1\n",
       "f.ref:1:7: error: unknown function REVERS\n"
       "f.ref:1:7: note: did you mean 'REVERSE'?\n"},
      {"", "GO = /Lopo/\nLoop = \n",
       "f.ref:1:6: error: unknown function Lopo\n"
       "f.ref:1:6: note: did you mean 'Loop'?\n"},
      {"", "GO e.First e.Second = e.Secnd\n",
       "f.ref:1:23: error: variable e.Secnd is not bound in the left part\n"
       "f.ref:1:23: note: did you mean 'e.Second'?\n"},
      {"", "GO s.1 = e.1\n",
       "f.ref:1:10: error: variable e.1 is not bound in the left part\n"
       "f.ref:1:10: note: did you mean 's.1'?\n"},
      {"", "GO Ex = eX\n",
       "f.ref:1:9: error: variable eX is not bound in the left part\n"
       "f.ref:1:9: note: did you mean 'Ex'?\n"},
      // A built-in by another case or under another system's name: the
      // EXTRN line that gives it that name.
      {"", "GO = <PRINT 'x'>\n",
       "f.ref:1:7: error: unknown function PRINT\n"
       "f.ref:1:7: note: did you mean 'print'? To call the built-in print by the name PRINT, "
       "add the line '         EXTRN PRINT(print)'\n"},
      {"", "GO = <Card>\n",
       "f.ref:1:7: error: unknown function Card\n"
       "f.ref:1:7: note: did you mean 'read-console'? To call the built-in read-console by the "
       "name Card, add the line '         EXTRN Card(read-console)'\n"},
      // Nothing near: no note.
      {"", "GO = <X> <ABCDEFG>\nF e1 = e2\n",
       "f.ref:1:7: error: unknown function X\n"
       "f.ref:1:11: error: unknown function ABCDEFG\n"
       "f.ref:2:8: error: variable e2 is not bound in the left part\n"},
      // Source in Refal-5: one line instead of its errors.
      {"", "$ENTRY Go {\n  = <Prout 'Hello'>;\n}\n",
       "f.ref:1:1: error: this looks like Refal-5 source ($ENTRY and braces): rf2c reads "
       "Refal-2, where a function is its name in the first column and its sentences, one a line, "
       "with no braces and no ';' (docs/refal2.md)\n"},
      {"", "* Refal-5\nReverse {\n  t.1 e.2 = <Reverse e.2> t.1;\n  = ;\n}\n",
       "f.ref:2:9: error: this looks like Refal-5 source (braces): rf2c reads Refal-2, where a "
       "function is its name in the first column and its sentences, one a line, with no braces "
       "and no ';' (docs/refal2.md)\n"},
      // Single signs of Refal-5.
      {"", "GO = <print \"x\">;\n",
       "f.ref:1:13: error: unexpected character '\"'\n"
       "f.ref:1:13: note: characters are quoted with ' in Refal-2: 'abc'\n"
       "f.ref:1:17: error: unexpected character ';'\n"
       "f.ref:1:17: note: a sentence ends with its line; Refal-2 has no ';'\n"},
      // A stray brace in Refal-2 is only itself; quoted braces are text.
      {"", "GO = '{;}' {\n", "f.ref:1:12: error: unexpected character '{'\n"},
      {"", "GO = '{' <print '}'>\n", ""},
  };
  check(table, std::size(table));
}

TEST(CompilerWarnings, NoCascades) {
  const Case table[] = {
      // A definition that was refused is not unknown where it is used.
      {"", "rf2-x = \nGO = <rf2-x> /rf2-x/\n",
       "f.ref:1:1: error: names beginning with rf2- belong to the library: rf2-x\n"},
      {"", "  EMPTY rf2-e\n  ENTRY rf2-e\nGO = /rf2-e/\n",
       "f.ref:1:9: error: names beginning with rf2- belong to the library: rf2-e\n"},
      {"", "  EXTRN nosuch, P(nosuch2)\nGO = <nosuch> <P>\n",
       "f.ref:1:9: error: nosuch is no built-in function\n"
       "f.ref:1:19: error: nosuch2 is no built-in function\n"},
      // A label line without its blank still defines the function, and the
      // lines after it are its sentences.
      {"", "GO= <F>\n  'x' = 'y'\nF = <GO>\n",
       "f.ref:1:3: error: a blank must follow the function name GO\n"},
      // A comment after the code is one error, not one for each word.
      {"", "F e1 ',' e2 = (e1)(e2)    * <F 'a,b'> gives ('a')('b')\n",
       "f.ref:1:27: error: no element begins with '*' (a comment is a line of its own)\n"},
      // A program with errors gets no warnings: what they would say may
      // come from the error.
      {"-Wall", "GO = <F> <X>\nF E1 = \n  = \nH = \n", "f.ref:1:11: error: unknown function X\n"},
      // A library helper the program calls is still unknown.
      {"", "GO = <rf2-z0>\n", "f.ref:1:7: error: unknown function rf2-z0\n"},
  };
  check(table, std::size(table));
}

// The Refal-2 programs of the project give no warning of the default set.
TEST(CompilerWarnings, ProjectSourcesAreClean) {
  namespace fs = std::filesystem;
  // Counts the programs that compile, so that the test cannot pass merely because it found none.
  int compiled = 0;
  for (const char* dir : {"tests/refal", "examples"}) {
    // Looks only at the files directly in each directory, not in subdirectories. The path starts
    // at RF2_SOURCE_DIR, so the directory the test is run from does not matter. A missing
    // directory throws, which also fails the test.
    for (const auto& entry : fs::directory_iterator(fs::path(RF2_SOURCE_DIR) / dir)) {
      if (entry.path().extension() != ".ref") continue;
      std::string text, error;
      ASSERT_TRUE(testing::read_file(entry.path().string(), text));
      // One file may hold several cases, each with a file name and a source of its own, and each
      // is compiled separately.
      for (const testing::Case& c : testing::parse_case_file(entry.path().string(), text, error)) {
        // No options are passed, so this is the default set.
        compiler::Output out = compiler::compile(c.file, c.source);
        // Errors are passed over here. Everything else fails the test, notes included, even a note
        // that belongs to an error.
        for (const auto& d : out.diagnostics)
          if (d.severity != compiler::Severity::Error)
            ADD_FAILURE() << c.name << ": " << compiler::format(c.file, d);
        // Adds 1 for a program that compiled and 0 for one that did not.
        compiled += out.ok;
      }
    }
  }
  // A lower bound and not an exact count, so programs can be added without touching the test.
  EXPECT_GT(compiled, 30);
}

// ---- rf2c and rf2 ---------------------------------------------------------------

class Warnings : public ::testing::Test {
 protected:
  void put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(testing::write_file(dir_.file(name), text));
  }
  // Uses EXPECT_TRUE because ASSERT_TRUE returns without a value and cannot stand in a function
  // that returns a string. After a failed read the caller still gets s, so a test that depends on
  // the content has to check it.
  std::string get(const std::string& name) {
    std::string s;
    EXPECT_TRUE(testing::read_file(dir_.file(name), s)) << name;
    return s;
  }
  // The program is a parameter because these tests run both the compiler and the interpreter, in
  // the same directory, so that one can read what the other wrote.
  testing::ProcessResult run(const char* program, std::vector<std::string> args) {
    return testing::run_process(program, args, "", dir_.path());
  }
  testing::TempDir dir_;
};

// Sentence 1 of F takes every argument, so sentence 2 with its S1 and E2 is never reached, and
// nothing calls G. The program still compiles and prints, which lets the tests compare its output
// as well as its warnings.
constexpr const char* kWarned = "GO = <F 'ab'>\nF E1 = <print-line E1>\n  S1 E2 = \nG = \n";
// What the default set says about kWarned when it is stored as w.ref. The unused variables and the
// unused function are not in it, as they need -Wextra and -Wall.
constexpr const char* kWarning =
    "w.ref:3:3: warning: sentence 2 of F is never reached: sentence 1 takes every argument it "
    "matches [-Wunreachable-sentence]\n"
    "w.ref:2:3: note: sentence 1 of F, which matches first\n";

TEST_F(Warnings, Rf2cPrintsThemAndTheImageStaysTheSame) {
  put("w.ref", kWarned);
  auto p = run(RF2C_BINARY, {"w.ref"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, "");
  // Warnings go to standard error and leave the exit status at 0.
  EXPECT_EQ(p.err, kWarning);
  std::string image = get("w.img");
  ASSERT_FALSE(image.empty());
  // The separate output name keeps this run from writing over w.img, so the two images come from
  // different runs.
  p = run(RF2C_BINARY, {"-Wall", "-Wextra", "-o", "all.img", "w.ref"});
  EXPECT_EQ(p.status, 0);
  // Four findings in the order of their lines and columns. Two of them share 3:3, the sentence and
  // its first variable S1, and there the unreachable sentence comes first, followed by its note.
  EXPECT_EQ(p.err, std::string(kWarning) +
                       "w.ref:3:3: warning: variable S1 is bound but never used "
                       "[-Wunused-variable]\n"
                       "w.ref:3:6: warning: variable E2 is bound but never used "
                       "[-Wunused-variable]\n"
                       "w.ref:4:1: warning: function G is never used [-Wunused-function]\n");
  EXPECT_EQ(get("all.img"), image);
  // With the only default warning switched off the compiler is silent, and the image is still the
  // same.
  p = run(RF2C_BINARY, {"-Wno-unreachable-sentence", "-o", "none.img", "w.ref"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(get("none.img"), image);
}

TEST_F(Warnings, WerrorFailsTheCompile) {
  put("w.ref", kWarned);
  auto p = run(RF2C_BINARY, {"-Werror", "w.ref"});
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.out, "");
  // The label changes from warning to error and the option in brackets to -Werror=, while the note
  // remains a note. The unused function is not mentioned: -Werror raises what is reported and
  // turns nothing on.
  EXPECT_EQ(p.err,
            "w.ref:3:3: error: sentence 2 of F is never reached: sentence 1 takes every argument "
            "it matches [-Werror=unreachable-sentence]\n"
            "w.ref:2:3: note: sentence 1 of F, which matches first\n");
  // The directory is new for each test, so a w.img found here could only come from this run.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("w.img")));
  p = run(RF2C_BINARY, {"-Wfoo", "w.ref"});
  // An unknown option is a mistake in the command line and gives 64, unlike the 1 of a failed
  // compile.
  EXPECT_EQ(p.status, 64);
  EXPECT_EQ(p.err, "rf2c: unknown warning option '-Wfoo' ('rf2c --help' lists the options)\n");
  p = run(RF2C_BINARY, {"--help"});
  // The blanks are part of the text searched for, so a change to the column widths of the help
  // needs a change here. The words in brackets tell what turns the option on: the default set or
  // -Wextra.
  EXPECT_NE(p.out.find("  -Wunreachable-sentence    (on) "), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("  -Wunused-variable         (-Wextra) "), std::string::npos);
}

// rf2 PROG.ref: the default warnings on standard error, errors with their
// notes as rf2c prints them; standard output is the run's alone.
TEST_F(Warnings, Rf2RunningASourcePrintsThem) {
  put("w.ref", kWarned);
  auto p = run(RF2_BINARY, {"w.ref"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, kWarning);
  // Must succeed before the next step, which runs the w.img written here.
  ASSERT_EQ(run(RF2C_BINARY, {"w.ref"}).status, 0);
  auto image = run(RF2_BINARY, {"w.img"});
  // Running the source directly and running its compiled image must print the same. The warnings
  // belong to compiling, so the run of the image leaves standard error empty.
  EXPECT_EQ(p.out, image.out);
  EXPECT_EQ(image.err, "");
  put("bad.ref", "GO = <Prout 'x'>\n");
  p = run(RF2_BINARY, {"bad.ref"});
  EXPECT_EQ(p.status, 1);
  // Nothing is run when the compile fails, so standard output stays empty.
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err,
            "bad.ref:1:7: error: unknown function Prout\n"
            "bad.ref:1:7: note: did you mean 'prout'?\n");
}

}  // namespace
}  // namespace rf2
