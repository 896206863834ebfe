// Character set tests: a group of begin set test, one or more sets, and end
// set test restricts the value of a variable bound earlier.
#pragma once
#include "machine/operands.h"

namespace rf2 {

// The first element of the term whose last element is e: e itself for a
// symbol, the partner of a right bracket otherwise.
RF2_INLINE Status term_start(Regs& m, Ref e, Ref& out) {
  if (is_symbol(m.at(e))) {
    out = e;
    return Go;
  }
  if (m.at(e).tag != TAG_RPAR) return raise_fault(m, FaultKind::NotTermEnd, m.at(e).tag);
  return partner(m, e, out);
}

// 0x96 mode kind k: chooses the value to test and resets the verdict.
RF2_INLINE Status op_set_begin(Regs& m) {
  int mode = operand(m, 1), kind = operand(m, 2), k = operand(m, 3);
  // Kinds u and z name the pair k - 1, k; t a single entry.
  if (Status s = check_entry(m, k, kind == 'u' || kind == 'z' ? 2 : 1)) return s;
  m.machine.test_verdict = 0;
  m.machine.test_mode = mode;
  m.machine.test_kind = kind;
  Ref end = m.table[k];
  m.machine.test_end = end;
  switch (kind) {
    case 't': {
      if (no_element(end)) return not_element(m, end, k);
      if (Status s = term_start(m, end, m.machine.test_start)) return s;
      break;
    }
    case 'u': {
      if (Status s = check_first(m, m.table[k - 1], k - 1)) return s;
      if (m.table[k - 1] == NIL) {
        m.machine.test_start = NIL;
      } else {
        if (no_element(end)) return not_element(m, end, k);
        if (Status s = term_start(m, end, m.machine.test_start)) return s;
      }
      break;
    }
    case 'z': {
      m.machine.test_start = m.table[k - 1];
      if (Status s = check_first(m, m.machine.test_start, k - 1)) return s;
      if (m.machine.test_start != NIL && no_element(end)) return not_element(m, end, k);
      break;
    }
    default: return raise_fault(m, FaultKind::SetKind, kind);
  }
  m.ip += 3;
  return Go;
}

RF2_INLINE bool in_set(const Regs& m, uint32_t code, int n) {
  if (code > 255) return false;
  for (int i = 0; i < n; ++i)
    if (operand(m, 2 + i) == code) return true;
  return false;
}

// 0xE9 n chars: examines the value against this set; never fails by itself.
RF2_INLINE Status op_set_chars(Regs& m) {
  int n = operand(m, 1);
  if (Status s = need_bytes(m, 2 + n)) return s;
  if (m.machine.test_verdict != -1 && m.machine.test_start != NIL) {
    Ref stop = m.next(m.machine.test_end);
    Walk walk(m);
    for (Ref q = m.machine.test_start; q != stop; q = m.next(q)) {
      if (!walk.step(m, q)) return raise_fault(m, FaultKind::BadRange);
      const Link& e = m.at(q);
      if (e.tag == TAG_CHAR) {
        bool found = in_set(m, e.info, n);
        if ((m.machine.test_mode == 1 && !found) || (m.machine.test_mode == 2 && found)) {
          m.machine.test_verdict = -1;
          break;
        }
      } else if (m.machine.test_mode == 1) {
        m.machine.test_verdict = -1;
        break;
      } else if (e.tag == TAG_LPAR) {
        // A bracketed term is passed over whole.
        if (Status s = partner(m, q, q)) return s;
      }
    }
    walk.charge(m);
  }
  m.ip += 1 + n;
  return Go;
}

// 0x98: fails when the test was violated; for kind 'u' the open expression's
// entry is dropped first, so that it is not lengthened any further. Only the
// sentinel entry left means the group follows no open expression; dropping
// it would leave nothing for the failure to pop.
RF2_INLINE Status op_set_end(Regs& m) {
  if (m.machine.test_verdict >= 0) return Go;
  if (m.machine.test_kind == 'u') {
    if (m.machine.depth <= 1) return raise_fault(m, FaultKind::SetDropSentinel);
    --m.machine.depth;
  }
  return Fail;
}

}  // namespace rf2
