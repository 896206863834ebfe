// The step loop: one step after another in activation chain order, each with
// set-up, dispatch through the opcode map, backtracking and completion.
#include "engine/dispatch.h"
#include "engine/engine.h"
#include "engine/step.h"

namespace rf2 {

void run(Machine& m) {
  run_steps(
      m, [](Machine& mm) { return execute(mm); }, [](Machine&, Status) {});
}

}  // namespace rf2
