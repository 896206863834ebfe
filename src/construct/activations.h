// Building activations, linking them into the activation chain, and ending
// the code of a step.
#pragma once
#include "machine/operands.h"

namespace rf2 {

// S: a K sign, now the newest open one on the open sign chain.
RF2_INLINE Status op_activation(Regs& m) {
  if (!take_element(m)) return Exhausted;
  Link& e = m.at(m.cursor);
  e.tag = TAG_K;
  e.info = m.machine.open_signs;
  m.machine.open_signs = m.cursor;
  return Go;
}

// s offset: a K sign as S, then a label with the code offset.
RF2_INLINE Status op_activation_label(Regs& m) {
  if (Status s = op_activation(m)) return s;
  if (!take_element(m)) return Exhausted;
  Link& e = m.at(m.cursor);
  e.tag = TAG_LABEL;
  e.info = uint32_t(operand_i16(m, 1));
  m.ip += 2;
  return Go;
}

// R: a dot closing the newest open K sign. The activations closed in a step
// come first in the chain, in the order of their dots, before the rest.
RF2_INLINE Status op_close_activation(Regs& m) {
  Ref k = m.machine.open_signs;
  if (k == NIL) return raise_fault(m, FaultKind::CloseActivation);
  Ref older = m.at(k).info;
  // Null or an element: null wraps to 0 and every element to at most the
  // element top, so one compare finds the rest.
  if (uint32_t(older + 1) > element_top(m))
    return raise_fault(m, FaultKind::BadLink, int32_t(older));
  if (!take_element(m)) return Exhausted;
  Ref d = m.cursor;
  m.machine.open_signs = older;
  if (m.machine.last_closed != NIL)
    m.at(m.machine.last_closed).info = d;
  else
    m.machine.successor = d;
  m.at(k).info = m.machine.next_activation;
  m.at(d).info = k;
  m.at(d).tag = TAG_DOT;
  m.machine.last_closed = k;
  return Go;
}

// z: gives up the sentence; the newest alternative is resumed.
RF2_INLINE Status op_fail(Regs&) { return Fail; }

// Z: the replacement is complete.
RF2_INLINE Status op_end_step(Regs&) { return Done; }

}  // namespace rf2
