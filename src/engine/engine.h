// The step engine: the initial view field, the step loop with dispatch and
// backtracking, the step trace and the final report.
#pragma once
#include "machine/machine.h"
#include "machine/printer.h"

namespace rf2 {

// Runs the loaded image to its end and prints the final report. The
// completion code register holds the outcome.
void run(Machine& m);

}  // namespace rf2
