// The step engine: the initial view field, the step loop with dispatch and
// backtracking, the step trace and the final report.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/printer.h"

namespace rf2 {

// Runs the loaded image to its end and prints the final report. The
// completion code register holds the outcome.
void run(Machine& m);

// What a profiled run counted for one function, the code at one offset.
struct FunctionProfile {
  int32_t offset = 0;
  std::string name;            // from its descriptor, or the generic label form
  uint64_t steps = 0;          // activations evaluated, the last failing one too
  uint64_t instructions = 0;   // instructions dispatched in its steps
  uint64_t resumed = 0;        // alternatives resumed from the backtrack stack
  uint64_t builtin_calls = 0;  // call built-in instructions dispatched
};

struct Profile {
  uint64_t steps = 0;
  uint64_t instructions = 0;
  std::vector<FunctionProfile> functions;  // most instructions first
};

// The same run as run(), through a dispatch loop that counts, by function,
// what the profile shows. Only --profile pays for the counting.
void run_profiled(Machine& m, Profile& profile);

// What the replay of one sentence's matching reached (replay_match).
struct MatchReplay {
  bool ran = false;       // the failed step's activation could be read
  bool matched = false;   // the sentence matches after all
  int32_t furthest = -1;  // image position of the furthest instruction that ran
  uint8_t op = 0;         // its opcode
  Ref b1 = NIL, b2 = NIL; // the borders as it began
};

// After a run that ended because no sentence applied to the activation of
// element table entries 1 and 2 (the function at the code base), runs the
// matching of the sentence whose code lies in [start, end) again, its
// construction beginning at match_end, and says how far it came. Changes
// only the matching registers.
MatchReplay replay_match(Machine& m, int32_t start, int32_t match_end, int32_t end);

}  // namespace rf2
