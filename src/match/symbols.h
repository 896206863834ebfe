// Matching fixed symbols and strings of characters at either end of the range.
#pragma once
#include "machine/operands.h"

namespace rf2 {

// A: tag (u8), value (i16). B1 := next; accept it when tag and info agree.
template <Known K = kNothingKnown>
RF2_INLINE Status op_symbol_left(Regs& m) {
  if (Status s = need_room<1, K>(m)) return s;
  Ref e = m.next(m.B1);
  if (e == m.B2) return Fail;
  m.B1 = e;
  const Link& l = m.at(e);
  if (l.tag != operand(m, 1) || int32_t(l.info) != operand_i16(m, 2)) return Fail;
  int32_t t = table_top_of<K>(m);
  m.table[t] = e;
  m.table_top = t + 1;
  m.ip += 3;
  return Go;
}

// a: the same on the right end.
RF2_INLINE Status op_symbol_right(Regs& m) {
  if (Status s = need_entries(m, 1)) return s;
  Ref e = m.prev(m.B2);
  if (e == m.B1) return Fail;
  m.B2 = e;
  const Link& l = m.at(e);
  if (l.tag != operand(m, 1) || int32_t(l.info) != operand_i16(m, 2)) return Fail;
  m.table[m.table_top++] = e;
  m.ip += 3;
  return Go;
}

// M: n (u8), n characters. Records the first and the last character.
RF2_INLINE Status op_chars_left(Regs& m) {
  int n = operand(m, 1);
  if (Status s = need_bytes(m, 2 + n)) return s;
  if (Status s = need_entries(m, 2)) return s;
  int32_t t = m.table_top;
  m.table[t] = m.next(m.B1);
  Ref b1 = m.B1;
  for (int i = 0; i < n; ++i) {
    b1 = m.next(b1);
    if (b1 == m.B2) return Fail;
    const Link& l = m.at(b1);
    if (l.tag != TAG_CHAR || l.info != operand(m, 2 + i)) return Fail;
  }
  m.B1 = b1;
  m.table[t + 1] = b1;
  m.table_top = t + 2;
  m.ip += 1 + n;
  return Go;
}

// m: n (u8), n characters in argument order, compared from the last one.
RF2_INLINE Status op_chars_right(Regs& m) {
  int n = operand(m, 1);
  if (Status s = need_bytes(m, 2 + n)) return s;
  if (Status s = need_entries(m, 2)) return s;
  int32_t t = m.table_top;
  m.table[t + 1] = m.prev(m.B2);
  Ref b2 = m.B2;
  for (int i = n - 1; i >= 0; --i) {
    b2 = m.prev(b2);
    if (b2 == m.B1) return Fail;
    const Link& l = m.at(b2);
    if (l.tag != TAG_CHAR || l.info != operand(m, 2 + i)) return Fail;
  }
  m.B2 = b2;
  m.table[t] = b2;
  m.table_top = t + 2;
  m.ip += 1 + n;
  return Go;
}

}  // namespace rf2
