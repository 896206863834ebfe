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

}  // namespace rf2
