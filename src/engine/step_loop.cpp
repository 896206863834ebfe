// The step loop: one step after another in activation chain order, each with
// set-up, dispatch through the opcode map, backtracking and completion.
#include "engine/dispatch.h"
#include "engine/engine.h"
#include "engine/step.h"

namespace rf2 {

bool pop_stops_here(Machine& m) {
  if (stop_requested(m)) return true;
  if (m.work <= m.work_stop) return false;
  // A window of work has ended: one begun in an earlier step opens the
  // next, here; one begun in this step has seen this step do all its work.
  if (m.work_step != m.steps) {
    m.work_step = m.steps;
    m.work_stop = m.work + kStepWork;
    return false;
  }
  m.work_spent = true;
  return true;
}

void run(Machine& m) {
  run_steps(
      m, [](Machine& mm) { return execute(mm); }, [](Machine&, Status) {});
}

}  // namespace rf2
