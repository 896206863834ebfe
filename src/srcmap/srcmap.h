// The source map of an image: where every byte of its code came from in
// the Refal-2 source. rf2c writes it into a file of its own beside the image
// (never into the image, whose bytes are the program's); the run-time
// reports, the profile and rf2dis read it. The format is described in
// docs/srcmap.md. The map names the image it belongs to by its length and
// its FNV-1a 64 digest, so that a map left over from another compile is
// known as such.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rf2::srcmap {

// A place in a source file: its file index in SourceMap::files, its line and
// column from 1 (0: the place is not known, as for the sentences rf2c makes
// itself).
struct Position {
  int32_t file = 0;
  int32_t line = 0;
  int32_t col = 0;
  bool known() const { return line > 0; }
};

// A variable of a sentence and the element table entries that hold its
// value once the left part has matched: for an S variable the one entry of
// its symbol; for E, V and W variables the entry k of each recorded value,
// whose first element is in entry k-1 and last in entry k.
struct Variable {
  std::string name;  // as first written: e.1, E1, s.digit
  char type = 'E';   // 'S', 'W', 'E' or 'V'
  std::vector<int32_t> entries;
};

struct Sentence {
  int32_t start = 0;      // image offset of its first instruction
  int32_t match_end = 0;  // offset of its first instruction after matching
  int32_t end = 0;        // offset just past its code
  Position pos;           // the start of its left part
  std::vector<Variable> vars;
};

// The functions of the image, by the code each has: user functions,
// library functions (in the file "<library>"), EMPTY functions and the
// built-in stubs (kind names them).
enum class Kind : uint8_t { Function, Library, Empty, Stub };

struct Function {
  std::string name;
  std::string owner;  // a library helper: the public library function it is part of
  Kind kind = Kind::Function;
  Position pos;       // its label; for a stub its EXTRN line
  int32_t start = 0;  // image offset of its descriptor
  int32_t end = 0;    // offset just past its code
  std::vector<Sentence> sentences;
};

// One instruction: the pattern or right-part element it was made from, or
// the sentence's position for the instructions no element stands for.
struct Instruction {
  int32_t offset = 0;
  int32_t length = 0;
  Position pos;
};

struct SourceLine {
  int32_t file = 0;
  int32_t line = 0;
  std::string text;
};

struct SourceMap {
  uint32_t image_length = 0;
  uint64_t image_digest = 0;
  std::vector<std::string> files;         // file 0 is the program's
  std::vector<Function> functions;        // by start offset
  std::vector<Instruction> instructions;  // by offset
  std::vector<SourceLine> lines;          // the lines a position names, by file and line

  bool empty() const { return functions.empty(); }
  // The function whose code holds `offset`, or null.
  const Function* function_at(int32_t offset) const;
  // The function whose descriptor starts at `offset` (a label names it), or null.
  const Function* function_named_at(int32_t offset) const;
  const Sentence* sentence_at(const Function& f, int32_t offset) const;
  // The instruction that holds `offset`, or null.
  const Instruction* instruction_at(int32_t offset) const;
  // The text of a source line, or null when the map holds none.
  const std::string* line_text(int32_t file, int32_t line) const;
  // "FILE:LINE:COL" ("FILE:LINE" when `with_col` is false).
  std::string where(const Position& p, bool with_col = true) const;
  bool belongs_to(const uint8_t* image, size_t size) const;
};

// The FNV-1a 64-bit hash of the bytes (offset basis 14695981039346656037,
// prime 1099511628211).
uint64_t digest(const uint8_t* data, size_t size);

// The map's name for an image file: the image's name with ".map" added.
std::string map_name(const std::string& image_path);

// The longest map file rf2 and rf2dis read: 128 MiB. A map holds the source
// lines its positions name, of a source of at most 16 MiB, each byte
// written as at most four (\xHH), and records for an image of at most
// 32500 bytes: well under this.
constexpr size_t kMaxMapBytes = size_t(128) << 20;

// The text of the map file.
std::string write(const SourceMap& map);
// Reads a map file's text. False, with the line and reason in `error`, when
// it is no map of this format.
bool read(std::string_view text, SourceMap& map, std::string& error);

// Source lines of a text, as the map keeps them: without CR LF or LF.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace rf2::srcmap
