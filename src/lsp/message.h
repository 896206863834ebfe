// The base protocol of the language server: messages framed by a header of
// "Name: value" lines (Content-Length required) and an empty line, then
// exactly Content-Length bytes of body.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace rf2::lsp {

// The longest body the server accepts; a longer message is skipped whole and
// answered with an error (a 10 MB document fits with room to spare).
inline constexpr size_t kMaxBody = 64u << 20;
// The longest header the server reads before it gives up on a message.
inline constexpr size_t kMaxHeader = 8192;

// Collects the bytes of the input and hands out whole messages. Bytes that
// cannot begin a message are dropped, up to the next header that can.
class MessageReader {
 public:
  enum class Result { Message, Error, NeedMore };

  void feed(std::string_view bytes) { buf_.append(bytes); }

  // Message: `out` holds the next body. Error: `out` says what was wrong
  // with the header, which has been dropped. NeedMore: no whole message yet.
  Result next(std::string& out);

  size_t buffered() const { return buf_.size(); }

 private:
  std::string buf_;
  size_t pos_ = 0;        // bytes of buf_ already handed out
  size_t skipping_ = 0;   // bytes of a refused body still to drop
  bool dropped_ = false;  // bytes that are no header were dropped and reported
  void compact();
};

// The frame of one message body.
std::string frame(std::string_view body);

}  // namespace rf2::lsp
