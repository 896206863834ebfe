/*
 * Cuts a byte stream into message bodies and frames outgoing ones. feed() appends to buf_, and
 * each next() yields one message or error, or asks for more, moving pos_ past what it has dealt
 * with; compact() later frees those bytes. A refused body that has not fully arrived is remembered
 * in skipping_ and dropped across calls, so the stream stays in step.
 */
#include "lsp/message.h"

#include <cctype>

namespace rf2::lsp {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (std::tolower(uint8_t(a[k])) != std::tolower(uint8_t(b[k]))) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whole header lines ("Name: value", then a line end): what may stand before
// Content-Length in a header.
bool header_lines(std::string_view s) {
  // An unfinished last line gives false, so `Content-Length` counts as a header only at the start
  // of a line.
  while (!s.empty()) {
    size_t nl = s.find('\n');
    if (nl == std::string_view::npos) return false;
    std::string_view line = s.substr(0, nl);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (char c : line.substr(0, colon))
      if (!std::isalnum(uint8_t(c)) && c != '-') return false;
    s.remove_prefix(nl + 1);
  }
  return true;
}

}  // namespace

void MessageReader::compact() {
  // Erasing moves the remaining bytes, so it waits until all are used or more than 65536 are. It
  // invalidates views into buf_, which is why next() builds `rest` again after it.
  if (pos_ > 0 && (pos_ >= buf_.size() || pos_ > (1u << 16))) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
}

MessageReader::Result MessageReader::next(std::string& out) {
  out.clear();
  if (skipping_ > 0) {
    size_t n = std::min(skipping_, buf_.size() - pos_);
    pos_ += n;
    skipping_ -= n;
    compact();
    if (skipping_ > 0) return Result::NeedMore;
  }
  std::string_view rest(buf_.data() + pos_, buf_.size() - pos_);
  // Bytes that are no header before the next Content-Length are dropped,
  // reported once for each run of them.
  size_t cl = rest.find("Content-Length");
  if (cl != std::string_view::npos && cl > 0 && !header_lines(rest.substr(0, cl))) {
    pos_ += cl;
    compact();
    // An oversized header has already reported this run of bytes, so its end passes without a
    // second error.
    bool quiet = dropped_;
    dropped_ = false;
    if (!quiet) {
      out = "bytes that are no message header were skipped";
      return Result::Error;
    }
    rest = std::string_view(buf_.data() + pos_, buf_.size() - pos_);
  }
  size_t end = rest.find("\r\n\r\n");
  size_t sep = 4;
  // A header ended by bare line feeds is read too.
  size_t lf = rest.find("\n\n");
  // The earlier ending wins; otherwise a blank line inside a body could be taken for the end of a
  // CRLF header.
  if (lf != std::string_view::npos && (end == std::string_view::npos || lf < end)) {
    end = lf;
    sep = 2;
  }
  if (end == std::string_view::npos) {
    // The 16 bytes kept are enough for any partial "Content-Length", which has 14; the buffer
    // holds over 8192 here, so the subtraction cannot wrap.
    if (rest.size() > kMaxHeader) {
      // No header ends in reach: drop what came, keeping a tail that may
      // hold the start of the next one.
      // A partial "Content-Length" may end the bytes: those are kept.
      pos_ = buf_.size() - 16;
      compact();
      if (dropped_) return Result::NeedMore;
      dropped_ = true;
      out = "a message header longer than " + std::to_string(kMaxHeader) + " bytes";
      return Result::Error;
    }
    return Result::NeedMore;
  }
  std::string_view header = rest.substr(0, end);
  size_t header_len = end + sep;
  long long length = -1;
  std::string why;
  while (!header.empty()) {
    size_t nl = header.find('\n');
    std::string_view line = header.substr(0, nl);
    header = nl == std::string_view::npos ? std::string_view() : header.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      why = "a header line without ':'";
      continue;
    }
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (!iequals(name, "Content-Length")) continue;  // Content-Type and others
    long long v = 0;
    bool good = !value.empty();
    for (char c : value) {
      // The bound is tested before multiplying, so v never exceeds about 1.1e13 and cannot
      // overflow.
      if (c < '0' || c > '9' || v > (1ll << 40)) {
        good = false;
        break;
      }
      v = v * 10 + (c - '0');
    }
    if (!good)
      why = "Content-Length is no number";
    else
      length = v;
  }
  if (length < 0) {
    pos_ += header_len;
    compact();
    out = why.empty() ? "a message header without Content-Length" : why;
    return Result::Error;
  }
  if (size_t(length) > kMaxBody) {
    pos_ += header_len;
    // The error is returned at once; whatever part of the body has not come yet is dropped by the
    // next calls before they look for a header.
    skipping_ = size_t(length);
    size_t n = std::min(skipping_, buf_.size() - pos_);
    pos_ += n;
    skipping_ -= n;
    compact();
    out = "a message of " + std::to_string(length) + " bytes, over the limit of " +
          std::to_string(kMaxBody);
    return Result::Error;
  }
  // pos_ has not moved past the header, so it is parsed again when more bytes have been fed.
  if (rest.size() - header_len < size_t(length)) return Result::NeedMore;
  // The copy must precede compact(), as `rest` points into buf_.
  out.assign(rest.substr(header_len, size_t(length)));
  dropped_ = false;
  pos_ += header_len + size_t(length);
  compact();
  return Result::Message;
}

std::string frame(std::string_view body) {
  std::string s = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  s += body;
  return s;
}

}  // namespace rf2::lsp
