// PLACEHOLDER: routines of this family are not built yet; each ends the run
// as a built-in without a routine.
#include "builtins/builtins.h"

namespace rf2 {

Status bi_store_entry(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 10); }
Status bi_take_entry(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 11); }
Status bi_read_entry(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 12); }

}  // namespace rf2
