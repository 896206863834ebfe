// Open expression variables, found by trial, and alternatives: the matching
// instructions that push onto the backtrack stack.
#pragma once
#include "machine/operands.h"

namespace rf2 {

// J: the open expression starts empty; pushes {B1, B2, t, p+1}, the 'K'.
RF2_INLINE Status op_open(Regs& m) {
  if (Status s = need_entries(m, 2)) return s;
  if (Status s = push_backtrack(m, m.ip + 1, true)) return s;
  m.table[m.table_top] = NIL;
  m.table[m.table_top + 1] = m.B1;
  m.table_top += 2;
  m.ip += 1;
  return Go;
}

// j: the open expression starts with the first term. Its entry is written
// before the range is known to be non-empty, and pushed only if it is.
RF2_INLINE Status op_open_nonempty(Regs& m) {
  if (Status s = need_entries(m, 2)) return s;
  if (m.machine.depth >= kBacktrackEntries) return raise_fault(m, FaultKind::BacktrackFull);
  m.machine.stack[m.machine.depth] = {m.B1, m.B2, m.table_top, pc_of(m, m.ip + 1), 0};
  Ref e = m.next(m.B1);
  if (e == m.B2) return Fail;
  Ref last = e;
  if (m.at(e).tag & 1) {
    if (Status s = left_partner(m, e, last)) return s;
  }
  ++m.machine.depth;
  m.table[m.table_top] = e;
  m.table[m.table_top + 1] = last;
  m.table_top += 2;
  m.B1 = last;
  m.ip += 1;
  return Go;
}

// K: runs only when the step loop has just popped the open expression's
// entry; grows the value by one term and re-pushes that same entry. Its
// pair, entries t and t + 1 at the restored table top, is the one record
// read at the top: J or j wrote it there as they pushed the entry, and the
// instructions after them append from t + 2 on. An entry that another
// instruction pushed has no such pair.
RF2_INLINE Status op_lengthen(Regs& m) {
  if (!m.machine.resumed) return raise_fault(m, FaultKind::LengthenUnresumed);
  m.machine.resumed = false;
  int32_t t = m.table_top;
  if (Status s = need_entries(m, 2)) return s;
  BacktrackEntry& entry = m.machine.stack[m.machine.depth];
  // Each lengthening adds a term, so a value never needs more lengthenings
  // than list memory has elements; more means B2 lies off the range. An
  // entry that no open expression pushed counts from kNotOpen and fails the
  // same compare.
  if (++entry.lengthenings > element_top(m)) [[unlikely]]
    return raise_fault(m, entry.lengthenings > kNotOpen ? FaultKind::LengthenNotOpen
                                                        : FaultKind::BadRange);
  Ref last = m.table[t + 1];
  if (last == NIL) return raise_fault(m, FaultKind::EmptyEntry, t + 1);
  if (m.table[t] == NIL) m.table[t] = m.next(m.B1);
  Ref e = m.next(last);
  if (e == m.B2) {
    // A search that runs long lengthens open expressions until they run
    // out; there a stop request (a signal) ends the step at once: with
    // every alternative but the sentinel dropped, the step fails, and the
    // step loop sees the request. The hot path pays nothing for it.
    if (stop_requested(m.machine)) [[unlikely]]
      m.machine.depth = 1;
    return Fail;
  }
  if (m.at(e).head) return raise_fault(m, FaultKind::BadRange);
  if (m.at(e).tag & 1) {
    if (Status s = left_partner(m, e, e)) return s;
  }
  m.B1 = e;
  ++m.machine.depth;  // re-push: the entry popped last is on the stack again
  m.table[t + 1] = e;
  m.table_top = t + 2;
  return Go;
}

// L n: pushes {B1, B2, t, p+n}; matching resumes there when a later
// instruction fails.
RF2_INLINE Status op_alternative(Regs& m) {
  int n = operand(m, 1);
  if (n == 0) return raise_fault(m, FaultKind::ZeroAlternative);
  if (Status s = push_backtrack(m, m.ip + n)) return s;
  m.ip += 1;
  return Go;
}

}  // namespace rf2
