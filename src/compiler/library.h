// The Refal-2 source of the library (lib/library.ref, built into the binary).
#pragma once
#include <string_view>

namespace rf2::compiler {

std::string_view library_source();

}  // namespace rf2::compiler
