// The compiler's internal picture of a program: the tree the parser builds,
// the diagnostics sink, and the entry points of the compiler's passes.
#pragma once
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiler.h"

namespace rf2::compiler {

struct Pos {
  int line = 0, col = 0;
};

// Every diagnostic of a compile, in the order found: errors, warnings (by
// their name in the warning table of checks.h) and the notes that explain
// the diagnostic before them.
class Diags {
 public:
  void error(Pos p, std::string message) {
    list_.push_back({p.line, p.col, std::move(message), Severity::Error, {}});
    ++errors_;
  }
  void warning(Pos p, std::string option, std::string message) {
    list_.push_back({p.line, p.col, std::move(message), Severity::Warning, std::move(option)});
  }
  // Explains the error or warning added last.
  void note(Pos p, std::string message) {
    list_.push_back({p.line, p.col, std::move(message), Severity::Note, {}});
  }
  bool any() const { return errors_ != 0; }  // any error
  size_t count() const { return errors_; }
  std::vector<Diagnostic>& list() { return list_; }
  // Drops every diagnostic but `keep`.
  void replace_all(Diagnostic keep) {
    list_.assign(1, std::move(keep));
    errors_ = list_[0].severity == Severity::Error ? 1 : 0;
  }

 private:
  std::vector<Diagnostic> list_;
  size_t errors_ = 0;
};

enum class NodeKind : uint8_t { Char, Number, Label, Var, Paren, Act };

struct Node {
  NodeKind kind = NodeKind::Char;
  Pos pos;
  int seq = 0;                // position in the text of the sentence, in reading order
  int32_t value = 0;          // Char: the code; Number: the value
  std::string name;           // Label: the function's name as written
  int entity = -1;            // Label: the entity it names, once resolved
  int var = -1;               // Var: index in Sentence::vars
  bool has_char_set = false;  // Var: a specifier stands on this occurrence
  bool angle = false;         // Act: opened with '<'
  std::vector<Node> kids;     // Paren and Act: the content
};

struct CharSet {
  bool negated = false;
  std::bitset<256> set;
};

struct VarDecl {
  char type = 'E';      // 'S', 'W', 'E' or 'V'
  std::string id;       // index or name, as written
  std::string written;  // as first written, for messages: e.1, E1, s.digit
  bool has_char_set = false;
  CharSet char_set;
  Pos char_set_pos;
};

struct Sentence {
  Pos pos;
  std::string text;  // the source text of the sentence, for the text form
  std::vector<Node> left, right;
  std::vector<VarDecl> vars;
};

struct Function {
  std::string name;
  Pos pos;
  std::vector<Sentence> sentences;
};

struct NameRef {
  std::string name;
  Pos pos;
  std::string mnemonic;  // EXTRN N(mnemonic)
  Pos mnemonic_pos;
};

struct Program {
  std::vector<Function> functions;
  std::vector<NameRef> entries, extrns, empties, swaps;
};

// Reads the source text into `prog`, reporting every error of form.
void parse(std::string_view source, Program& prog, Diags& diags);

}  // namespace rf2::compiler
