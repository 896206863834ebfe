// Tokens of one line of the text form.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rf2::text {

enum class Tok {
  Ident,     // mnemonic, directive, label name, kind letter
  LabelDef,  // NAME:
  Number,    // decimal or 0x hex, optionally negative
  Char,      // 'c' with escapes; value is the byte
  String,    // "..." with escapes; bytes in text
  LabelRef,  // /NAME/
  Tag,       // %T: an explicit tag for a symbol operand
};

struct Token {
  Tok kind;
  std::string text;  // identifier, label name, or the bytes of a string
  int64_t value = 0;
  int column = 0;  // the byte column of its first character, from 1
};

// Splits a line into tokens; comments start at ';' outside quotes. Returns
// false with a message on a malformed token, and (when asked) the column it
// begins at.
bool lex_line(const std::string& line, std::vector<Token>& out, std::string& error,
              int* error_column = nullptr);

// The text form of a byte string: a quoted string with escapes.
std::string quote_bytes(const uint8_t* p, size_t n);

// The text form of one byte as a character: 'a', '\n', '\'', '\x8F'.
std::string char_literal(uint8_t c);

}  // namespace rf2::text
