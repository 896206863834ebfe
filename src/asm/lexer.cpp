/*
 * Splits one line of assembler text into tokens, and writes bytes back in the same escaped
 * notation. lex_line picks a token's form from its first character and hands quoted bytes to
 * quoted_byte and numbers to parse_number, which move the caller's index past what they accept.
 * The first malformed token ends the line with a message, and the tokens before it stay in the
 * output. quote_bytes and char_literal go the other way, using only escapes that quoted_byte reads
 * back.
 */
#include "asm/lexer.h"

#include <cctype>
#include <cstdio>

namespace rf2::text {

static bool ident_start(char c) {
  return std::isalpha(uint8_t(c)) || c == '_' || c == '.' || c == '$';
}
// '-' continues a name but cannot start one, so a-1 is a single identifier while -1 is a number.
static bool ident_char(char c) {
  return std::isalnum(uint8_t(c)) || c == '_' || c == '.' || c == '$' || c == '-';
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one possibly escaped byte of a quoted token at s[i].
static bool quoted_byte(const std::string& s, size_t& i, uint8_t& b, std::string& error) {
  char c = s[i++];
  if (c != '\\') {
    b = uint8_t(c);
    return true;
  }
  if (i >= s.size()) {
    error = "escape at the end of the line";
    return false;
  }
  char e = s[i++];
  switch (e) {
    case 'n': b = '\n'; return true;
    case 'r': b = '\r'; return true;
    case 't': b = '\t'; return true;
    case '0': b = 0; return true;
    case '\\': b = '\\'; return true;
    case '\'': b = '\''; return true;
    case '"': b = '"'; return true;
    case 'x': {
      // A digit beyond the end of the line counts as -1, so a cut-off \x4 fails like a bad digit.
      int h = i < s.size() ? hex_digit(s[i]) : -1;
      int l = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1;
      if (h < 0 || l < 0) {
        error = "\\x needs two hex digits";
        return false;
      }
      b = uint8_t(h * 16 + l);
      i += 2;
      return true;
    }
    default: error = std::string("unknown escape \\") + e; return false;
  }
}

// Works on the copy j, so i and v change only on success.
static bool parse_number(const std::string& s, size_t& i, int64_t& v) {
  size_t j = i;
  bool neg = false;
  if (s[j] == '-' || s[j] == '+') {
    neg = s[j] == '-';
    ++j;
  }
  if (j >= s.size() || !std::isdigit(uint8_t(s[j]))) return false;
  uint64_t acc = 0;
  if (s[j] == '0' && j + 1 < s.size() && (s[j + 1] == 'x' || s[j + 1] == 'X')) {
    j += 2;
    if (j >= s.size() || hex_digit(s[j]) < 0) return false;
    while (j < s.size() && hex_digit(s[j]) >= 0) {
      acc = acc * 16 + uint64_t(hex_digit(s[j++]));
      // Checking after each digit keeps acc at 2^40 or less before the next multiplication, so it
      // cannot wrap and its negation fits in int64_t.
      if (acc > (1ull << 40)) return false;
    }
  } else {
    while (j < s.size() && std::isdigit(uint8_t(s[j]))) {
      acc = acc * 10 + uint64_t(s[j++] - '0');
      if (acc > (1ull << 40)) return false;
    }
  }
  // The number must not run into a name character: 12ab and 5-3 are refused, while 5+3 lexes as 5
  // and then +3.
  if (j < s.size() && ident_char(s[j])) return false;
  v = neg ? -int64_t(acc) : int64_t(acc);
  i = j;
  return true;
}

bool lex_line(const std::string& s, std::vector<Token>& out, std::string& error,
              int* error_column) {
  out.clear();
  size_t i = 0;
  size_t start = 0;
  size_t seen = 0;  // tokens given their column
  // Every token pushed since the last round begins at `start`.
  auto mark = [&] {
    for (; seen < out.size(); ++seen) out[seen].column = int(start) + 1;
  };
  while (i < s.size()) {
    // Must run before start moves, because tokens from the previous round still need the old
    // value; the call after the loop serves the last round.
    mark();
    char c = s[i];
    start = i;
    if (error_column) *error_column = int(i) + 1;
    // Commas count as blanks, so "a,,b" gives the same tokens as "a b".
    if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
      ++i;
      continue;
    }
    if (c == ';') break;
    if (c == '"') {
      Token t{Tok::String, {}, 0};
      ++i;
      // An escaped quote is consumed whole by quoted_byte, so only a bare one ends the string.
      while (i < s.size() && s[i] != '"') {
        uint8_t b;
        if (!quoted_byte(s, i, b, error)) return false;
        t.text.push_back(char(b));
      }
      if (i >= s.size()) {
        error = "string without its closing quote";
        return false;
      }
      ++i;
      out.push_back(t);
      continue;
    }
    if (c == '\'') {
      ++i;
      uint8_t b = 0;
      if (i >= s.size() || !quoted_byte(s, i, b, error)) {
        // Keeps the more exact message quoted_byte may have set.
        if (error.empty()) error = "character without its closing quote";
        return false;
      }
      if (i >= s.size() || s[i] != '\'') {
        error = "a character literal holds one byte: use \"...\" for several";
        return false;
      }
      ++i;
      out.push_back({Tok::Char, {}, b});
      continue;
    }
    if (c == '/') {
      size_t j = s.find('/', i + 1);
      // Refuses an empty name, as in //; the characters between the slashes are not checked.
      if (j == std::string::npos || j == i + 1) {
        error = "label reference needs the form /NAME/";
        return false;
      }
      out.push_back({Tok::LabelRef, s.substr(i + 1, j - i - 1), 0});
      i = j + 1;
      continue;
    }
    if (c == '%') {
      ++i;
      int64_t v;
      if (i >= s.size() || !parse_number(s, i, v) || v < 0 || v > 255) {
        error = "an explicit tag is %N with N from 0 to 255";
        return false;
      }
      out.push_back({Tok::Tag, {}, v});
      continue;
    }
    if (std::isdigit(uint8_t(c)) ||
        ((c == '-' || c == '+') && i + 1 < s.size() && std::isdigit(uint8_t(s[i + 1])))) {
      int64_t v;
      size_t j = i;
      if (!parse_number(s, j, v)) {
        error = "malformed number";
        return false;
      }
      // The text keeps the spelling: 0x1F is stored with value 31.
      out.push_back({Tok::Number, s.substr(i, j - i), v});
      i = j;
      continue;
    }
    if (ident_start(c)) {
      size_t j = i;
      while (j < s.size() && ident_char(s[j])) ++j;
      std::string name = s.substr(i, j - i);
      // The colon must touch the name: in "loop :" it is an unexpected character.
      if (j < s.size() && s[j] == ':') {
        out.push_back({Tok::LabelDef, name, 0});
        i = j + 1;
      } else {
        out.push_back({Tok::Ident, name, 0});
        i = j;
      }
      continue;
    }
    error = std::string("unexpected character '") + c + "'";
    return false;
  }
  mark();
  return true;
}

std::string quote_bytes(const uint8_t* p, size_t n) {
  std::string s = "\"";
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    switch (b) {
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      // Safe before a digit, since quoted_byte reads exactly one character after the backslash
      // here.
      case 0: s += "\\0"; break;
      case '\\': s += "\\\\"; break;
      case '"': s += "\\\""; break;
      default:
        if (b >= 0x20 && b < 0x7F) {
          s += char(b);
        } else {
          // Backslash, x, two digits and the terminator fill all five bytes.
          char h[5];
          std::snprintf(h, sizeof h, "\\x%02X", b);
          s += h;
        }
    }
  }
  return s + "\"";
}

std::string char_literal(uint8_t c) {
  switch (c) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case 0: return "'\\0'";
    default: break;
  }
  // A double quote stays bare here, just as quote_bytes leaves a single quote bare.
  if (c >= 0x20 && c < 0x7F) return std::string("'") + char(c) + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "'\\x%02X'", c);
  return buf;
}

}  // namespace rf2::text
