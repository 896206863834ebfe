// The profiled run: the switch form of the dispatch loop compiled a second
// time with counters in its fetch and its backtrack resume, and the step loop
// around it adding each step's counts to the function of the step. The
// dispatch form of the plain run is whatever the build chose; this file
// always builds the switch, so that the fast forms stay as they are.
#undef RF2_DISPATCH_TAILCALL
#undef RF2_DISPATCH_GOTO
#undef RF2_DISPATCH_SWITCH
#define RF2_DISPATCH_SWITCH 1

#include <algorithm>
#include <cstdint>

namespace rf2 {
namespace {
// The counters of the loop; one profiled run at a time per process.
uint64_t counted_instructions = 0;
uint64_t counted_resumes = 0;
uint64_t counted_builtin_calls = 0;
uint64_t* counted_at = nullptr;  // per image position
}  // namespace
}  // namespace rf2

#define RF2_COUNT_INSTRUCTION(op)                                                           \
  (++counted_instructions, counted_builtin_calls += (op) == kOps[OPI_op_call_builtin].byte, \
   ++counted_at[ip])
#define RF2_COUNT_RESUME() ++counted_resumes
#define RF2_CHAIN_STEPS 0

#include "engine/dispatch.h"
#include "engine/engine.h"
#include "engine/step.h"

namespace rf2 {

std::string function_name(const Machine& m, int32_t offset) {
  if (offset >= 0 && offset + 1 < m.image_length && m.buffer[offset] == kDescriptorByte) {
    int n = m.buffer[offset + 1];
    std::string name;
    for (int i = 0; i < n && offset + 2 + i < m.image_length; ++i) {
      uint8_t c = m.buffer[offset + 2 + i];
      if (c == 0) break;
      name += char(c);
    }
    return name;
  }
  return "%2%" + std::to_string(offset) + "%";
}

void run_profiled(Machine& m, Profile& profile) {
  std::vector<FunctionProfile> by_offset(size_t(std::max(m.image_length, 1)));
  // A fetch outside the image is counted before it faults: one more place.
  std::vector<uint64_t> fetched(size_t(kProgramBuffer + kCodeSlack), 0);
  counted_at = fetched.data();
  counted_instructions = counted_resumes = counted_builtin_calls = 0;
  uint64_t instructions = 0, resumes = 0, builtin_calls = 0;
  run_steps(
      m,
      [](Machine& mm) {
        // Set-up passes over a function descriptor instead of dispatching
        // skip descriptor (pc is then past it); it counts all the same.
        if (mm.pc != 0) ++counted_instructions;
        return execute(mm);
      },
      [&](Machine& mm, Status st) {
        FunctionProfile& f = by_offset[size_t(mm.code_base)];
        // A step is counted once completed, as the step counter counts it.
        if (st == Done && mm.open_brackets == NIL && mm.open_signs == NIL) ++f.steps;
        f.instructions += counted_instructions - instructions;
        f.resumed += counted_resumes - resumes;
        f.builtin_calls += counted_builtin_calls - builtin_calls;
        instructions = counted_instructions;
        resumes = counted_resumes;
        builtin_calls = counted_builtin_calls;
      });
  counted_at = nullptr;
  profile = Profile{};
  profile.instructions = counted_instructions;
  profile.steps = uint64_t(m.steps);
  fetched.resize(size_t(m.image_length));
  profile.fetched = std::move(fetched);
  for (size_t off = 0; off < by_offset.size(); ++off) {
    FunctionProfile& f = by_offset[off];
    if (f.steps == 0 && f.instructions == 0) continue;
    f.offset = int32_t(off);
    f.name = function_name(m, f.offset);
    profile.functions.push_back(std::move(f));
  }
  std::stable_sort(profile.functions.begin(), profile.functions.end(),
                   [](const FunctionProfile& a, const FunctionProfile& b) {
                     return a.instructions > b.instructions;
                   });
}

}  // namespace rf2
