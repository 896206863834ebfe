// Expressions of list memory in source notation, for the debugger: strings
// as 'abc', numbers and labels between slashes, activations as <F ...>,
// brackets; long values shortened with "...".
#pragma once
#include <string>

#include "debug/source_info.h"
#include "machine/machine.h"

namespace rf2 {

struct Shortening {
  int elements = -1;  // elements shown at most, then "..."; < 0: all
  int string = -1;    // characters of one string shown at most; < 0: all
};
constexpr Shortening kShort{80, 40};
constexpr Shortening kFull{};

// The elements first..last (an empty range when first's prev is last).
std::string notation(const Machine& m, const SourceInfo& src, Ref first, Ref last,
                     Shortening limit);

}  // namespace rf2
