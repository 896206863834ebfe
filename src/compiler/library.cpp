#include "compiler/library.h"

// kLibraryText: lib/library.ref as a string, generated at build time.
#include "compiler/library_text.h"

namespace rf2::compiler {

std::string_view library_source() {
  return std::string_view(kLibraryText, sizeof kLibraryText - 1);
}

}  // namespace rf2::compiler
