// Symbol, term and expression variables whose extent is settled at once, and
// repeated occurrences of variables bound earlier in the sentence.
#pragma once
#include "machine/operands.h"

namespace rf2 {

// E: one symbol after B1.
template <Known K = kNothingKnown>
RF2_INLINE Status op_any_left(Regs& m) {
  if (Status s = need_room<1, K>(m)) return s;
  Ref e = m.next(m.B1);
  if (e == m.B2 || !is_symbol(m.at(e))) return Fail;
  m.B1 = e;
  int32_t t = table_top_of<K>(m);
  m.table[t] = e;
  m.table_top = t + 1;
  return Go;
}

// e: one symbol before B2.
RF2_INLINE Status op_any_right(Regs& m) {
  if (Status s = need_entries(m, 1)) return s;
  Ref e = m.prev(m.B2);
  if (e == m.B1 || !is_symbol(m.at(e))) return Fail;
  m.B2 = e;
  m.table[m.table_top++] = e;
  return Go;
}

// I: one term after B1, recorded as a pair.
RF2_INLINE Status op_term_left(Regs& m) {
  if (Status s = need_entries(m, 2)) return s;
  Ref e = m.next(m.B1);
  if (e == m.B2) return Fail;
  Ref last = e;
  if (!is_symbol(m.at(e))) {
    if (m.at(e).tag != TAG_LPAR) return Fail;
    if (Status s = partner(m, e, last)) return s;
  }
  m.table[m.table_top] = e;
  m.table[m.table_top + 1] = last;
  m.table_top += 2;
  m.B1 = last;
  return Go;
}

// i: one term before B2, recorded as a pair.
RF2_INLINE Status op_term_right(Regs& m) {
  if (Status s = need_entries(m, 2)) return s;
  Ref e = m.prev(m.B2);
  if (e == m.B1) return Fail;
  Ref first = e;
  if (!is_symbol(m.at(e))) {
    if (m.at(e).tag != TAG_RPAR) return Fail;
    if (Status s = partner(m, e, first)) return s;
  }
  m.table[m.table_top] = first;
  m.table[m.table_top + 1] = e;
  m.table_top += 2;
  m.B2 = first;
  return Go;
}

// F k: the symbol after B1 equals [k] in tag and info.
RF2_INLINE Status op_same_left(Regs& m) {
  Ref q;
  if (Status s = entry_element(m, operand(m, 1), q)) return s;
  if (Status s = need_entries(m, 1)) return s;
  Ref e = m.next(m.B1);
  if (e == m.B2) return Fail;
  if (m.at(e).tag != m.at(q).tag || m.at(e).info != m.at(q).info) return Fail;
  m.B1 = e;
  m.table[m.table_top++] = e;
  m.ip += 1;
  return Go;
}

// f k: the symbol before B2 equals [k].
RF2_INLINE Status op_same_right(Regs& m) {
  Ref q;
  if (Status s = entry_element(m, operand(m, 1), q)) return s;
  if (Status s = need_entries(m, 1)) return s;
  Ref e = m.prev(m.B2);
  if (e == m.B1) return Fail;
  if (m.at(e).tag != m.at(q).tag || m.at(e).info != m.at(q).info) return Fail;
  m.B2 = e;
  m.table[m.table_top++] = e;
  m.ip += 1;
  return Go;
}

// G: the whole range as an expression pair.
template <Known K = kNothingKnown>
RF2_INLINE Status op_rest(Regs& m) {
  if (Status s = need_room<2, K>(m)) return s;
  int32_t t = table_top_of<K>(m);
  if (m.next(m.B1) == m.B2) {
    m.table[t] = NIL;
    m.table[t + 1] = m.B1;
  } else {
    m.table[t] = m.next(m.B1);
    m.table[t + 1] = m.prev(m.B2);
  }
  m.table_top = t + 2;
  return Go;
}

// g: as G on a non-empty range.
RF2_INLINE Status op_rest_nonempty(Regs& m) {
  if (m.next(m.B1) == m.B2) return Fail;
  return op_rest(m);
}

// Elements agree when tag and info agree; brackets agree by tag alone.
RF2_INLINE bool agree(const Link& a, const Link& q) {
  if (a.tag == q.tag && a.info == q.info) return true;
  return !is_symbol(a) && a.tag == q.tag;
}

// The earlier value of the record whose second entry is k: first (null when
// empty) and last element.
RF2_INLINE Status earlier_value(Regs& m, int k, Ref& first, Ref& last) {
  if (Status s = check_entry(m, k, 2)) return s;
  first = m.table[k - 1];
  last = m.table[k];
  if (Status s = check_first(m, first, k - 1)) return s;
  if (first != NIL && no_element(last)) return not_element(m, last, k);
  return Go;
}

// H k: the earlier value of record k again, element by element, after B1.
RF2_INLINE Status op_same_exp_left(Regs& m) {
  int k = operand(m, 1);
  Ref first, last;
  if (Status s = earlier_value(m, k, first, last)) return s;
  if (Status s = need_entries(m, 2)) return s;
  int32_t t = m.table_top;
  if (first == NIL) {
    m.table[t] = NIL;
    m.table[t + 1] = m.B1;
    m.table_top = t + 2;
    m.ip += 1;
    return Go;
  }
  Ref b1 = m.B1;
  Walk walk(m);
  for (Ref q = first;; q = m.next(q)) {
    if (!walk.step(m, q)) return raise_fault(m, FaultKind::BadRange);
    b1 = m.next(b1);
    if (b1 == m.B2 || !agree(m.at(b1), m.at(q))) {
      walk.charge(m);
      return Fail;
    }
    if (q == last) break;
  }
  walk.charge(m);
  m.table[t] = m.next(m.B1);
  m.table[t + 1] = b1;
  m.B1 = b1;
  m.table_top = t + 2;
  m.ip += 1;
  return Go;
}

// h k: the earlier value of record k again, compared from its end, before B2.
RF2_INLINE Status op_same_exp_right(Regs& m) {
  int k = operand(m, 1);
  Ref first, last;
  if (Status s = earlier_value(m, k, first, last)) return s;
  if (Status s = need_entries(m, 2)) return s;
  int32_t t = m.table_top;
  m.table[t + 1] = m.prev(m.B2);
  if (first == NIL) {
    m.table[t] = NIL;
    m.table_top = t + 2;
    m.ip += 1;
    return Go;
  }
  Ref b2 = m.B2;
  Walk walk(m);
  for (Ref q = last;; q = m.prev(q)) {
    if (!walk.step(m, q)) return raise_fault(m, FaultKind::BadRange);
    b2 = m.prev(b2);
    if (b2 == m.B1 || !agree(m.at(b2), m.at(q))) {
      walk.charge(m);
      return Fail;
    }
    if (q == first) break;
  }
  walk.charge(m);
  m.table[t] = b2;
  m.B2 = b2;
  m.table_top = t + 2;
  m.ip += 1;
  return Go;
}

}  // namespace rf2
