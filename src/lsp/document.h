// An open document: its text, the start of each line, and the conversion
// between the client's positions (line and character, counted in UTF-16
// code units or in bytes, as agreed at initialize) and the compiler's
// (physical line and byte column, both from 1).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rf2::lsp {

enum class Encoding { Utf16, Utf8 };

struct LspPos {
  long long line = 0, character = 0;
};

class Document {
 public:
  Document() { set_text(""); }
  explicit Document(std::string text) { set_text(std::move(text)); }

  const std::string& text() const { return text_; }
  void set_text(std::string text);
  int version = 0;

  size_t line_count() const { return starts_.size(); }
  // The bytes of line `line` (from 0), without its line end.
  std::string_view line(size_t line) const;

  // The byte offset of a client position; a character past the end of its
  // line stands for the line's end. False for a line past the last.
  bool offset(LspPos p, Encoding e, size_t& out) const;
  // The client position of a byte offset (clamped to the text).
  LspPos position(size_t offset, Encoding e) const;
  // The client position of the compiler's line and byte column (from 1).
  LspPos position(int line, int column, Encoding e) const;
  // The byte offset of the compiler's line and column, clamped to the text.
  size_t offset(int line, int column) const;

  // Replaces the bytes [from, to) by `with`.
  void replace(size_t from, size_t to, std::string_view with);

 private:
  std::string text_;
  std::vector<size_t> starts_;  // byte offset of each line's start
  void index();
};

// The code units of `bytes` in the encoding.
size_t units(std::string_view bytes, Encoding e);

}  // namespace rf2::lsp
