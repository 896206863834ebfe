// What the server knows of one source: the compiler's diagnostics, and
// where each name, variable and element stands, from the compiler's tree.
// Positions are the compiler's: physical line and byte column, from 1.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiler.h"

namespace rf2::lsp {

struct Span {
  int line = 0, col = 0, len = 0;
};

// How a name occurs.
enum class Role {
  Define,    // the label that begins a function
  Declare,   // in the list of EMPTY, SWAP or EXTRN
  Entry,     // in the list of ENTRY
  Call,      // right after '<'
  Label,     // between slashes, K /F/ included
  Mnemonic,  // EXTRN N(mnemonic): a built-in's mnemonic
};

struct NameOcc {
  std::string name;
  Span at;
  Role role;
  char list = 0;      // Declare: 'X' EXTRN, 'E' EMPTY, 'S' SWAP
  int sentence = -1;  // Call and Label: the sentence
};

struct VarOcc {
  int sentence = 0;
  int var = 0;  // index among the sentence's variables
  Span at;      // the whole variable, specifier included
  Span index;   // the index: one character, or the dot and the name
  bool specifier = false;
  bool left = false;
};

struct SentenceInfo {
  int function = 0;
  Span at;            // the start of the sentence
  int last_line = 0;  // the last physical line of the sentence (continuations)
  std::string text;
  struct Var {
    char type;
    std::string written;
  };
  std::vector<Var> vars;
};

struct FunctionInfo {
  std::string name;
  Span at;
  int first_sentence = -1;
  int last_line = 0;
};

struct DirectiveInfo {
  std::string keyword;             // upper case
  Span at;                         // the keyword
  int first_name = -1, names = 0;  // its names in Analysis::names
};

// A diagnostic of the compiler, with its severity (1 error, 2 warning,
// 3 information, 4 hint).
struct Diag {
  int line = 0, column = 0;
  int severity = 1;
  std::string message;
  std::string code;  // a warning's name, where the compiler gives one
};

struct Analysis {
  std::vector<Diag> diagnostics;
  std::vector<NameOcc> names;
  std::vector<VarOcc> vars;
  std::vector<SentenceInfo> sentences;
  std::vector<FunctionInfo> functions;
  std::vector<DirectiveInfo> directives;
  std::vector<Span> strings, numbers, comments, keywords;
  // name -> index in `names` of its definition: the first label, else the
  // first place in EMPTY, SWAP or EXTRN
  std::map<std::string, int, std::less<>> definitions;
};

Analysis analyze(std::string_view text);

// The names the compiler knows without a definition in the program.
bool is_builtin(std::string_view name);
bool is_library(std::string_view name);
const std::vector<std::string>& builtin_names();
const std::vector<std::string>& library_names();

bool is_name_start(unsigned char c);
bool is_name_char(unsigned char c);

}  // namespace rf2::lsp
