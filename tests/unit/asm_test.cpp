// The assembler, the disassembler and the two command-line tools rf2asm and
// rf2dis. The byte encodings expected here are the instruction layouts of the
// image format, written out by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "asm/asm.h"
#include "isa/opcodes.h"
#include "support/process.h"

namespace rf2 {
namespace {

using Bytes = std::vector<uint8_t>;

// Assembles under the name f.r2s, which is why the expected error lines begin with it. A limit of
// 0 turns the size check off.
AsmResult assemble_text(const std::string& source, size_t limit = 32500) {
  AsmOptions options;
  options.size_limit = limit;
  return assemble(source, "f.r2s", options);
}

// One instruction in its two spellings, which must give the same bytes. The first byte is the
// opcode, and the coverage check counts on that.
struct Encoding {
  const char* mnemonic_form;
  const char* letter_form;  // nullptr for instructions without a letter
  Bytes bytes;
};

// Every instruction once, with operands that show the layout: unsigned bytes,
// little-endian 16-bit values, sign bits, strings with escapes.
const Encoding kEncodings[] = {
    {"symbol-left 'x'", "A 'x'", {0x41, 0x00, 0x78, 0x00}},
    {"symbol-right -32", "a -32", {0x61, 0x04, 0xE0, 0xFF}},
    {"chars-left \"xyz\"", "M \"xyz\"", {0x4D, 0x03, 0x78, 0x79, 0x7A}},
    {"chars-right \"\"", "m \"\"", {0x6D, 0x00}},
    {"empty", "B", {0x42}},
    {"enter-left", "C", {0x43}},
    {"split-right", "c", {0x63}},
    {"bracketed-left", nullptr, {0x91}},
    {"borders 3 5", "D 3, 5", {0x44, 0x03, 0x05}},
    {"any-left", "E", {0x45}},
    {"any-right", "e", {0x65}},
    {"term-left", "I", {0x49}},
    {"term-right", "i", {0x69}},
    {"same-left 3", "F 3", {0x46, 0x03}},
    {"same-right 0x04", "f 4", {0x66, 0x04}},
    {"rest", "G", {0x47}},
    {"rest-nonempty", "g", {0x67}},
    {"same-exp-left 6", "H 6", {0x48, 0x06}},
    {"same-exp-right 255", "h 255", {0x68, 0xFF}},
    {"open-nonempty", "j", {0x6A}},
    {"open", "J", {0x4A}},
    {"lengthen", "K", {0x4B}},
    {"alt 7", "L 7", {0x4C, 0x07}},
    {"set-begin 1 t 5", nullptr, {0x96, 0x01, 0x74, 0x05}},
    {"set-end", nullptr, {0x98}},
    {"set-chars \"a\\x8F\"", nullptr, {0xE9, 0x02, 0x61, 0x8F}},
    {"build-chars \"a\\n\"", "y \"a\\n\"", {0x79, 0x02, 0x61, 0x0A}},
    {"build-symbol %2 300", "Y %2 300", {0x59, 0x02, 0x2C, 0x01}},
    {"copy-symbol 3", "X 3", {0x58, 0x03}},
    {"copy-exp 4", "W 4", {0x57, 0x04}},
    {"mark", "v", {0x76}},
    {"transplant 4", "V 4", {0x56, 0x04}},
    {"lpar", "U", {0x55}},
    {"rpar", "T", {0x54}},
    {"call 32767", "s 32767", {0x73, 0xFF, 0x7F}},
    {"act", "S", {0x53}},
    {"dot", "R", {0x52}},
    {"fail", "z", {0x7A}},
    {"end", "Z", {0x5A}},
    {"name \"GO\"", "0 GO", {0x30, 0x02, 0x47, 0x4F}},
    {"builtin print", nullptr, {0x00, 0x08}},
    {"cell", "1", {0x31}},
    {"exchange 0x01020304", "2 0x01020304", {0x32, 0x04, 0x03, 0x02, 0x01}},
};

// Assembles both spellings of each row and collects the opcodes. The set must reach kOpCount, so
// an instruction added to the table without a row here fails the test. As a worked row, "a -32"
// gives 61 04 E0 FF: the opcode, tag 4 for a number, and -32 as 0xFFE0 with its low byte first.
TEST(Assembler, EncodesEveryInstructionByMnemonicAndLetter) {
  std::set<uint8_t> covered;
  for (const Encoding& e : kEncodings) {
    covered.insert(e.bytes[0]);
    AsmResult r = assemble_text(e.mnemonic_form);
    // The message is evaluated only when the assertion fails, so errors[0] is not touched while
    // the list is empty.
    ASSERT_TRUE(r.ok()) << e.mnemonic_form << ": " << r.errors[0];
    EXPECT_EQ(r.image, e.bytes) << e.mnemonic_form;
    if (e.letter_form) {
      AsmResult l = assemble_text(e.letter_form);
      ASSERT_TRUE(l.ok()) << e.letter_form << ": " << l.errors[0];
      EXPECT_EQ(l.image, e.bytes) << e.letter_form;
    }
  }
  EXPECT_EQ(covered.size(), size_t(kOpCount)) << "an instruction of the table has no encoding here";
}

TEST(Assembler, SymbolForms) {
  // A character is tag 0 and its code, a number tag 4, an explicit tag takes
  // any 16-bit value or character.
  EXPECT_EQ(assemble_text("Y '\\xE0'").image, (Bytes{0x59, 0x00, 0xE0, 0x00}));
  // The lowest value allowed, 0x8000 in two's complement, is stored as 00 80.
  EXPECT_EQ(assemble_text("Y -32768").image, (Bytes{0x59, 0x04, 0x00, 0x80}));
  EXPECT_EQ(assemble_text("Y %6 -5").image, (Bytes{0x59, 0x06, 0xFB, 0xFF}));
  // The explicit tag replaces the tag 0 that a character has by itself; the value is still its
  // code, 0x41.
  EXPECT_EQ(assemble_text("Y %4 'A'").image, (Bytes{0x59, 0x04, 0x41, 0x00}));
  // The middle operand is one byte and may be a number as well as a letter: 0x7A here is the same
  // byte as z.
  EXPECT_EQ(assemble_text("set-begin 2 0x7A 3").image, (Bytes{0x96, 0x02, 0x7A, 0x03}));
  EXPECT_EQ(assemble_text("builtin 99").image, (Bytes{0x00, 99}));
}

// The comments in the source give each line's offset and bytes. A distance for alt counts from the
// alt instruction itself (4 + 5 = 9), while call and /NAME/ hold absolute offsets, with tag 2 in a
// symbol. Both P and C are used or defined so that forward and backward references occur. The
// label of .cell stands on the name descriptor at 19, one byte past the cell instruction at 18.
TEST(Assembler, LabelsDirectivesAndFunctionKinds) {
  const char* source =
      ".func GO          ; 0: 30 02 47 4F\n"
      "  alt next        ; 4: 4C 05 -> 9\n"
      "  call P          ; 6: 73 0D 00\n"
      "next:\n"
      "  Y /P/           ; 9: 59 02 0D 00\n"
      ".stub P print     ; 13: 30 01 50 00 08\n"
      ".cell C           ; 18: 31, C = 19: 30 01 43, 32 00 00 00 00\n"
      "  A /C/           ; 27: 41 02 13 00\n"
      "  call /GO/       ; 31: 73 00 00\n"
      ".bytes 1 'a' \"bc\"\n"
      ".fill 3 0xEE\n"
      ".fill 2\n";
  AsmResult r = assemble_text(source);
  ASSERT_TRUE(r.ok()) << r.errors[0];
  // The last four lines give 01 'a' 'b' 'c', three bytes of 0xEE and two zeros, since .fill
  // without a value fills with zero.
  Bytes expect = {0x30, 0x02, 'G', 'O', 0x4C, 0x05, 0x73, 0x0D, 0x00, 0x59, 0x02, 0x0D, 0x00,
                  0x30, 0x01, 'P', 0x00, 0x08, 0x31, 0x30, 0x01, 'C', 0x32, 0x00, 0x00, 0x00,
                  0x00, 0x41, 0x02, 0x13, 0x00, 0x73, 0x00, 0x00, 0x01, 'a',  'b',  'c',  0xEE,
                  0xEE, 0xEE, 0x00, 0x00};
  EXPECT_EQ(r.image, expect);
}

// A source with a mistake and the error it must give. Lines and columns count from 1, and the
// column is that of the offending operand, or of the instruction when an operand is missing.
struct BadSource {
  const char* source;
  const char* error;  // the whole first error line
};

// Some rows sit right at a limit. In the "far" row alt takes 2 bytes and the fill 300, hence 302.
// A label must be at least 1 byte away, though a plain number may be 0. Hex values are held to the
// signed range too, so 0x8000 counts as 32768 and is refused. The slot 0x100000000 is one more
// than 32 bits can hold.
const BadSource kBadSources[] = {
    {"  Q", "f.r2s:1:3: error: unknown instruction 'Q'"},
    {"'x'", "f.r2s:1:1: error: expected a label, an instruction or a directive at the start of the line"},
    {"  E 3", "f.r2s:1:5: error: unexpected operand after the instruction"},
    {"Z\n  call nowhere", "f.r2s:2:8: error: undefined label 'nowhere'"},
    {"x:\nZ\nx:", "f.r2s:3:1: error: label 'x' is defined twice (first on line 1)"},
    {".func x\nx:", "f.r2s:2:1: error: label 'x' is defined twice (first on line 1)"},
    {"  alt far\n.fill 300\nfar:",
     "f.r2s:1:7: error: label 'far' is 302 bytes from the alternative; the distance must be 1..255"},
    {"back:\n  alt back",
     "f.r2s:2:7: error: label 'back' is 0 bytes from the alternative; the distance must be 1..255"},
    {"  alt 256", "f.r2s:1:7: error: distance 256 is outside 0..255"},
    {"  Y 40000", "f.r2s:1:5: error: number 40000 is outside -32768..32767"},
    {"  call -32769", "f.r2s:1:8: error: 16-bit value -32769 is outside -32768..32767"},
    {"  Y %2 0x8000", "f.r2s:1:8: error: 16-bit value 32768 is outside -32768..32767"},
    {"  Y %256 1", "f.r2s:1:5: error: an explicit tag is %N with N from 0 to 255"},
    {"  Y", "f.r2s:1:3: error: expected a symbol: 'c', a number, /LABEL/ or %TAG VALUE"},
    {"  A 'ab'", "f.r2s:1:5: error: a character literal holds one byte: use \"...\" for several"},
    {"  X 256", "f.r2s:1:5: error: table index 256 is outside 0..255"},
    {"  X", "f.r2s:1:3: error: expected table index"},
    {"  builtin nosuch", "f.r2s:1:11: error: unknown built-in 'nosuch'"},
    {".stub P nosuch", "f.r2s:1:9: error: unknown built-in 'nosuch'"},
    {".stub P", "f.r2s:1:7: error: .stub needs a built-in: its number or its mnemonic"},
    {".func", "f.r2s:1:1: error: .func needs a name"},
    {".cell", "f.r2s:1:1: error: .cell needs a name"},
    {".macro x", "f.r2s:1:1: error: unknown directive '.macro'"},
    {".bytes 256", "f.r2s:1:8: error: .bytes takes byte values 0..255, characters and strings"},
    {"  y \"\\q\"", "f.r2s:1:5: error: unknown escape \\q"},
    {"  y \"abc", "f.r2s:1:5: error: string without its closing quote"},
    {"  y \"\\x4\"", "f.r2s:1:5: error: \\x needs two hex digits"},
    {"  exchange 0x100000000", "f.r2s:1:12: error: cell slot 4294967296 is outside 0..4294967295"},
    {"  call /x", "f.r2s:1:8: error: label reference needs the form /NAME/"},
};

// Checks the first error in full and that the image is empty, so a caller cannot take a half-built
// image for a result.
TEST(Assembler, ErrorsNameFileAndLineAndLeaveNoImage) {
  for (const BadSource& b : kBadSources) {
    AsmResult r = assemble_text(b.source);
    ASSERT_FALSE(r.ok()) << b.source;
    EXPECT_EQ(r.errors[0], b.error) << b.source;
    EXPECT_TRUE(r.image.empty()) << b.source;
  }
}

TEST(Assembler, ReportsEveryBadLine) {
  AsmResult r = assemble_text("  Y 1\n  Q\n  Z\n  X 300\n  call nowhere\n");
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_EQ(r.errors[0].rfind("f.r2s:2:3: error: ", 0), 0u) << r.errors[0];
  EXPECT_EQ(r.errors[1].rfind("f.r2s:4:5: error: ", 0), 0u) << r.errors[1];
  EXPECT_EQ(r.errors[2].rfind("f.r2s:5:8: error: ", 0), 0u) << r.errors[2];
}

TEST(Assembler, ImageSizeLimit) {
  // 32500 bytes is the longest image; the error names the line that passes it.
  EXPECT_TRUE(assemble_text(".fill 32499\nZ\n").ok());
  AsmResult r = assemble_text(".fill 32000\n.fill 400\n.fill 101\nZ\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errors[0], "f.r2s:3:1: error: the image passes the 32500-byte limit of an image here "
                         "(32502 bytes in all)");
  EXPECT_TRUE(r.image.empty());
  EXPECT_EQ(assemble_text(".fill 32501", 0).image.size(), 32501u);
  // Code offsets are 16-bit: a label past 32767 cannot be named.
  AsmResult far = assemble_text(".fill 32768\nfar:\n  call far\n", 0);
  // The limit is off here, as the image of 32771 bytes would otherwise be refused for its size.
  // The label stands at 32768, one past the largest signed 16-bit offset.
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.errors[0], "f.r2s:3:8: error: label 'far' lies past offset 32767");
}

std::string dis(const Bytes& image, bool listing = false) {
  DisOptions o;
  o.listing = listing;
  return disassemble(image, o);
}

// A plain substring search. Callers begin the part with a newline to tie it to the start of a
// line, and end it with one to rule out trailing text.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Disassembler, LabelsNamedAfterFunctions) {
  // GO's descriptor fills 0 to 3, alt stands at 4, the calls at 6 and 9, dot at 12 and end at 13,
  // so "other" is offset 14. The image keeps no label names, and it comes back as L14.
  AsmResult r = assemble_text(
      ".func GO\n  alt other\n  call F\n  call 7\n  dot\n  end\nother:\n  Y /F/\n"
      "  end\n.func F\n  end\n");
  ASSERT_TRUE(r.ok()) << r.errors[0];
  std::string text = dis(r.image);
  // Offsets on a function descriptor take its name; other instruction starts
  // are L<offset>; offset 7 is inside the first call and stays a number.
  EXPECT_TRUE(has(text, "\n.func GO\n  alt /L14/\n  call /F/\n  call 7\n")) << text;
  EXPECT_TRUE(has(text, "\nL14:\n  build-symbol /F/\n")) << text;
  EXPECT_TRUE(has(text, "\n.func F\n")) << text;
}

TEST(Disassembler, NamesStayUniqueAndValid) {
  // Two functions named F, one named with bytes that are no identifier, and
  // one named L4 beside an unnamed instruction at offset 4.
  Bytes image = {0x30, 0x01, 'F',  0x5A,                    // 0: F
                 0x4C, 0x02, 0x5A,                          // 4: alt to 6
                 0x30, 0x01, 'F',  0x5A,                    // 7: F again
                 0x30, 0x03, 0x8F, ' ', 'x',  0x5A,         // 11: "\x8F x"
                 0x30, 0x02, 'L',  '4',  0x5A,              // 17: L4
                 0x73, 0x07, 0x00, 0x73, 0x0B, 0x00,        // calls of 7 and 11
                 0x73, 0x04, 0x00, 0x73, 0x11, 0x00};       // calls of 4 and 17
  // The names must let the text assemble again: a label defined twice is an error, and changing a
  // function's name would change the image.
  std::string text = dis(image);
  EXPECT_TRUE(has(text, "\n.func F\n")) << text;
  // The second F keeps its bytes through a plain name instruction under the label F_2, because
  // another .func F would define F twice.
  EXPECT_TRUE(has(text, "\nF_2:\n  name \"F\"\n")) << text;
  // The bytes 0x8F and space cannot stand in a label, so each becomes an underscore there; the
  // name instruction still holds them.
  EXPECT_TRUE(has(text, "\n__x:\n  name \"\\x8F x\"\n")) << text;
  EXPECT_TRUE(has(text, "\n.func L4\n")) << text;
  // The function at 17 owns the name L4 although it comes later, so the instruction at 4 gets the
  // suffix. Its distance 2 leads to offset 6.
  EXPECT_TRUE(has(text, "\nL4_2:\n  alt /L6/\n")) << text;
  EXPECT_TRUE(has(text, "  call /F_2/\n  call /__x/\n  call /L4_2/\n  call /L4/\n")) << text;
}

TEST(Disassembler, CellsStubsAndRawBytes) {
  Bytes image = {0x31, 0x30, 0x01, 'C', 0x32, 0, 0, 0, 0,  // .cell C
                 0x31, 0x32, 0, 0, 0, 0,                    // a cell without a name
                 0x31, 0x30, 0x01, 'D', 0x32, 1, 0, 0, 0,   // a filled slot
                 0x30, 0x01, 'P', 0x00, 0x08,               // .stub P print
                 0x30, 0x01, 'Q', 0x00, 0x04,               // no routine for 4
                 0x07, 0x41, 0x00};                         // no instruction, then a cut one
  std::string text = dis(image);
  EXPECT_TRUE(has(text, "\n.cell C\n")) << text;
  // Without a name descriptor between them the two instructions are printed singly, and a zero
  // slot is printed as no operand.
  EXPECT_TRUE(has(text, "\n  cell\n  exchange\n")) << text;
  // A slot holding 1 cannot be written as .cell, which assembles to a zero slot, so the parts are
  // printed one by one.
  EXPECT_TRUE(has(text, "\n  cell\n\n.func D\n  exchange 0x00000001\n")) << text;
  EXPECT_TRUE(has(text, "\n.stub P print\n.stub Q 4\n")) << text;
  // 0x07 is no opcode, and 0x41 needs three operand bytes but has one left, so the tail is kept as
  // raw bytes.
  EXPECT_TRUE(has(text, "\n.bytes 0x07 0x41 0x00\n")) << text;
}

// Assembles operands that are awkward to print and checks the text that comes back, which must
// mean the same bytes.
TEST(Disassembler, OperandText) {
  AsmResult r = assemble_text(
      "  A '\\''\n  a '\\\\'\n  Y %0 300\n  Y %7 -1\n  y \"a\\\"b;\\n\\x8F\"\n  M \"\"\n"
      "  set-begin 2 z 9\n  set-begin 1 0x41 9\n  D 3 4\n  builtin 200\n  L 0\n");
  ASSERT_TRUE(r.ok()) << r.errors[0];
  std::string text = dis(r.image);
  EXPECT_TRUE(has(text, "\n  symbol-left '\\''\n  symbol-right '\\\\'\n")) << text;
  // The value 300 is too large for a character literal, so tag 0 has to be written out.
  EXPECT_TRUE(has(text, "\n  build-symbol %0 300\n  build-symbol %7 -1\n")) << text;
  // The semicolon is inside the quotes and stays part of the string instead of starting a comment.
  EXPECT_TRUE(has(text, "\n  build-chars \"a\\\"b;\\n\\x8F\"\n  chars-left \"\"\n")) << text;
  EXPECT_TRUE(has(text, "\n  set-begin 2 z 9\n  set-begin 1 65 9\n  borders 3 4\n")) << text;
  // An alt of distance 0 stays a number, since the assembler refuses a label at that distance.
  EXPECT_TRUE(has(text, "\n  builtin 200\n  alt 0\n")) << text;
}

// The name descriptor takes bytes 0 and 1 and the run 2 to 41, so end stands at 42. The long run
// becomes one .fill, and the listing gives its length in place of its bytes.
TEST(Disassembler, LongRunsAndListing) {
  Bytes image = {0x30, 0x00};
  image.insert(image.end(), 40, 0xFF);
  image.push_back(0x5A);
  std::string text = dis(image);
  EXPECT_TRUE(has(text, "\n.fill 40 0xFF\n  end\n")) << text;
  std::string listing = dis(image, true);
  EXPECT_TRUE(has(listing, ";    42: 5A\n")) << listing;
  EXPECT_TRUE(has(listing, ";     0: 30 00\n")) << listing;
  EXPECT_TRUE(has(listing, ";     2: (40 bytes)\n")) << listing;
  // An empty image gives just the size line.
  EXPECT_EQ(dis({}), "; 0 bytes\n");
}

// ---- the command-line tools -------------------------------------------------

struct Tool {
  // Both the place for a test's files and the tools' working directory, so relative file names in
  // the arguments resolve here. It is removed when the Tool goes out of scope.
  testing::TempDir dir;
  testing::ProcessResult run(const char* binary, std::vector<std::string> args,
                             const std::string& in = {}) {
    return testing::run_process(binary, args, in, dir.path());
  }
};

TEST(AsmTools, AssembleToFileAndThroughPipes) {
  Tool t;
  const std::string source = ".func GO\n  Y 3\n  Z\n";
  // The length is given because the image holds a zero byte, at which a plain C string would end.
  const std::string image("\x30\x02GOY\x04\x03\x00Z", 9);
  ASSERT_TRUE(testing::write_file(t.dir.file("p.r2s"), source));
  auto a = t.run(RF2_ASM_BINARY, {"p.r2s", "-o", "p.img"});
  EXPECT_EQ(a.status, 0) << a.err;
  std::string bytes;
  ASSERT_TRUE(testing::read_file(t.dir.file("p.img"), bytes));
  EXPECT_EQ(bytes, image);
  // With no arguments rf2asm reads standard input and writes the image to standard output.
  auto piped = t.run(RF2_ASM_BINARY, {}, source);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, image);
  auto d = t.run(RF2_DIS_BINARY, {"p.img"});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out, "; 9 bytes\n\n.func GO\n  build-symbol 3\n  end\n");
  // Closes the circle: the disassembler's text, size comment included, assembles to the same 9
  // bytes.
  auto back = t.run(RF2_ASM_BINARY, {"-"}, d.out);
  EXPECT_EQ(back.out, image);
  auto from_stdin = t.run(RF2_DIS_BINARY, {"-l", "-"}, image);
  EXPECT_TRUE(has(from_stdin.out, ";     4: 59 04 03 00\n")) << from_stdin.out;
}

TEST(AsmTools, ErrorsWriteNoImage) {
  Tool t;
  ASSERT_TRUE(testing::write_file(t.dir.file("bad.r2s"), ".func GO\n  Y 99999\n  Q\n"));
  auto a = t.run(RF2_ASM_BINARY, {"bad.r2s", "-o", "bad.img"});
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(a.err,
            "bad.r2s:2:5: error: number 99999 is outside -32768..32767\n"
            "bad.r2s:3:3: error: unknown instruction 'Q'\n");
  // A failed run must not leave an output file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(t.dir.file("bad.img")));
  auto piped = t.run(RF2_ASM_BINARY, {}, "  Q\n");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err, "<stdin>:1:3: error: unknown instruction 'Q'\n");
  // One byte over the 32500 limit: refused by default, written in full with --no-limit.
  ASSERT_TRUE(testing::write_file(t.dir.file("big.r2s"), ".fill 32501\n"));
  auto big = t.run(RF2_ASM_BINARY, {"big.r2s"});
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.out, "");
  auto unlimited = t.run(RF2_ASM_BINARY, {"--no-limit", "big.r2s"});
  EXPECT_EQ(unlimited.status, 0);
  EXPECT_EQ(unlimited.out.size(), 32501u);
  auto missing = t.run(RF2_DIS_BINARY, {"nosuch.img"});
  EXPECT_EQ(missing.status, 1);
  // Only the start of the message is compared; what follows the file name is left open.
  EXPECT_EQ(missing.err.rfind("rf2dis: cannot open nosuch.img", 0), 0u) << missing.err;
}

TEST(AsmTools, HelpVersionAndBadUsage) {
  Tool t;
  for (const char* tool : {RF2_ASM_BINARY, RF2_DIS_BINARY}) {
    auto help = t.run(tool, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: rf2", 0), 0u) << help.out;
    auto version = t.run(tool, {"--version"});
    EXPECT_EQ(version.status, 0);
    // The name printed is the file name of the executable. RF2_VERSION must be a string literal,
    // as it is joined to the newline by the compiler.
    EXPECT_EQ(version.out, std::string(std::filesystem::path(tool).filename()) + " " +
                               RF2_VERSION "\n");
    auto bad = t.run(tool, {"--frobnicate"});
    // Bad usage has status 64, apart from the 1 of a failed assembly or an input that cannot be
    // opened.
    EXPECT_EQ(bad.status, 64);
    EXPECT_TRUE(bad.out.empty());
  }
  // Unlike rf2asm, rf2dis does not fall back to standard input without arguments; it needs "-" for
  // that.
  EXPECT_EQ(t.run(RF2_DIS_BINARY, {}).status, 64);
  EXPECT_EQ(t.run(RF2_ASM_BINARY, {"-o"}).status, 64);
}

}  // namespace
}  // namespace rf2
