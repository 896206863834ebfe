// PLACEHOLDER: routines of this family are not built yet; each ends the run
// as a built-in without a routine.
#include "builtins/builtins.h"

namespace rf2 {

Status bi_count_terms(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 25); }
Status bi_split_terms(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 26); }
Status bi_copy_cell(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 40); }
Status bi_append_cell(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 41); }
Status bi_replace_cell(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 42); }

}  // namespace rf2
