// PLACEHOLDER: routines of this family are not built yet; each ends the run
// as a built-in without a routine.
#include "builtins/builtins.h"

namespace rf2 {

Status bi_open_file(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 50); }
Status bi_close_file(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 51); }
Status bi_read_file_byte(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 52); }
Status bi_read_file_line(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 53); }
Status bi_write_file(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 55); }
Status bi_file_size(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 58); }
Status bi_seek_file(Machine& m) { return raise_fault(m, FaultKind::NoBuiltin, 59); }

void release_files(Machine&) {}

}  // namespace rf2
