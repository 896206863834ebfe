// Open expression variables, found by trial, and alternatives: the matching
// instructions that push onto the backtrack stack.
#pragma once
#include <bit>
#include <cstddef>
#include <cstring>

#include "isa/opcodes.h"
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
  m.machine.stack[m.machine.depth] = {m.B1, m.B2, m.table_top, m.ip + 1, 0};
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

// The first test of the instruction after a lengthen open expression, when
// that instruction can only fail there or go on (it fits in the image, the
// table has room for what it records, and an entry it reads is one of those
// below the open expression's, which the search never changes): the element
// after the value must have this tag, and this info unless any_info. A
// fixed symbol or a string of characters on the left, the same symbol as an
// earlier one on the left, or a bracketed term on the left (any left
// bracket); or any symbol on the left followed by one of those or by the
// same symbol again.
struct FirstTest {
  bool on = false;
  uint8_t tag = 0;
  uint32_t info = 0;
  int32_t entries = 0;         // table entries the instruction records
  bool records_first = false;  // it writes the entry of its first element first
  bool any_info = false;
  // The instruction is any symbol on the left, and the test is that of the
  // instruction after it, on the element after that symbol.
  bool after_symbol = false;
  // That instruction is the same symbol as the one just taken (its entry
  // is the symbol's): the test is against that symbol.
  bool same_as_symbol = false;
};

RF2_INLINE FirstTest test_at(const Regs& m, int32_t ip) {
  FirstTest f;
  uint8_t op = m.buffer[ip];
  if (op == kOps[OPI_op_chars_left].byte) {
    int n = m.buffer[ip + 1];
    if (n == 0 || ip + 2 + n > image_length_of(m)) return f;
    f = {true, TAG_CHAR, m.buffer[ip + 2], 2, true};
  } else if (op == kOps[OPI_op_symbol_left].byte) {
    if (ip + 4 > image_length_of(m)) return f;
    f = {true, m.buffer[ip + 1],
         uint32_t(int32_t(int16_t(uint16_t(m.buffer[ip + 2] | (m.buffer[ip + 3] << 8))))), 1,
         false};
  } else if (op == kOps[OPI_op_same_left].byte) {
    // The entry must lie below the open expression's pair at t = the table
    // top, and hold an element.
    if (ip + 2 > image_length_of(m)) return f;
    int32_t k = m.buffer[ip + 1];
    if (k >= m.table_top) return f;
    Ref q = m.table[k];
    if (no_element(q)) return f;
    f = {true, m.at(q).tag, m.at(q).info, 1, false};
  } else if (op == kOps[OPI_op_bracketed_left].byte || op == kOps[OPI_op_enter_left].byte) {
    if (ip + 1 > image_length_of(m)) return f;
    f = {true, TAG_LPAR, 0, op == kOps[OPI_op_enter_left].byte ? 2 : 4, false, true};
  }
  return f;
}

RF2_INLINE FirstTest first_test_after(const Regs& m, int32_t ip) {
  if (m.buffer[ip] != kOps[OPI_op_any_left].byte) return test_at(m, ip);
  // Any symbol, then a test that fails or goes on: the symbol's entry comes
  // first, then those of the instruction after it.
  if (ip + 1 > image_length_of(m)) return {};
  FirstTest f;
  if (m.buffer[ip + 1] == kOps[OPI_op_same_left].byte && ip + 3 <= image_length_of(m) &&
      m.buffer[ip + 2] == m.table_top + 2)
    f = {.on = true, .entries = 1, .same_as_symbol = true};
  else
    f = test_at(m, ip + 1);
  f.entries += 1;
  f.after_symbol = true;
  return f;
}

// The scan over plain symbols that lengthen runs between its passes. On
// entry v, the value's new last element, is a plain symbol (no head, no
// bracket) that the pass before counted, and `room` more lengthenings keep
// within the bound. Each turn tests the element g after v as the next
// instruction would, and else takes g into the value, as a pass would; it
// stops at a g that passes the test (Found), at a g that a pass must look
// at (the range's end, a head or a bracket: Ends), or when the bound is
// passed (Bound). v and g are then those of the last turn.
//
// Elements are often laid out one after the other (a copied or built
// expression); the scan then takes v + 1 as the next element before the link
// that confirms it is read, so that the turns need not wait for each other's
// loads. kCheckB2: the end of the range is a plain symbol itself, and every
// g is compared with it.
enum class ScanEnd { Found, Ends, Bound };

// The element after v (at pv) in its list: g and its address. g is worked
// out before the link is read, and made opaque, so that the compiler cannot
// use the link for it once they compare equal: g stays v + 1, which does
// not wait for the load of the link.
RF2_INLINE const Link* next_of(const Link* mem, Ref v, const Link* pv, Ref& g) {
  g = v + 1;
#if defined(__GNUC__)
  asm("" : "+r"(g));
#endif
  const Link* pg = pv + 1;
  if (pv->next != g) [[unlikely]] {
    g = pv->next;
    pg = mem + g;
  }
  return pg;
}

// `tag` is even: a symbol's.
template <bool kCheckB2>
RF2_INLINE ScanEnd scan_symbols(const Link* mem, Ref b2, uint8_t tag, uint32_t info, uint32_t& room,
                                Ref& v_io, Ref& g_out) {
  static_assert(offsetof(Link, head) == offsetof(Link, tag) + 1);
  Ref v = v_io;
  const Link* pv = mem + v;
  ScanEnd how;
  Ref g;
  for (;;) {
    const Link* pg = next_of(mem, v, pv, g);
    uint32_t th = tag_and_head(*pg);
    if (th == tag) [[likely]] {
      // A plain symbol of the tag tested.
      if (pg->info == info && g != b2) [[unlikely]] {
        how = ScanEnd::Found;
        break;
      }
      if (room-- == 0) [[unlikely]] {
        how = ScanEnd::Bound;
        break;
      }
    } else {
      if (uint8_t(th) == tag && pg->info == info && g != b2) {
        how = ScanEnd::Found;
        break;
      }
      if (room-- == 0) [[unlikely]] {
        how = ScanEnd::Bound;
        break;
      }
      if ((th & 0xFF01) != 0) {
        how = ScanEnd::Ends;
        break;
      }
    }
    if (kCheckB2 && g == b2) [[unlikely]] {
      how = ScanEnd::Ends;
      break;
    }
    v = g;
    pv = pg;
  }
  v_io = v;
  g_out = g;
  return how;
}

// The same scan when the next instruction takes a bracketed term: the
// search is for a left bracket, whatever its partner. A plain symbol is
// passed over with one test of its tag and head.
template <bool kCheckB2>
RF2_INLINE ScanEnd scan_to_bracket(const Link* mem, Ref b2, uint32_t& room, Ref& v_io, Ref& g_out) {
  Ref v = v_io;
  const Link* pv = mem + v;
  ScanEnd how;
  Ref g;
  for (;;) {
    const Link* pg = next_of(mem, v, pv, g);
    uint32_t th = tag_and_head(*pg);
    if ((th & 0xFF01) != 0) [[unlikely]] {
      // Only such an element can be a left bracket.
      if (uint8_t(th) == TAG_LPAR && g != b2) {
        how = ScanEnd::Found;
        break;
      }
      if (room-- == 0) [[unlikely]] {
        how = ScanEnd::Bound;
        break;
      }
      how = ScanEnd::Ends;
      break;
    }
    if (room-- == 0) [[unlikely]] {
      how = ScanEnd::Bound;
      break;
    }
    if (kCheckB2 && g == b2) [[unlikely]] {
      how = ScanEnd::Ends;
      break;
    }
    v = g;
    pv = pg;
  }
  v_io = v;
  g_out = g;
  return how;
}

// K: runs only when the step loop has just popped the open expression's
// entry; grows the value by one term and re-pushes that same entry. Its
// pair, entries t and t + 1 at the restored table top, is the one record
// read at the top: J or j wrote it there as they pushed the entry, and the
// instructions after them append from t + 2 on. An entry that another
// instruction pushed has no such pair.
//
// The search for where the rest of a pattern fits: when the next
// instruction is a symbol or characters on the left, and the element after
// the new value already fails its first test, that instruction would fail
// and the step loop would pop this same entry and resume here. The loop
// below does exactly that without the round trip, and lengthens again,
// until the next instruction may succeed or the value can grow no more.
template <Known K = kNothingKnown>
RF2_INLINE Status op_lengthen(Regs& m) {
  // Reached by a pop: the flag that the pop's slow path sets for the
  // dispatch after it is clear already (a pop that knows sets none).
  if constexpr (!K.resumed) {
    if (!m.machine.resumed) return raise_fault(m, FaultKind::LengthenUnresumed);
    m.machine.resumed = false;
  }
  int32_t t = m.table_top;
  if (Status s = need_entries(m, 2)) return s;
  BacktrackEntry& entry = m.machine.stack[m.machine.depth];
  // Each lengthening adds a term, so a value never needs more lengthenings
  // than list memory has elements; more means B2 lies off the range. An
  // entry that no open expression pushed counts from kNotOpen and fails the
  // same compare.
  const uint64_t bound = element_top(m);
  if (++entry.lengthenings > bound) [[unlikely]]
    return raise_fault(
        m, entry.lengthenings > kNotOpen ? FaultKind::LengthenNotOpen : FaultKind::BadRange);
  // The pair an open expression recorded: a saved position there (a mark
  // after a transplant that took one too many) is no border.
  Ref last = m.table[t + 1];
  if (no_element(last)) return not_element(m, last, t + 1);
  if (Status s = check_first(m, m.table[t], t)) return s;
  if (m.table[t] == NIL) m.table[t] = m.next(m.B1);
  FirstTest next = first_test_after(m, m.ip + 1);
  if (t + 2 > kTableEntries - next.entries) next.on = false;
  // Every pass of the loop starts as this one does, right after the pop of
  // `entry`: the same table top t, the borders of the entry.
  uint32_t lengthenings = entry.lengthenings;
  const Ref b2 = m.B2;
  for (;;) {
    Ref e = m.next(last);
    if (e == b2) {
      entry.lengthenings = lengthenings;
      // The value has run out: all its lengthenings, those of the searches
      // below included, count as the work of the step (kStepWork), once,
      // here; counting them on every pass would cost the search its speed.
      m.machine.work += lengthenings;
      // A search that runs long lengthens open expressions until they run
      // out; there a stop request (a signal) ends the step at once: with
      // every alternative but the sentinel dropped, the step fails, and the
      // step loop sees the request. The hot path pays nothing for it.
      if (stop_requested(m.machine)) [[unlikely]]
        m.machine.depth = 1;
      return Fail;
    }
    const Link& first = m.at(e);
    if (first.head) {
      entry.lengthenings = lengthenings;
      return raise_fault(m, FaultKind::BadRange);
    }
    if (first.tag & 1) {
      if (Status s = left_partner(m, e, e)) {
        entry.lengthenings = lengthenings;
        return s;
      }
    }
    m.table[t + 1] = e;
    if (next.on) {
      Ref f = m.next(e);
      const Link& l = m.at(f);
      bool fails;
      if (next.after_symbol) {
        // Any symbol fails at the end or at a bracket, and else records
        // its symbol; the test after it looks at the element that follows.
        fails = f == b2 || (l.tag & 1);
        if (!fails) {
          m.table[t + 2] = f;
          Ref h = m.next(f);
          if (next.records_first) m.table[t + 3] = h;
          const Link& lh = m.at(h);
          if (next.same_as_symbol)
            fails = h == b2 || lh.tag != l.tag || lh.info != l.info;
          else
            fails = h == b2 || lh.tag != next.tag || (!next.any_info && lh.info != next.info);
        }
      } else {
        if (next.records_first) m.table[t + 2] = f;
        fails = f == b2 || l.tag != next.tag || (!next.any_info && l.info != next.info);
      }
      if (fails) {
        // The next instruction fails here; the pop takes the entry back,
        // and the step loop resumes here to lengthen once more.
        last = e;
        if (++lengthenings > bound) [[unlikely]] {
          entry.lengthenings = lengthenings;
          return raise_fault(m, FaultKind::BadRange);
        }
        if (f == b2 || l.head || (l.tag & 1) || next.after_symbol) continue;
        // f is a plain symbol: the passes that follow run as a scan.
        const bool end_stops = m.at(b2).head || (m.at(b2).tag & 1);
        uint32_t room = uint32_t(bound - lengthenings);
        const uint32_t room0 = room;
        Ref v = f, g;
        ScanEnd how;
        if (next.any_info)
          how = end_stops ? scan_to_bracket<false>(m.mem, b2, room, v, g)
                          : scan_to_bracket<true>(m.mem, b2, room, v, g);
        else if (next.tag & 1)
          continue;
        else
          how = end_stops ? scan_symbols<false>(m.mem, b2, next.tag, next.info, room, v, g)
                          : scan_symbols<true>(m.mem, b2, next.tag, next.info, room, v, g);
        m.table[t + 1] = v;
        if (next.records_first) m.table[t + 2] = g;
        if (how == ScanEnd::Bound) [[unlikely]] {
          // One lengthening past the bound, as a pass would have counted.
          entry.lengthenings = uint32_t(bound) + 1;
          return raise_fault(m, FaultKind::BadRange);
        }
        lengthenings += room0 - room;
        if (how == ScanEnd::Ends) {
          last = v;
          continue;
        }
        e = v;
      }
    }
    entry.lengthenings = lengthenings;
    m.B1 = e;
    ++m.machine.depth;  // re-push: the entry popped last is on the stack again
    m.table_top = t + 2;
    return Go;
  }
}

// L n: pushes {B1, B2, t, p+n}; matching resumes there when a later
// instruction fails. Where the depth is known, so is the room for the push.
template <Known K = kNothingKnown>
RF2_INLINE Status op_alternative(Regs& m) {
  int n = operand(m, 1);
  if (n == 0) return raise_fault(m, FaultKind::ZeroAlternative);
  if constexpr (K.depth > 0) {
    static_assert(K.depth < kBacktrackEntries, "the known depth leaves room for a push");
    m.machine.stack[K.depth] = {m.B1, m.B2, table_top_of<K>(m), m.ip + n, kNotOpen};
    m.machine.depth = K.depth + 1;
  } else if (Status s = push_backtrack(m, m.ip + n)) {
    return s;
  }
  m.ip += 1;
  return Go;
}

}  // namespace rf2
