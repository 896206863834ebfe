// rf2c: the Refal-2 compiler. It turns the source text of a Refal-2 program
// into a program image for rf2, or into the text form that rf2asm assembles
// to the same bytes. The language it accepts is described in docs/refal2.md.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rf2::compiler {

struct Diagnostic {
  int line = 0;    // physical line, from 1
  int column = 0;  // byte column, from 1
  std::string message;
};

struct Output {
  bool ok = false;
  std::vector<uint8_t> image;      // the program image (always, when ok)
  std::string text;                // the text form, when asked for
  std::vector<Diagnostic> errors;  // every error found, in the order of the source
};

// Compiles `source`; `file_name` is only used in messages. With `text_form`
// the text form of the image is made as well.
Output compile(std::string_view file_name, std::string_view source, bool text_form = false);

// "FILE:LINE:COLUMN: error: message"
std::string format(std::string_view file_name, const Diagnostic& d);

// The longest source the compiler reads: 16 MiB.
constexpr size_t kMaxSourceBytes = size_t(16) << 20;

// Reads the source open on `fd` into `text`, reading at most one byte more
// than kMaxSourceBytes. False, with `reason` in the words of the system
// ("Is a directory", "Cannot allocate memory", ...), when it cannot be read
// or is longer than kMaxSourceBytes: an endless input (/dev/zero) ends at
// the limit.
bool read_source(int fd, std::string& text, std::string& reason);

}  // namespace rf2::compiler
