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

// The name a label of the function at `offset` prints with in the profile
// and the debugger: its descriptor's name (up to a zero byte), or the
// generic form %2%offset%.
std::string function_name(const Machine& m, int32_t offset);

// What a profiled run counted for one sentence of a function (from the
// source map: the report fills these in).
struct SentenceProfile {
  std::string name;           // "sentence 2", or the helper's: "rf2-ldig-n sentence 1"
  std::string where;          // FILE:LINE
  uint64_t tried = 0;         // its first instruction was reached
  uint64_t matched = 0;       // its construction began
  uint64_t instructions = 0;  // instructions dispatched in its code
};

// What a profiled run counted for one function, the code at one offset.
struct FunctionProfile {
  int32_t offset = 0;
  std::string name;            // from its descriptor, or the generic label form
  std::string where;           // with a source map: FILE:LINE of its label
  uint64_t steps = 0;          // steps completed: activations evaluated
  uint64_t instructions = 0;   // instructions dispatched in its steps, a failing one's too
  uint64_t resumed = 0;        // alternatives resumed from the backtrack stack
  uint64_t builtin_calls = 0;  // call built-in instructions dispatched
  std::vector<SentenceProfile> sentences;
};

struct Profile {
  uint64_t steps = 0;  // steps completed, as the step counter and --stats count them
  uint64_t instructions = 0;
  std::vector<FunctionProfile> functions;  // most instructions first
  // Instructions fetched at each image position.
  std::vector<uint64_t> fetched;
  // The run, for the page: the program's name, wall time, peak list memory.
  std::string program;
  double seconds = 0;
  int64_t peak_elements = 0;
};

// The same run as run(), through a dispatch loop that counts, by function,
// what the profile shows. Only --profile pays for the counting.
void run_profiled(Machine& m, Profile& profile);

// What the replay of one sentence's matching reached (replay_match).
struct MatchReplay {
  bool ran = false;        // the failed step's activation could be read
  bool matched = false;    // the sentence matches after all
  int32_t furthest = -1;   // image position of the furthest instruction that ran
  uint8_t op = 0;          // its opcode
  Ref b1 = NIL, b2 = NIL;  // the borders as it began
};

// After a run that ended because no sentence applied to the activation of
// element table entries 1 and 2 (the function at the code base), runs the
// matching of the sentence whose code lies in [start, end) again, its
// construction beginning at match_end, and says how far it came. Changes
// only the matching registers.
MatchReplay replay_match(Machine& m, int32_t start, int32_t match_end, int32_t end);

}  // namespace rf2
