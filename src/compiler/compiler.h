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
  srcmap::SourceMap map;           // the source map, when asked for
};

// Compiles `source`; `file_name` is used in messages and named in the source
// map. With `text_form` the text form of the image is made as well, with
// `source_map` the source map of the image.
Output compile(std::string_view file_name, std::string_view source, bool text_form = false,
               bool source_map = false);

// "FILE:LINE:COLUMN: error: message"
std::string format(std::string_view file_name, const Diagnostic& d);

}  // namespace rf2::compiler
