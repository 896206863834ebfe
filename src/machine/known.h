// What an instruction handler knows of the machine before it runs, beyond
// what every handler may assume: a template parameter of the handlers that
// gain from it. A handler's body is written once; the guards that a fact
// settles are compiled out (if constexpr), so that the dispatch form that
// tracks such facts (the tail-call form) gets a variant of the same body for
// each state it knows, and every other form the body with nothing known.
#pragma once
#include <cstdint>

namespace rf2 {

struct Known {
  // The element table's top, when known (-1: not known).
  int32_t top = -1;
  // Nothing is built yet: the cursor is the free list head.
  bool fresh = false;
  // The backtrack stack's depth, when known (0: not known). Depth 2 there
  // means the sentinel and one entry pushed with the borders of now, which
  // a failure then resumes.
  int32_t depth = 0;
  // The first instruction of a step that the step before chained to: the
  // borders are the activation's label and dot, and the step is untraced.
  bool entry = false;
  // Reached by a pop of the backtrack stack (lengthen may run).
  bool resumed = false;
  // A close activation ran before in this step: the last closed K sign is
  // not null.
  bool after_close = false;
  // The borders are the step's first entry (entry kStepEntries) and its dot
  // (entry 2).
  bool borders_in_table = false;

  constexpr bool operator==(const Known&) const = default;
};

// The state of a handler that knows nothing more.
inline constexpr Known kNothingKnown{};

}  // namespace rf2
