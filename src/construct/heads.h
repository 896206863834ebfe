// Function heads: the descriptor is skipped in the dispatch loop; built-in
// stubs and exchange cells (heads.cpp) run on the machine itself.
#pragma once
#include "machine/operands.h"

namespace rf2 {

// 0 n name: skips the function descriptor.
RF2_INLINE Status op_skip_descriptor(Regs& m) {
  int n = operand(m, 1);
  if (Status s = need_bytes(m, 2 + n)) return s;
  m.ip += n + 1;
  return Go;
}

// 0x00, 1, 2 (heads.cpp).
Status op_call_builtin(Machine& m);
Status op_create_cell(Machine& m);
Status op_cell_content(Machine& m);

}  // namespace rf2
