// rf2c, rf2asm and rf2dis as a user runs them: where their output may go and
// what is left of every file around them, their usage errors, help and
// version, the bounded source, and the one text form rf2c -S and rf2dis
// write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "compiler/compiler.h"
#include "support/process.h"

namespace rf2 {
namespace {

const char kSource[] = "GO = <print-line 'hi'>\n";
const char kAsm[] = ".func GO\n  build-symbol 3\n  end\n";

// A folder with a source, a text form, an image, an older output, a
// read-only file, a directory and links to the source.
struct Workspace {
  testing::TempDir dir;
  std::string image;  // of kSource
  Workspace() {
    put("x.ref", kSource);
    put("p.r2s", kAsm);
    compiler::Output c = compiler::compile("x.ref", kSource);
    image.assign(c.image.begin(), c.image.end());
    put("p.img", image);
    put("old.img", "old");
    ::chmod(dir.file("old.img").c_str(), 0640);
    put("ro.img", "ro");
    ::chmod(dir.file("ro.img").c_str(), 0444);
    std::filesystem::create_directory(dir.file("d.img"));
    std::filesystem::create_directory(dir.file("d.ref"));
    std::filesystem::create_symlink("x.ref", dir.file("sl.ref"));
    std::filesystem::create_hard_link(dir.file("x.ref"), dir.file("hl.ref"));
  }
  void put(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(testing::write_file(dir.file(name), bytes));
  }
  std::string get(const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(testing::read_file(dir.file(name), bytes)) << name;
    return bytes;
  }
};

const std::string kHint = " lists the options\\)\n";

struct ToolCase {
  const char* tool;               // "rf2c", "rf2asm" or "rf2dis"
  std::vector<std::string> args;  // "@" stands for the folder's path
  int status;
  std::string err;             // a regular expression for all of standard error
  std::string out = "";        // "image": the image of kSource; else the exact bytes
  const char* made = nullptr;  // a file the run writes: the image of kSource
};

std::string binary(const std::string& tool) {
  return tool == "rf2c" ? RF2C_BINARY : tool == "rf2asm" ? RF2_ASM_BINARY : RF2_DIS_BINARY;
}

const ToolCase kCases[] = {
    // The source under another spelling, a link or a hard link, with -S too.
    {"rf2c",
     {"-o", "./x.ref", "x.ref"},
     1,
     "rf2c: the output \\./x\\.ref would overwrite the source; nothing written\n"},
    {"rf2c",
     {"-o", "@/x.ref", "x.ref"},
     1,
     "rf2c: the output .*/x\\.ref would overwrite the source; nothing written\n"},
    {"rf2c",
     {"-o", "sl.ref", "x.ref"},
     1,
     "rf2c: the output sl\\.ref would overwrite the source.*\n"},
    {"rf2c",
     {"-o", "hl.ref", "x.ref"},
     1,
     "rf2c: the output hl\\.ref would overwrite the source.*\n"},
    {"rf2c",
     {"-S", "-o", "./x.ref", "x.ref"},
     1,
     "rf2c: the output \\./x\\.ref would overwrite.*\n"},
    {"rf2c", {"-S", "hl.ref", "-o", "x.ref"}, 1, "rf2c: the output x\\.ref would overwrite.*\n"},
    // Paths that take no output; each stays as it was.
    {"rf2c",
     {"-o", "ro.img", "x.ref"},
     1,
     "rf2c: cannot write ro\\.img: (Permission denied|the file is read-only)\n"},
    {"rf2c", {"-o", "d.img", "x.ref"}, 1, "rf2c: cannot write d\\.img: Is a directory\n"},
    {"rf2c",
     {"-o", "/dev/full", "x.ref"},
     1,
     "rf2c: cannot write /dev/full: not a regular file \\(standard output is -\\)\n"},
    {"rf2c",
     {"-o", "nosuch/x.img", "x.ref"},
     1,
     "rf2c: cannot write nosuch/x\\.img: No such file or directory\n"},
    // Standard output, under its names, and the null device.
    {"rf2c", {"-o", "-", "x.ref"}, 0, "", "image"},
    {"rf2c", {"-o", "/dev/stdout", "x.ref"}, 0, "", "image"},
    {"rf2c", {"-o", "/dev/null", "x.ref"}, 0, ""},
    // Outputs written.
    {"rf2c", {"x.ref"}, 0, "", "", "x.img"},
    {"rf2c", {"-o", "old.img", "x.ref"}, 0, "", "", "old.img"},
    {"rf2c", {"-o", "@/new.img", "sl.ref"}, 0, "", "", "new.img"},
    // The source.
    {"rf2c", {"d.ref"}, 1, "rf2c: cannot read d\\.ref: Is a directory\n"},
    {"rf2c",
     {"-o", "z.img", "/dev/zero"},
     1,
     "rf2c: cannot read /dev/zero: longer than 16 MiB \\(16777216 bytes\\), the longest source "
     "the compiler reads\n"},
    {"rf2c", {"nosuch.ref"}, 1, "rf2c: cannot open nosuch\\.ref: No such file or directory\n"},
    // rf2asm and rf2dis write the same way.
    {"rf2asm", {"p.r2s", "-o", "./p.r2s"}, 1, "rf2asm: the output \\./p\\.r2s would overwrite.*\n"},
    {"rf2asm", {"p.r2s", "-o", "d.img"}, 1, "rf2asm: cannot write d\\.img: Is a directory\n"},
    {"rf2asm", {"p.r2s", "-o", "ro.img"}, 1, "rf2asm: cannot write ro\\.img: .*\n"},
    {"rf2asm", {"p.r2s", "-o", "-"}, 0, "", std::string("\x30\x02GOY\x04\x03\x00Z", 9)},
    {"rf2asm", {"d.img"}, 1, "rf2asm: cannot read d\\.img: Is a directory\n"},
    {"rf2dis", {"-o", "@/p.img", "p.img"}, 1, "rf2dis: the output .*/p\\.img would overwrite.*\n"},
    {"rf2dis", {"-o", "d.img", "p.img"}, 1, "rf2dis: cannot write d\\.img: Is a directory\n"},
    {"rf2dis", {"d.img"}, 1, "rf2dis: cannot read d\\.img: Is a directory\n"},
    // An endless input ends at the limit.
    {"rf2asm",
     {"-o", "z.img", "/dev/zero"},
     1,
     "rf2asm: cannot read /dev/zero: longer than 64 MiB \\(67108864 bytes\\), the longest text "
     "form rf2asm reads\n"},
    {"rf2dis",
     {"-o", "z.r2s", "/dev/zero"},
     1,
     "rf2dis: cannot read /dev/zero: longer than 1 MiB \\(1048576 bytes\\), the longest file "
     "rf2dis reads\n"},
    // The command line: one line and the hint, exit 64; -h and -V.
    {"rf2c", {}, 64, "rf2c: no source file \\('rf2c --help'" + kHint},
    {"rf2c", {"-x", "x.ref"}, 64, "rf2c: unknown option '-x' \\('rf2c --help'" + kHint},
    {"rf2c", {"x.ref", "-o"}, 64, "rf2c: -o needs a file name \\('rf2c --help'" + kHint},
    {"rf2c", {"x.ref", "y.ref"}, 64, "rf2c: more than one source file \\('rf2c --help'" + kHint},
    {"rf2asm",
     {"--frobnicate"},
     64,
     "rf2asm: unknown option '--frobnicate' \\('rf2asm --help'" + kHint},
    {"rf2asm", {"a", "b"}, 64, "rf2asm: more than one input file \\('rf2asm --help'" + kHint},
    {"rf2dis", {}, 64, "rf2dis: no image named \\('rf2dis --help'" + kHint},
    {"rf2dis", {"-x", "p.img"}, 64, "rf2dis: unknown option '-x' \\('rf2dis --help'" + kHint},
    {"rf2dis", {"-o"}, 64, "rf2dis: -o needs a file name \\('rf2dis --help'" + kHint},
    {"rf2c", {"-V"}, 0, "", "rf2c " RF2_VERSION "\n"},
    {"rf2asm", {"-V"}, 0, "", "rf2asm " RF2_VERSION "\n"},
    {"rf2dis", {"-V"}, 0, "", "rf2dis " RF2_VERSION "\n"},
};

std::string with_dir(const std::string& arg, const std::string& dir) {
  return arg.rfind("@", 0) == 0 ? dir + arg.substr(1) : arg;
}

TEST(ToolOutput, CommandLines) {
  for (const ToolCase& c : kCases) {
    Workspace w;
    std::vector<std::string> args;
    std::string line = c.tool;
    for (const std::string& a : c.args) {
      args.push_back(with_dir(a, w.dir.path()));
      line += " " + a;
    }
    auto p = testing::run_process(binary(c.tool), args, "", w.dir.path(), 20);
    EXPECT_EQ(p.status, c.status) << line << "\n" << p.err;
    EXPECT_TRUE(std::regex_match(p.err, std::regex(c.err))) << line << "\n" << p.err;
    EXPECT_EQ(p.out, c.out == "image" ? w.image : c.out) << line;
    // Nothing around the tool changed but the file it made.
    EXPECT_EQ(w.get("x.ref"), kSource) << line;
    EXPECT_EQ(w.get("p.r2s"), kAsm) << line;
    EXPECT_EQ(w.get("p.img"), w.image) << line;
    EXPECT_EQ(w.get("ro.img"), "ro") << line;
    EXPECT_TRUE(std::filesystem::is_directory(w.dir.file("d.img"))) << line;
    EXPECT_TRUE(std::filesystem::is_symlink(w.dir.file("sl.ref"))) << line;
    EXPECT_TRUE(std::filesystem::exists("/dev/full")) << line;
    std::string made = c.made ? c.made : "";
    if (made != "old.img") {
      EXPECT_EQ(w.get("old.img"), "old") << line;
    }
    if (!made.empty()) {
      EXPECT_EQ(w.get(made), w.image) << line;
    }
    // No temporary file is left, and nothing else appeared.
    for (const auto& e : std::filesystem::directory_iterator(w.dir.path())) {
      std::string name = e.path().filename();
      bool known = name == "x.ref" || name == "p.r2s" || name == "p.img" || name == "old.img" ||
                   name == "ro.img" || name == "d.img" || name == "d.ref" || name == "sl.ref" ||
                   name == "hl.ref" || name == made ||
                   // rf2c writes the image's source map beside it
                   (std::string(c.tool) == "rf2c" && !made.empty() &&
                    name == std::filesystem::path(made).filename().string() + ".map");
      EXPECT_TRUE(known) << line << ": left " << name;
    }
  }
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ToolOutput, AReplacedFileKeepsItsModeAndALinkStays) {
  Workspace w;
  std::filesystem::create_symlink("old.img", w.dir.file("link.img"));
  auto p = testing::run_process(RF2C_BINARY, {"-o", "link.img", "x.ref"}, "", w.dir.path());
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_TRUE(std::filesystem::is_symlink(w.dir.file("link.img")));
  EXPECT_EQ(w.get("old.img"), w.image);
  EXPECT_EQ(mode_of(w.dir.file("old.img")), 0640u);
  // A new file gets 0666 less the umask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  p = testing::run_process(RF2C_BINARY, {"x.ref"}, "", w.dir.path());
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(mode_of(w.dir.file("x.img")), 0666u & ~mask);
  // The source from standard input, the text to standard output.
  p = testing::run_process(RF2C_BINARY, {"-"}, kSource, w.dir.path());
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out, w.image);
}

TEST(ToolOutput, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  Workspace w;
  auto p = testing::run_process("/bin/bash",
                                {"-c", "ulimit -f 0 && exec " RF2C_BINARY " -o old.img x.ref"}, "",
                                w.dir.path());
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.err, "rf2c: cannot write old.img: File too large\n");
  EXPECT_EQ(w.get("old.img"), "old");
  for (const auto& e : std::filesystem::directory_iterator(w.dir.path()))
    EXPECT_NE(std::string(e.path().filename()).rfind(".old.img.", 0), 0u) << e.path();
}

TEST(ToolOutput, ASourceUpToSixteenMebibytes) {
  Workspace w;
  // A comment line of 64 bytes; the program after 16 MiB of them.
  std::string comments;
  std::string line = "*" + std::string(62, 'c') + "\n";
  while (comments.size() + line.size() <= compiler::kMaxSourceBytes - std::strlen(kSource))
    comments += line;
  std::string fits =
      comments +
      std::string(compiler::kMaxSourceBytes - std::strlen(kSource) - comments.size(), '\n') +
      kSource;
  ASSERT_EQ(fits.size(), compiler::kMaxSourceBytes);
  w.put("fits.ref", fits);
  w.put("long.ref", fits + "\n");
  auto p = testing::run_process(RF2C_BINARY, {"fits.ref"}, "", w.dir.path());
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(w.get("fits.img"), w.image);
  p = testing::run_process(RF2C_BINARY, {"long.ref"}, "", w.dir.path());
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.err,
            "rf2c: cannot read long.ref: longer than 16 MiB (16777216 bytes), the longest "
            "source the compiler reads\n");
  EXPECT_FALSE(std::filesystem::exists(w.dir.file("long.img")));
}

// rf2asm reads a text form up to its limit and rf2dis a file up to its own,
// from a file and from standard input; one byte more is refused, and
// nothing is written.
TEST(ToolOutput, TheTextFormAndTheImageUpToTheirLimits) {
  Workspace w;
  std::string text = std::string(kMaxTextFormBytes - std::strlen(kAsm) - 1, ';') + "\n" + kAsm;
  w.put("fits.r2s", text);
  w.put("long.r2s", text + "\n");
  auto p = testing::run_process(RF2_ASM_BINARY, {"-o", "fits.img", "fits.r2s"}, "", w.dir.path());
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(w.get("fits.img"), std::string("\x30\x02GOY\x04\x03\x00Z", 9));
  const std::string too_long =
      "longer than 64 MiB (67108864 bytes), the longest text form rf2asm reads\n";
  p = testing::run_process(RF2_ASM_BINARY, {"-o", "long.img", "long.r2s"}, "", w.dir.path());
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.err, "rf2asm: cannot read long.r2s: " + too_long);
  EXPECT_FALSE(std::filesystem::exists(w.dir.file("long.img")));

  // Zeros print as .fill lines of 64 KiB.
  std::string image(kMaxDisassembledBytes, '\0');
  w.put("fits.bin", image);
  w.put("long.bin", image + '\0');
  p = testing::run_process(RF2_DIS_BINARY, {"fits.bin"}, "", w.dir.path());
  EXPECT_EQ(p.status, 0) << p.err;
  std::string fills;
  for (int i = 0; i < 16; ++i) fills += ".fill 65536 0x00\n";
  EXPECT_EQ(p.out,
            "; 1048576 bytes\n; longer than an image may be: assemble with rf2asm --no-limit\n" +
                fills);
  p = testing::run_process(RF2_DIS_BINARY, {"-o", "long.r2s", "-"}, image + '\0', w.dir.path());
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.err,
            "rf2dis: cannot read <stdin>: longer than 1 MiB (1048576 bytes), the longest file "
            "rf2dis reads\n");
  EXPECT_EQ(w.get("long.r2s"), text + "\n");
}

// A source map that is endless is not used, as one that cannot be read.
TEST(ToolOutput, AnEndlessSourceMapIsNotUsed) {
  Workspace w;
  auto plain = testing::run_process(RF2_DIS_BINARY, {"p.img"}, "", w.dir.path());
  auto p = testing::run_process(RF2_DIS_BINARY, {"--map=/dev/zero", "p.img"}, "", w.dir.path());
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err,
            "rf2dis: warning: source map /dev/zero not used: longer than 128 MiB (134217728 "
            "bytes), the longest source map rf2dis reads\n");
  EXPECT_EQ(p.out, plain.out);
}

TEST(ToolOutput, OutOfMemoryIsAMessageAndStatus71) {
#ifdef RF2_UNDER_ASAN
  GTEST_SKIP() << "sanitizer builds cannot run under a low ulimit -v";
#endif
  // Four million errors do not fit into 200 MB.
  Workspace w;
  std::string source = "GO =";
  for (int i = 0; i < 4 << 20; ++i) source += " A";
  w.put("m.ref", source + "\n");
  auto p = testing::run_process("/bin/bash",
                                {"-c", "ulimit -v 200000 && exec " RF2C_BINARY " -o m.img m.ref"},
                                "", w.dir.path());
  EXPECT_EQ(p.status, 71) << p.err.substr(0, 200);
  EXPECT_EQ(p.err, "rf2c: out of memory compiling m.ref\n");
  EXPECT_FALSE(std::filesystem::exists(w.dir.file("m.img")));
}

TEST(ToolOutput, ALineEndedByACarriageReturnAloneIsNamed) {
  const std::string why = "a carriage return (0x0D) alone ends no line: lines end with LF or CR LF";
  compiler::Output out = compiler::compile("f.ref", "GO = <print-line 'hi'>\rF = \r");
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(compiler::format("f.ref", out.errors[0]), "f.ref:1:23: error: " + why);
  // Behind a comment, the rest of the file would vanish unseen.
  out = compiler::compile("f.ref", "* comment\rGO = <print-line 'hi'>\r");
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(compiler::format("f.ref", out.errors[0]), "f.ref:1:10: error: " + why);
  // CR LF ends lines.
  EXPECT_TRUE(compiler::compile("f.ref", "* comment\r\nGO = <print-line 'hi'>\r\n").ok);
}

TEST(ToolOutput, HelpOfEveryTool) {
  for (const char* tool : {"rf2c", "rf2asm", "rf2dis"}) {
    for (const char* flag : {"-h", "--help"}) {
      auto p = testing::run_process(binary(tool), {flag}, "", ".");
      EXPECT_EQ(p.status, 0) << tool << " " << flag;
      EXPECT_EQ(p.out.rfind(std::string("usage: ") + tool + " ", 0), 0u) << p.out;
      EXPECT_NE(p.out.find("-V, --version"), std::string::npos) << p.out;
      EXPECT_NE(p.out.find("64 a bad command line"), std::string::npos) << p.out;
    }
  }
}

// The instruction lines of a text form: comments, blank lines and the names
// of labels dropped, so that rf2c's names and rf2dis's L<offset> compare.
std::vector<std::string> instruction_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::regex comment(" *;.*$"), label_ref("/[^/ ]+/"), label_def("^[^ .][^ ]*:$");
  size_t a = 0;
  while (a < text.size()) {
    size_t b = text.find('\n', a);
    if (b == std::string::npos) b = text.size();
    std::string line = text.substr(a, b - a);
    a = b + 1;
    line = std::regex_replace(line, comment, "");
    line = std::regex_replace(line, label_ref, "/L/");
    line = std::regex_replace(line, label_def, "L:");
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(ToolOutput, RfcTextFormAndDisassemblyWriteTheSameLines) {
  // Characters that need escapes, alternatives, a cell, a set test, a
  // transplant and built-ins.
  const char* source =
      "GO = <F '\\''> <F '\\\\'> <F '\\n'> <F '\\x8F'> <F 'abc'>\n"
      "F '\\'' = <print-line 'quote'>\n"
      "  s1 e2 = <print-line s1> <F e2>\n"
      "  = \n";
  compiler::Output out = compiler::compile("f.ref", source, true);
  ASSERT_TRUE(out.ok) << out.errors[0].message;
  std::string dis = disassemble(out.image);
  EXPECT_EQ(instruction_lines(out.text), instruction_lines(dis)) << out.text << "\n" << dis;
  EXPECT_NE(out.text.find("  symbol-left '\\''"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("  empty"), std::string::npos) << out.text;
}

TEST(ToolOutput, TheOlderTextFormStillAssembles) {
  // What rf2c -S wrote before: letters, bare label names after alt, and
  // quotes as \x27.
  const char* older =
      "; 40 bytes, made by rf2c\n\n.func GO\n  B\n  call /F/\n  y \"ab\"\n  dot\n  end\n\n"
      ".func F\n  alt F$1\n  A '\\x27'\n  end\nF$1:\n  E                   ; s1 [3]\n"
      "  G\n  X 3\n  end\n";
  const char* newer =
      ".func GO\n  empty\n  call /F/\n  build-chars \"ab\"\n  dot\n  end\n"
      ".func F\n  alt /F$1/\n  symbol-left '\\''\n  end\nF$1:\n  any-left\n  rest\n"
      "  copy-symbol 3\n  end\n";
  AsmResult a = assemble(older, "old.r2s"), b = assemble(newer, "new.r2s");
  ASSERT_TRUE(a.ok()) << a.errors[0];
  ASSERT_TRUE(b.ok()) << b.errors[0];
  EXPECT_EQ(a.image, b.image);
}

}  // namespace
}  // namespace rf2
