// Element tags: the tag byte of a list element, and of the symbol operand of
// the instructions that match or build one symbol.
#pragma once
#include <cstdint>

namespace rf2 {

enum Tag : uint8_t {
  TAG_CHAR = 0,
  TAG_LPAR = 1,
  TAG_LABEL = 2,
  TAG_RPAR = 3,
  TAG_NUMBER = 4,
  TAG_K = 5,
  TAG_DOT = 7,
};

}  // namespace rf2
