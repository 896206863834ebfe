// Function heads: the descriptor is skipped in the dispatch loop; built-in
// stubs and exchange cells (heads.cpp) run on the machine itself.
#pragma once
#include "builtins/builtins.h"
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
Status call_builtin(Machine& m);
Status op_create_cell(Machine& m);
Status op_cell_content(Machine& m);

// 0x00 b: runs built-in b on the activation's argument and ends the step.
// At the head of a stub, with nothing built and no output line to print,
// the arithmetic built-ins on numbers write their result in place; every
// other call goes the whole way, on the machine.
RF2_INLINE bool at_stub_head(const Regs& m) {
  return m.cursor == FREE_LIST && m.B1 == m.next(m.table[1]) && m.B2 == m.table[2] &&
         m.machine.trace_flag != 1;
}
RF2_INLINE bool call_builtin_in_place(Regs& m) {
  return at_stub_head(m) &&
         arith_in_place(m.mem, operand(m, 1), m.B1, m.B2, left_neighbour(m.machine));
}
// The whole way, on the machine.
RF2_INLINE Status call_builtin_whole(Regs& m) {
  m.store();
  Status s = call_builtin(m.machine);
  m.load();
  return s;
}
RF2_INLINE Status op_call_builtin(Regs& m) {
  if (call_builtin_in_place(m)) return Done;
  return call_builtin_whole(m);
}

}  // namespace rf2
