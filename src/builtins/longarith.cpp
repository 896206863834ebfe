// PLACEHOLDER: routines of this family are not built yet; each ends the run
// as a built-in without a routine.
#include "builtins/builtins.h"

namespace rf2 {

Status bi_long_add(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 71); }
Status bi_long_sub(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 72); }
Status bi_long_half_sum(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 76); }

}  // namespace rf2
