/*
 * Maps between byte offsets, client positions and compiler positions through one table of line
 * starts. Both set_text() and replace() rebuild that table at once, since the conversions read it
 * and would go wrong with a stale one. Positions beyond the text or line are clamped, except that
 * a negative client position or a client line past the last is refused.
 */
#include "lsp/document.h"

#include <algorithm>

namespace rf2::lsp {

size_t units(std::string_view bytes, Encoding e) {
  if (e == Encoding::Utf8) return bytes.size();
  size_t n = 0;
  for (unsigned char c : bytes) {
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    n += c >= 0xF0 ? 2 : 1;            // four-byte forms are surrogate pairs
  }
  return n;
}

void Document::set_text(std::string text) {
  text_ = std::move(text);
  index();
}

void Document::index() {
  // The first line starts at 0 even in an empty text, so starts_ is never empty afterwards; a
  // final '\n' opens one more, empty line.
  starts_.assign(1, 0);
  for (size_t k = 0; k < text_.size(); ++k)
    if (text_[k] == '\n') starts_.push_back(k + 1);
}

std::string_view Document::line(size_t line) const {
  if (line >= starts_.size()) return {};
  size_t from = starts_[line];
  size_t to = line + 1 < starts_.size() ? starts_[line + 1] - 1 : text_.size();
  std::string_view s(text_.data() + from, to - from);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

bool Document::offset(LspPos p, Encoding e, size_t& out) const {
  if (p.line < 0 || p.character < 0 || size_t(p.line) >= starts_.size()) return false;
  std::string_view l = line(size_t(p.line));
  size_t from = starts_[size_t(p.line)];
  if (e == Encoding::Utf8) {
    out = from + std::min(size_t(p.character), l.size());
    return true;
  }
  size_t u = 0, k = 0;
  // A character inside a surrogate pair rounds up: before a four-byte form, character 1 gives u =
  // 2 and k = 4.
  while (k < l.size() && u < size_t(p.character)) {
    unsigned char c = uint8_t(l[k]);
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    u += len == 4 ? 2 : 1;
    k = std::min(l.size(), k + len);
  }
  out = from + k;
  return true;
}

LspPos Document::position(size_t offset, Encoding e) const {
  offset = std::min(offset, text_.size());
  // The last start not beyond the offset; starts_[0] is 0, so subtracting 1 cannot wrap.
  size_t line =
      size_t(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
  std::string_view l = this->line(line);
  size_t in = std::min(offset - starts_[line], l.size());
  return {(long long)line, (long long)units(l.substr(0, in), e)};
}

size_t Document::offset(int line, int column) const {
  if (line < 1) return 0;
  if (size_t(line) > starts_.size()) return text_.size();
  std::string_view l = this->line(size_t(line - 1));
  size_t in = column < 1 ? 0 : std::min(size_t(column - 1), l.size());
  return starts_[size_t(line - 1)] + in;
}

LspPos Document::position(int line, int column, Encoding e) const {
  return position(offset(line, column), e);
}

void Document::replace(size_t from, size_t to, std::string_view with) {
  from = std::min(from, text_.size());
  // A `to` before `from` becomes `from`, which makes the call a plain insertion.
  to = std::clamp(to, from, text_.size());
  text_.replace(from, to - from, with);
  index();
}

}  // namespace rf2::lsp
