// rf2c: the Refal-2 compiler. It turns the source text of a Refal-2 program
// into a program image for rf2, or into the text form that rf2asm assembles
// to the same bytes. The language it accepts is described in docs/refal2.md.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "srcmap/srcmap.h"

namespace rf2::compiler {

enum class Severity : uint8_t { Error, Warning, Note };

struct Diagnostic {
  int line = 0;    // physical line, from 1
  int column = 0;  // byte column, from 1
  std::string message;
  Severity severity = Severity::Error;
  // A warning's name ("unused-function", the -W option without -W); also
  // kept when -Werror makes the warning an error. Empty otherwise.
  std::string option;
};

// The warnings a compile reports. Each has a name and a level: on by
// default, with -Wall, or with -Wextra (docs/refal2.md lists them).
struct Warnings {
  uint32_t explicit_on = 0, explicit_off = 0;  // -Wname and -Wno-name, by bit
  bool all = false, extra = false, as_errors = false;
  bool enabled(int warning) const;
};

// Reads one warning option of the command line (-Wall, -Wextra, -Werror,
// -Wname, -Wno-name) into `w`; false, with the reason in `error`, for an
// argument that begins with -W but names no warning.
bool warning_option(std::string_view arg, Warnings& w, std::string& error);

// The names of the warnings, one a line with their level, for --help.
std::string warning_list();

struct Options {
  bool text_form = false;   // make the text form as well
  bool source_map = false;  // make the source map as well
  Warnings warnings;        // the default set unless changed
};

struct Output {
  bool ok = false;
  std::vector<uint8_t> image;      // the program image (always, when ok)
  std::string text;                // the text form, when asked for
  std::vector<Diagnostic> errors;  // every error found, in the order of the source
  // Errors, the warnings asked for and notes, in the order of the source;
  // each note comes right after the error or warning it explains.
  std::vector<Diagnostic> diagnostics;
  srcmap::SourceMap map;  // the source map, when asked for
};

// Compiles `source`; `file_name` is used in messages and named in the source
// map. With `text_form` the text form of the image is made as well, with
// `source_map` the source map of the image. Warnings are those of the
// default set.
Output compile(std::string_view file_name, std::string_view source, bool text_form = false,
               bool source_map = false);
Output compile(std::string_view file_name, std::string_view source, const Options& options);

// "FILE:LINE:COLUMN: error: message", "...: warning: message [-Wname]",
// "...: error: message [-Werror=name]" or "...: note: message".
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
