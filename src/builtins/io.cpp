// PLACEHOLDER: routines of this family are not built yet; each ends the run
// as a built-in without a routine.
#include "builtins/builtins.h"

namespace rf2 {

Status bi_read_input_byte(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 1); }
Status bi_store_bytes(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 2); }
Status bi_store_word(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 3); }
Status bi_read_input_line(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 5); }
Status bi_print_line(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 6); }
Status bi_read_console(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 7); }
Status bi_print_text(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 8); }

}  // namespace rf2
