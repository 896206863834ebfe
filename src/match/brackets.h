// Matching structure brackets, the empty-range test, and setting the borders
// from recorded elements.
#pragma once
#include "machine/operands.h"

namespace rf2 {

// B: succeeds only on an empty range.
RF2_INLINE Status op_empty(Regs& m) { return m.next(m.B1) == m.B2 ? Go : Fail; }

// C: B1 := the left bracket after B1, B2 := its partner; the range becomes
// the inside of the pair.
RF2_INLINE Status op_enter_left(Regs& m) {
  if (Status s = need_entries(m, 2)) return s;
  Ref l = m.next(m.B1);
  if (l == m.B2 || m.at(l).tag != TAG_LPAR) return Fail;
  Ref r;
  if (Status s = partner(m, l, r)) return s;
  m.B1 = l;
  m.B2 = r;
  m.table[m.table_top] = l;
  m.table[m.table_top + 1] = r;
  m.table_top += 2;
  return Go;
}

// c: the pair that ends the range is recorded; B2 := its left bracket.
RF2_INLINE Status op_split_right(Regs& m) {
  if (Status s = need_entries(m, 2)) return s;
  Ref r = m.prev(m.B2);
  if (r == m.B1 || m.at(r).tag != TAG_RPAR) return Fail;
  Ref l;
  if (Status s = partner(m, r, l)) return s;
  m.table[m.table_top + 1] = r;
  m.B2 = l;
  m.table[m.table_top] = l;
  m.table_top += 2;
  return Go;
}

// 0x91: the pair after B1 and the expression pair of its inside;
// B1 := the right bracket.
RF2_INLINE Status op_bracketed_left(Regs& m) {
  if (Status s = need_entries(m, 4)) return s;
  Ref l = m.next(m.B1);
  if (l == m.B2 || m.at(l).tag != TAG_LPAR) return Fail;
  Ref r;
  if (Status s = partner(m, l, r)) return s;
  int32_t t = m.table_top;
  m.table[t] = l;
  m.table[t + 1] = r;
  if (m.next(l) == r) {
    m.table[t + 2] = NIL;
    m.table[t + 3] = l;
  } else {
    m.table[t + 2] = m.next(l);
    m.table[t + 3] = m.prev(r);
  }
  m.table_top = t + 4;
  m.B1 = r;
  return Go;
}

// D a b: B1 := [a]; B2 := [b], or the element after [b+1] when [b] is the
// null first entry of an empty expression.
RF2_INLINE Status op_borders(Regs& m) {
  int a = operand(m, 1), b = operand(m, 2);
  Ref b1;
  if (Status s = entry_element(m, a, b1)) return s;
  // An index past the table is reported before a stale one, also for the
  // entry after a null [b].
  if (Status s = check_index(m, b)) return s;
  Ref b2 = m.table[b];
  if (b2 == NIL)
    if (Status s = check_index(m, b + 1)) return s;
  if (Status s = check_entry(m, b)) return s;
  if (Status s = check_first(m, b2, b)) return s;
  if (b2 == NIL) {
    Ref left;
    if (Status s = entry_element(m, b + 1, left)) return s;
    b2 = m.next(left);
  }
  m.B1 = b1;
  m.B2 = b2;
  m.ip += 2;
  return Go;
}

}  // namespace rf2
