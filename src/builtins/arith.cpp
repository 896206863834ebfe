// PLACEHOLDER: routines of this family are not built yet; each ends the run
// as a built-in without a routine.
#include "builtins/builtins.h"

namespace rf2 {

Status bi_sub1(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 20); }
Status bi_add1(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 21); }
Status bi_add2(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 22); }
Status bi_compare(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 30); }
Status bi_add(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 31); }
Status bi_sub(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 32); }
Status bi_mul(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 33); }
Status bi_div(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 34); }
Status bi_to_decimal(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 36); }
Status bi_to_char(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 37); }

}  // namespace rf2
