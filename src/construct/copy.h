// Copying matched parts into the replacement, and transplanting them there.
#pragma once
#include "construct/elements.h"
#include "machine/operands.h"

namespace rf2 {

// X k: a copy of the symbol in entry k.
RF2_INLINE Status op_copy_symbol(Regs& m) {
  Ref q;
  if (Status s = entry_element(m, operand(m, 1), q)) return s;
  if (!is_symbol(m.at(q))) return raise_fault(m, FaultKind::CopyNonSymbol, m.at(q).tag);
  if (!take_element(m)) return Exhausted;
  Link& e = m.at(m.cursor);
  e.tag = m.at(q).tag;
  e.info = m.at(q).info;
  m.ip += 1;
  return Go;
}

// W k: copies of the elements [k-1]..[k], brackets paired anew through the
// open bracket chain; nothing when [k-1] is null. The loop tests before each
// copy, so a record whose first element directly follows its last (what
// matching characters with a count of 0 records) copies nothing either.
RF2_INLINE Status op_copy_exp(Regs& m) {
  int k = operand(m, 1);
  if (Status s = check_entry(m, k, 2)) return s;
  Ref s = m.table[k - 1], last = m.table[k];
  if (s != NIL) {
    if (last == NIL) return raise_fault(m, FaultKind::EmptyEntry, k);
    Walk walk(m);
    Ref chain_at_start = m.machine.open_brackets;
    while (m.prev(s) != last) {
      if (!walk.step(m, s)) return raise_fault(m, FaultKind::BadRange);
      if (!take_element(m)) return Exhausted;
      Ref n = m.cursor;
      const Link src = m.at(s);
      if (src.tag == TAG_LPAR) {
        m.at(n).info = m.machine.open_brackets;
        m.machine.open_brackets = n;
      } else if (src.tag == TAG_RPAR) {
        // A balanced range never closes a bracket opened before the copy.
        if (m.machine.open_brackets == chain_at_start) return raise_fault(m, FaultKind::BadRange);
        if (Status st = close_open_bracket(m, n)) return st;
      } else {
        m.at(n).info = src.info;
      }
      m.at(n).tag = src.tag;
      s = src.next;
    }
    if (m.machine.open_brackets != chain_at_start) return raise_fault(m, FaultKind::BadRange);
  }
  m.ip += 1;
  return Go;
}

// v: saves the cursor as a position for a later transplant.
RF2_INLINE Status op_mark(Regs& m) {
  if (Status s = need_entries(m, 1)) return s;
  m.table[m.table_top++] = m.cursor;
  return Go;
}

// V k: moves [k-1]..[k] to just after the newest saved position, which is
// used up; the cursor follows a transplant made at the cursor.
RF2_INLINE Status op_transplant(Regs& m) {
  int k = operand(m, 1);
  if (Status s = check_entry(m, k, 2)) return s;
  // Saved positions lie above the step's fixed entries.
  if (m.table_top <= kStepEntries) return raise_fault(m, FaultKind::NoSavedPosition);
  Ref p = m.table[--m.table_top];
  if (p == NIL) return raise_fault(m, FaultKind::EmptyEntry, m.table_top);
  Ref f = m.table[k - 1], e = m.table[k];
  // Empty: nothing moves, and the saved position is used up all the same. A
  // record whose first element directly follows its last is empty too;
  // "moving" it would carry off the whole list around it.
  if (f != NIL && m.prev(f) != e) {
    if (e == NIL) return raise_fault(m, FaultKind::EmptyEntry, k);
    // What a constant-time move can check: a range holds no list head,
    // does not hold its own destination at either end, and does not end at
    // the activation's K sign or dot, which the step loop frees afterwards.
    if (m.at(f).head || m.at(e).head || p == f || p == e || f == m.table[1] || f == m.table[2] ||
        e == m.table[1] || e == m.table[2])
      return raise_fault(m, FaultKind::BadRange);
    if (p == m.cursor) m.cursor = e;
    unlink_range(m, f, e);
    link_after(m, p, f, e);
  }
  m.ip += 1;
  return Go;
}

}  // namespace rf2
