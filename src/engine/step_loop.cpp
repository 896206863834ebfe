// The step loop: one step after another in activation chain order, each with
// set-up, dispatch through the opcode map, backtracking and completion.
#include "engine/dispatch.h"
#include "engine/engine.h"
#include "engine/step.h"

namespace rf2 {

void run(Machine& m) {
  m.stack[0] = {NIL, NIL, kStepEntries, 0, 0};
  m.trace_from = m.trace_switch == 0 ? m.trace_start : INT64_MAX;
  // Instructions that start at or before this position always fit in the
  // image; only those after it need their length checked.
  m.code_limit = m.image_length - kMaxFixedLength;
  if (!build_initial_view_field(m)) {
    m.completion = MemoryExhausted;
    end_of_run(m);
    return;
  }
  for (Ref dot; (dot = m.next_activation) != NIL;) {
    if (!set_up_step(m, dot)) break;
    if (!end_step(m, execute(m))) break;
    if (m.step_cap && m.steps >= m.step_cap) break;
  }
  end_of_run(m);
}

}  // namespace rf2
