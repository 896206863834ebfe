// Building new characters, symbols and brackets at the cursor.
#pragma once
#include "machine/operands.h"

namespace rf2 {

// y n chars: n character elements.
RF2_INLINE Status op_build_chars(Regs& m) {
  int n = operand(m, 1);
  if (Status s = need_bytes(m, 2 + n)) return s;
  for (int i = 0; i < n; ++i) {
    if (!take_element(m)) return Exhausted;
    Link& e = m.at(m.cursor);
    e.tag = TAG_CHAR;
    e.info = operand(m, 2 + i);
  }
  m.ip += 1 + n;
  return Go;
}

// Y tag value: one element with that tag and the sign-extended value.
// Brackets come only from the instructions that pair them.
RF2_INLINE Status op_build_symbol(Regs& m) {
  uint8_t tag = operand(m, 1);
  if (tag == TAG_LPAR || tag == TAG_RPAR) return raise_fault(m, FaultKind::BracketSymbol, tag);
  if (!take_element(m)) return Exhausted;
  Link& e = m.at(m.cursor);
  e.tag = tag;
  e.info = uint32_t(operand_i16(m, 2));
  m.ip += 3;
  return Go;
}

// U: a left bracket, now the newest waiting one on the open bracket chain.
RF2_INLINE Status op_open_bracket(Regs& m) {
  if (!take_element(m)) return Exhausted;
  Link& e = m.at(m.cursor);
  e.tag = TAG_LPAR;
  e.info = m.machine.open_brackets;
  m.machine.open_brackets = m.cursor;
  return Go;
}

// Pairs a new right bracket r with the newest waiting left bracket.
RF2_INLINE Status close_open_bracket(Regs& m, Ref r) {
  Ref l = m.machine.open_brackets;
  if (l == NIL) return raise_fault(m, FaultKind::CloseBracket);
  Ref older = m.at(l).info;
  if (older != NIL && !m.valid(older)) return raise_fault(m, FaultKind::BadLink, int32_t(older));
  m.machine.open_brackets = older;
  m.at(l).info = r;
  m.at(r).info = l;
  m.at(r).tag = TAG_RPAR;
  return Go;
}

// T: a right bracket paired with the newest waiting left bracket.
RF2_INLINE Status op_close_bracket(Regs& m) {
  if (m.machine.open_brackets == NIL) return raise_fault(m, FaultKind::CloseBracket);
  if (!take_element(m)) return Exhausted;
  return close_open_bracket(m, m.cursor);
}

}  // namespace rf2
