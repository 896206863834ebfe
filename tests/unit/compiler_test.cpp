// The compiler's errors: a table of sources that must not compile, with the
// first error each must give; all the errors of a file in one run; the
// limits of the byte code; and the rf2c command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "asm/asm.h"
#include "compiler/compiler.h"
#include "support/process.h"

namespace rf2 {
namespace {

using compiler::compile;

// Gives a table row one string to compare. A source that compiles yields "(compiled)", which no
// expected text equals, so the mismatch is reported without reading errors[0] of an empty list. A
// failed compile must therefore leave at least one entry in errors.
std::string first_error(const std::string& source) {
  compiler::Output out = compile("f.ref", source);
  if (out.ok) return "(compiled)";
  return compiler::format("f.ref", out.errors[0]);
}

// Both members point at string literals, which outlive the table. The expected text is the whole
// formatted line, with file, line and column, so a message reported at the wrong place fails too.
struct MustFail {
  const char* source;
  const char* first_error;
};

TEST(Compiler, MustFailTable) {
  // Lines and columns count from 1: in "GO = <NOPE>" the '<' is column 6 and the name column 7.
  // The doubled backslashes are C++ escapes, so the compiler sees 'a\qb' with one backslash, at
  // column 8. A row fixes the first error only; its source may give more.
  const MustFail table[] = {
      {"GO = <NOPE>", "f.ref:1:7: error: unknown function NOPE"},
      {"GO = /NOPE/", "f.ref:1:6: error: unknown function NOPE"},
      {"GO = e1", "f.ref:1:6: error: variable e1 is not bound in the left part"},
      {"GO e.x = e.y", "f.ref:1:10: error: variable e.y is not bound in the left part"},
      {"GO <F> = \nF =", "f.ref:1:4: error: an activation in the left part of a sentence"},
      {"GO K /F/ . = \nF =", "f.ref:1:4: error: an activation in the left part of a sentence"},
      {"GO (e1 = e1", "f.ref:1:4: error: '(' is never closed in its part of the sentence"},
      {"GO e1) = e1", "f.ref:1:6: error: ')' with no '(' open"},
      {"GO = <GO", "f.ref:1:6: error: '<' is never closed by '>' in its part of the sentence"},
      {"GO = K /GO/", "f.ref:1:6: error: 'K' is never closed by '.' in its part of the sentence"},
      {"GO = <GO .", "f.ref:1:10: error: '.' where '>' must close the '<' of column 6"},
      {"GO = K /GO/ >", "f.ref:1:13: error: '>' where '.' must close the 'K' of column 6"},
      {"GO = (<GO)>", "f.ref:1:10: error: ')' where '>' must close the '<' of column 7"},
      {"GO = /40000/", "f.ref:1:6: error: number 40000 out of range: a number in the source lies in -32768..32767"},
      {"GO = /-32769/", "f.ref:1:6: error: number -32769 out of range: a number in the source lies in -32768..32767"},
      {"GO = 12", "f.ref:1:6: error: a number is written between slashes, as /12/"},
      {"GO S(x)1 = ", "f.ref:1:6: error: bad specifier: it holds quoted characters and the classes D and L, after an optional ^"},
      {"GO S('a'", "f.ref:1:5: error: unterminated specifier: ')' is missing"},
      {"GO S('a')1 S('b')1 = ", "f.ref:1:12: error: a specifier stands on the first occurrence of S1 only"},
      {"GO s1 = S(D)1", "f.ref:1:9: error: a specifier in the right part (it belongs on the first occurrence of s1 in the left part)"},
      {"GO = 'abc", "f.ref:1:6: error: unterminated quote: a quoted text ends on its own line"},
      {"GO = 'a\\qb'", "f.ref:1:8: error: unknown escape \\q (the escapes are \\n \\r \\t \\\\ \\' and \\xHH)"},
      {"GO = '\\x4'", "f.ref:1:7: error: \\x needs two hexadecimal digits"},
      {"  ENTRY GO\n  ENTRY F\nGO =\nF =", "f.ref:2:9: error: ENTRY twice: the entry function is GO"},
      {"  ENTRY G\nGO =", "f.ref:1:9: error: the entry function G is not defined"},
      {"GO =\nGO = 'x'", "f.ref:2:1: error: GO is defined twice (first on line 1)"},
      {"  EMPTY F\nGO =\nF = 'x'", "f.ref:3:1: error: sentences under the name F, which is declared EMPTY"},
      {"  SWAP F\nGO =\nF = 'x'", "f.ref:3:1: error: sentences under the name F, which is declared SWAP"},
      {"  EMPTY F, F\nGO =", "f.ref:1:12: error: F is declared twice (first on line 1)"},
      {"GO E = ", "f.ref:1:4: error: variable E without an index: write one letter or digit after it, or a dot and a name"},
      {"GO e. = ", "f.ref:1:4: error: variable e without an index: write one letter or digit after it, or a dot and a name"},
      {"GO= 'x'", "f.ref:1:3: error: a blank must follow the function name GO"},
      {"'x' = 'x'", "f.ref:1:1: error: a line that begins in its first column begins with a function name (or '*' for a comment)"},
      {"  = 'x'", "f.ref:1:3: error: a sentence before the first function name"},
      {"GO = 'a' +\n* no comment here", "f.ref:2:1: error: no element begins with '*' (a comment is a line of its own)"},
      {"GO = 'a' = 'b'", "f.ref:1:10: error: a second '=' in one sentence"},
      {"GO 'a'", "f.ref:1:4: error: a sentence needs '=' between its left and its right part"},
      {"rf2-x =", "f.ref:1:1: error: names beginning with rf2- belong to the library: rf2-x"},
      {"  EXTRN nosuch\nGO =", "f.ref:1:9: error: nosuch is no built-in function"},
      {"  EXTRN P(nosuch)\nGO =", "f.ref:1:11: error: nosuch is no built-in function"},
      {"  EXTRN P(numb)\nGO =", "f.ref:1:11: error: numb is no built-in function (a library function is named as it is)"},
      {"GO = < F>", "f.ref:1:6: error: '<' must be followed directly by a function name"},
      {"GO = K 'x' .", "f.ref:1:6: error: an activation must begin with a function name, a variable or an activation"},
      {"GO = <GO> K .", "f.ref:1:11: error: an activation must begin with a function name, a variable or an activation"},
      {"GO = F", "f.ref:1:6: error: unexpected 'F': a function name stands between slashes (/NAME/) or after '<'"},
      {"GO = /a b/", "f.ref:1:6: error: '/' opens a function name or a number, and a second '/' ends it"},
      {"GO = //", "f.ref:1:6: error: nothing between the slashes"},
      {"GO = /1x/", "f.ref:1:6: error: '1x' between slashes is no function name or number"},
      {"  SWAP BOX\nGO = <GO>", "f.ref:2:7: error: the entry function GO may not be activated again: its SWAP cells would be created anew, empty"},
      {"GO ENTRY", "f.ref:1:4: error: only START may follow a function name; ENTRY stands on a line of its own, after a blank"},
      {"GO =\nP START", "f.ref:2:1: error: START belongs on the first line of the program"},
      {"  EMPTY", "f.ref:1:3: error: EMPTY needs at least one name"},
      {"  EMPTY A,,B\nGO =", "f.ref:1:11: error: a name is missing before ','"},
      {"* only a comment", "f.ref:1:1: error: the program defines no function"},
      {"  ENTRY F\n  EMPTY F\nGO =", "f.ref:1:9: error: the entry function F must be a function with sentences"},
      {"X = K . <prout>", "f.ref:1:5: error: an activation must begin with a function name, a variable or an activation"},
      {"+", "f.ref:1:1: error: the program defines no function"},
      {"  +\n\n+", "f.ref:1:1: error: the program defines no function"},
  };
  for (const auto& c : table) {
    // The same check serves every row, so the trace adds the source to the failure message.
    // EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch.
    SCOPED_TRACE(c.source);
    EXPECT_EQ(first_error(c.source), c.first_error);
  }
}

TEST(Compiler, LongNames) {
  // The two lengths lie on either side of the limit: 255 is the longest name accepted, 256 the
  // shortest refused.
  std::string n255(255, 'F'), n256(256, 'F');
  // The name is both defined and activated, so the full length has to pass in both places.
  EXPECT_TRUE(compile("f.ref", n255 + " = <" + n255 + ">").ok);
  EXPECT_EQ(first_error(n256 + " ="),
            "f.ref:1:1: error: a function name has at most 255 characters; this one has 256");
  // A name in a declaration is held to the same limit and reported where it begins: two blanks,
  // EMPTY and a blank fill columns 1 to 8, which puts the name at column 9.
  EXPECT_EQ(first_error("GO =\n  EMPTY " + n256),
            "f.ref:2:9: error: a function name has at most 255 characters; this one has 256");
}

TEST(Compiler, NestingDepth) {
  // The brackets are balanced for any n, so depth is the only thing that can be wrong with the
  // source.
  auto nested = [](int n) { return "GO = " + std::string(size_t(n), '(') + std::string(size_t(n), ')'); };
  EXPECT_TRUE(compile("f.ref", nested(1000)).ok);
  // "GO = " takes five columns, so bracket k stands at column 5 + k and the first one too deep,
  // number 1001, at 1006. The source goes on far beyond that, yet the error is placed at the
  // bracket that passes the limit.
  EXPECT_EQ(first_error(nested(100000)),
            "f.ref:1:1006: error: brackets and activations nested more than 1000 deep");
}

TEST(Compiler, EveryErrorOfTheFileInOneRun) {
  // Each line has one mistake of its own: an unknown function, an unbound variable, an open quote
  // and an open bracket. None of them may hide the errors of later lines.
  compiler::Output out = compile("f.ref", "GO = <A>\nF e1 = e2\nG = 'x\nH (=\n");
  ASSERT_FALSE(out.ok);
  // The exact count also shows that no mistake causes a second error. It must be an ASSERT,
  // because the lines below index the list up to 3.
  ASSERT_EQ(out.errors.size(), 4u);
  EXPECT_EQ(out.errors[0].line, 1);
  EXPECT_EQ(out.errors[1].line, 2);
  EXPECT_EQ(out.errors[2].line, 3);
  EXPECT_EQ(out.errors[3].line, 4);
  // A failed compile hands out no partial image.
  EXPECT_TRUE(out.image.empty());
}

// A line left blank by its continuations is a blank line: it adds no
// sentence and no error, wherever it stands.
TEST(Compiler, BlankContinuedLines) {
  EXPECT_TRUE(compile("f.ref", "GO\n +").ok);
  EXPECT_TRUE(compile("f.ref", "GO = 'a'\n  +\n\t+").ok);
  // The unexpected A is the one real error here; a second entry in the list would come from the
  // blank continued line.
  compiler::Output out = compile("f.ref", "GO = A\n  +");
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(compiler::format("f.ref", out.errors[0]),
            "f.ref:1:6: error: unexpected 'A': a function name stands between slashes (/NAME/) "
            "or after '<'");
}

// The library is read once per process: what one compile adds to the
// functions it includes (the character sentences of type, the labels name
// knows) must not reach the next compile.
TEST(Compiler, EveryCompileStartsFromTheSameLibrary) {
  // Both programs call prout and type but with different arguments, a character in one and a
  // function label in the other, so each makes its own additions to the same library functions.
  const std::string a = "GO = <prout /GO/ <type 'x'>>";
  const std::string b = "GO = <prout /F/ /GO/ <type /F/>>\nF =";
  compiler::Output first = compile("f.ref", a, true);
  ASSERT_TRUE(first.ok);
  // This compile has to stand between the two of program a: anything it left behind in the library
  // would show up in the second result.
  ASSERT_TRUE(compile("f.ref", b, true).ok);
  compiler::Output again = compile("f.ref", a, true);
  // The text form is compared as well as the image, so a leftover sentence or label shows in
  // readable form.
  EXPECT_EQ(again.text, first.text);
  EXPECT_EQ(again.image, first.image);
}

// A left part of n S variables, s.v1 ... s.vn.
std::string symbols(int n) {
  // For n = 2 the result is "F s.v1 s.v2 = ". The names differ, so every variable is a first
  // occurrence and counts separately.
  std::string s = "F";
  for (int i = 1; i <= n; ++i) s += " s.v" + std::to_string(i);
  return s + " = ";
}

// A left part of n E variables: n - 1 of them are opened.
std::string opens(int n) {
  // For n = 3 the result is "F e.v1 e.v2 e.v3 = ". The last variable takes whatever is left, so
  // only the first two are opened.
  std::string s = "F";
  for (int i = 1; i <= n; ++i) s += " e.v" + std::to_string(i);
  return s + " = ";
}

TEST(Compiler, ElementTableLimit) {
  // 3 fixed entries and one a variable: 97 fit, 98 do not.
  EXPECT_TRUE(compile("f.ref", "GO =\n" + symbols(97)).ok);
  // 3 + 98 = 101, one entry over the limit of 100, and the message has to give that sum. The error
  // is placed at the start of the sentence, column 3, after the name F and its blank.
  compiler::Output out = compile("f.ref", "GO =\n" + symbols(98));
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(compiler::format("f.ref", out.errors[0]),
            "f.ref:2:3: error: sentence 1 of F needs 101 element table entries; a sentence has "
            "100 (split the pattern over more functions)");
  // A move needs one entry more for its mark.
  EXPECT_FALSE(compile("f.ref", "GO =\n" + symbols(96) + " e.r = e.r").ok);
}

TEST(Compiler, BacktrackLimit) {
  // The last sentence: 31 open variables push 31 entries.
  EXPECT_TRUE(compile("f.ref", "GO =\n" + opens(32)).ok);
  // 33 variables open 32, one more than may be pushed. In the last check of this test, 32
  // variables push only 31, but the sentence that follows adds an alternative and makes it 32
  // again.
  compiler::Output out = compile("f.ref", "GO =\n" + opens(33));
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(compiler::format("f.ref", out.errors[0]),
            "f.ref:2:3: error: sentence 1 of F needs 32 backtrack entries; a sentence may push "
            "at most 31 (it opens too many E and V variables)");
  // A sentence with one after it pushes its alternative as well.
  EXPECT_FALSE(compile("f.ref", "GO =\n" + opens(32) + "\n  = ").ok);
}

TEST(Compiler, ImageLimit) {
  std::string src = "GO =\n";
  // 140 functions of 240 characters hold 33600 characters, more than the limit of 32500 even
  // before anything else in the image is counted. The numbers keep the names F0 to F139 distinct.
  for (int i = 0; i < 140; ++i) {
    src += "F";
    src += std::to_string(i);
    src += " = '";
    src.append(240, 'a');
    src += "'\n";
  }
  compiler::Output out = compile("f.ref", src);
  ASSERT_FALSE(out.ok);
  // The functions after the one that passes the limit must not add an error each.
  ASSERT_EQ(out.errors.size(), 1u);
  // The text searched for stops at "code of F", before the number. Which function passes the limit
  // depends on the size of everything before it, and the test does not fix that.
  EXPECT_NE(out.errors[0].message.find("passes its limit of 32500 bytes in the code of F"),
            std::string::npos)
      << out.errors[0].message;
  EXPECT_TRUE(out.image.empty());
}

TEST(Compiler, PositiveSpecifierOfMoreThan240Characters) {
  std::string chars;
  // 241 different characters, one more than the 240 in the test's name. Starting at 1 leaves out
  // the zero character.
  for (int c = 1; c <= 241; ++c) {
    char buf[8];
    // Every character is written as an escape, for example \x27 for the quote, so none of them can
    // end the quoted text or the line. An escape is four characters and a terminating zero, which
    // fits in buf.
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    chars += buf;
  }
  compiler::Output out = compile("f.ref", "GO S('" + chars + "')1 = ");
  ASSERT_FALSE(out.ok);
  // Column 5 is the opening bracket of the specifier: the error belongs to the set as a whole, not
  // to its last character.
  EXPECT_EQ(out.errors[0].column, 5);
  // Negated, any number of characters is fine.
  EXPECT_TRUE(compile("f.ref", "GO S(^'" + chars + "')1 = ").ok);
}

TEST(Compiler, TextFormAssemblesToTheImage) {
  // Names the text form must keep apart: the program's own add beside the
  // library's call of the built-in add, and a function named like a mnemonic.
  compiler::Output out = compile(
      "f.ref", "GO = <end <numb '7'>> <add>\nadd = \nend s1 = <print-line <to-decimal s1>>\n", true);
  ASSERT_TRUE(out.ok);
  // The text goes through the assembler as if it were a file named "text", a name used only for
  // messages. It has to be complete, as nothing else of the compile is passed on.
  AsmResult back = assemble(out.text, "text");
  ASSERT_TRUE(back.ok()) << back.errors[0] << "\n" << out.text;
  // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing both images byte by byte.
  EXPECT_TRUE(back.image == out.image);
}

// ---- the command line -------------------------------------------------------

class Rf2c : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works without its
  // directory.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  void put(const std::string& name, const std::string& text) {
    // When this fails it returns from put only: the test is marked as failed but its body goes on.
    ASSERT_TRUE(testing::write_file(dir_.file(name), text));
  }
  // The program runs inside the temporary directory with empty standard input, so the tests pass
  // bare file names and outputs land beside the sources.
  testing::ProcessResult rf2c(std::vector<std::string> args) {
    return testing::run_process(RF2C_BINARY, args, "", dir_.path());
  }
  bool exists(const std::string& name) { return std::filesystem::exists(dir_.file(name)); }
  // Google Test builds a new fixture for each test, so tests share no files. Without leading
  // colons, testing:: here means the namespace inside rf2, not Google Test's own.
  testing::TempDir dir_;
};

TEST_F(Rf2c, ErrorsGoToStandardErrorAndNoImageIsWritten) {
  put("bad.ref", "GO = <X>\nF = e1\n");
  auto p = rf2c({"bad.ref"});
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.out, "");
  // Both errors are expected in full, under the file name as it was given on the command line.
  EXPECT_EQ(p.err,
            "bad.ref:1:7: error: unknown function X\n"
            "bad.ref:2:5: error: variable e1 is not bound in the left part\n");
  EXPECT_FALSE(exists("bad.img"));
}

TEST_F(Rf2c, DefaultOutputNamesAndTheTextForm) {
  put("hello.ref", "GO = <print-line 'hi'>\n");
  auto p = rf2c({"hello.ref"});
  EXPECT_EQ(p.status, 0);
  // A compile without warnings is silent on both streams; joining them checks the two at once.
  EXPECT_EQ(p.out + p.err, "");
  EXPECT_TRUE(exists("hello.img"));
  p = rf2c({"-S", "hello.ref"});
  EXPECT_EQ(p.status, 0);
  std::string text, image;
  ASSERT_TRUE(testing::read_file(dir_.file("hello.r2s"), text));
  ASSERT_TRUE(testing::read_file(dir_.file("hello.img"), image));
  // The text written by -S is assembled and compared with the image byte for byte, so the two
  // files must describe the same program.
  AsmResult back = assemble(text, "hello.r2s");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::string(back.image.begin(), back.image.end()), image);
  p = rf2c({"-o", "other.bin", "hello.ref"});
  EXPECT_EQ(p.status, 0);
  EXPECT_TRUE(exists("other.bin"));
  // A dash as the file reads the source from standard input, and a dash after -o writes the image
  // to standard output. The rf2c helper always passes empty input, so run_process is called
  // directly.
  p = testing::run_process(RF2C_BINARY, {"-o", "-", "-"}, "GO = 'x'\n", dir_.path());
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out.size(), 9u);  // descriptor GO, B, y 'x', Z
  // The source already has the extension of an image, so its default output name would be the
  // source itself. The compile must refuse instead of replacing it.
  put("loop.img", "GO =\n");
  p = rf2c({"loop.img"});
  EXPECT_EQ(p.status, 1);
  EXPECT_NE(p.err.find("would overwrite the source"), std::string::npos);
}

TEST_F(Rf2c, HelpVersionAndBadArguments) {
  auto p = rf2c({"--help"});
  EXPECT_EQ(p.status, 0);
  // rfind with position 0 can match only at the start, so this tests a prefix. The rest of the
  // help text may change without breaking the test.
  EXPECT_EQ(p.out.rfind("usage: rf2c [-o OUT] [-S] [--no-map] [-W...] FILE|-\n", 0), 0u);
  p = rf2c({"--version"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out.rfind("rf2c ", 0), 0u);
  EXPECT_EQ(rf2c({}).status, 64);
  // No a.ref exists here, so status 64 shows that a bad option is refused before the source is
  // looked for. A command line that is well formed but names a missing file gives 1.
  EXPECT_EQ(rf2c({"-x", "a.ref"}).status, 64);
  EXPECT_EQ(rf2c({"missing.ref"}).status, 1);
}

}  // namespace
}  // namespace rf2
