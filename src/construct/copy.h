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

// Counts one off a walk bound; true when it was already used up. On x86-64
// the count and its test are one instruction the compiler leaves as it is.
RF2_INLINE bool used_up(uint64_t& bound) {
#if defined(__x86_64__) && defined(__GNUC__)
  bool borrow;
  asm("subq $1, %0" : "+r"(bound), "=@ccb"(borrow));
  return borrow;
#else
  return bound-- == 0;
#endif
}

// How copy_symbols stopped.
enum class SymbolRun {
  Copied,  // the whole range is copied
  Other,   // at an element for the general loop
  Taking,  // at a plain symbol, counted against the walk bound, whose copy
           // needs the free list extended (or its link there is odd)
};

// The tests both kinds of turn of copy_symbols make first, on the source
// element at ps: true when the run ends there (how says Copied at the end
// of the range; a head, an odd tag or a used-up walk bound leave it as it
// is); otherwise th is the element's tag and head.
RF2_INLINE bool run_ends_at(const Link* ps, Ref last, uint64_t& budget, SymbolRun& how,
                            uint32_t& th) {
  if (ps->prev == last) {
    how = SymbolRun::Copied;
    return true;
  }
  th = tag_and_head(*ps);
  if ((th & 0xFF01) != 0) [[unlikely]]
    return true;
  if (used_up(budget)) [[unlikely]] {
    budget = 0;
    return true;
  }
  return false;
}

// One turn of copy_symbols that goes by the links: copies the plain symbol
// at ps after pc. False, with nothing changed, at an element that ends the
// run (how says why). The turn keeps no element numbers: copy_symbols
// works them out from the pointers where the run leaves these turns.
RF2_INLINE bool follow_turn(Link* mem, Ref last, const Link*& ps, Link*& pc, uint64_t& budget,
                            SymbolRun& how) {
  uint32_t th;
  if (run_ends_at(ps, last, budget, how, th)) return false;
  Ref n = pc->next;
  if (n <= FREE_LIST) [[unlikely]] {
    how = SymbolRun::Taking;
    return false;
  }
  pc = mem + n;
  pc->tag = uint8_t(th);
  pc->info = ps->info;
  ps = mem + ps->next;
  return true;
}

// copy_symbols chooses how to go on every kWindow turns: it starts to guess
// after a window at whose end both walks stand kWindow elements on in
// memory from where it began (as when every turn found both links at r + 1),
// and goes by the links again after one in which more than kFollowAfter
// guesses failed.
constexpr uint32_t kWindow = 32;
constexpr uint32_t kFollowAfter = 14;

// The fast part of copy expression: copies plain symbols (no head, an even
// tag) from s on, taking each copy from the free list after the cursor,
// until the element whose prev is `last` or one that the general loop of
// op_copy_exp must handle: a bracket or any other odd tag, a head, a walk at
// its bound, or a take that must extend the free list. s, the cursor and
// the walk bound are left where that element begins (Taking: the bound has
// counted it). Each element is read before its copy is written, as in the
// general loop.
//
// Both walks often run on in memory order (a built or copied expression,
// and a free list that takes back what a copy had taken). The guessing turns
// then take r + 1 as the next element of each before the link that
// confirms it is read, so that the turns need not wait for each other's
// loads. Where the elements lie scattered, a guess that fails costs a
// mispredicted branch on top of the wait. So the run goes by the links,
// with no branch on where they lead, until a window of turns ends with both
// walks as far on in memory as it took turns, and guesses until a window has too
// many of its guesses fail (the constants above). The cursor guessed is never
// the free list's head: the cursor is not the view field's head when the
// run starts, and a link to either head ends the run.
RF2_INLINE SymbolRun copy_symbols(Link* mem, Ref last, Ref& s_io, Ref& cur_io, uint64_t& budget) {
  static_assert(VIEW_FIELD == 0 && FREE_LIST == 1);
  Ref s = s_io, cur = cur_io;
  SymbolRun how = SymbolRun::Other;
  if (cur == VIEW_FIELD) [[unlikely]]
    return how;
  const Link* ps = mem + s;
  Link* pc = mem + cur;
  for (;;) {
    // Following turns: nothing is counted on the way; the window's end
    // compares how far each walk went in memory with the turns it took.
    for (const Link *ps_at = ps, *pc_at = pc;;) {
      bool on = true;
      for (uint32_t window = kWindow; on && window != 0; --window)
        on = follow_turn(mem, last, ps, pc, budget, how);
      s = Ref(ps - mem);
      cur = Ref(pc - mem);
      if (!on) goto out;
      if (ps - ps_at == kWindow && pc - pc_at == kWindow) break;
      ps_at = ps;
      pc_at = pc;
    }
    // Guessing turns; count counts the failed guesses.
    for (uint32_t window = kWindow, count = 0;;) {
      uint32_t th;
      if (run_ends_at(ps, last, budget, how, th)) goto out;
      const Link* from = pc;
      ++cur;
#if defined(__GNUC__)
      asm("" : "+r"(cur));
#endif
      ++pc;
      if (link_differs(from->next, cur)) [[unlikely]] {
        Ref n = from->next;
        if (n <= FREE_LIST) {
          --cur;
          how = SymbolRun::Taking;
          goto out;
        }
        cur = n;
        pc = mem + n;
        ++count;
      }
      pc->tag = uint8_t(th);
      pc->info = ps->info;
      if (link_differs(ps->next, s + 1)) [[unlikely]] {
        s = ps->next;
        ps = mem + s;
        ++count;
      } else {
        ++s;
        ++ps;
      }
      if (--window == 0) [[unlikely]] {
        if (count > kFollowAfter) break;
        window = kWindow;
        count = 0;
      }
    }
  }
out:
  s_io = s;
  cur_io = cur;
  return how;
}

// W k: copies of the elements [k-1]..[k], brackets paired anew through the
// open bracket chain; nothing when [k-1] is null. The loop tests before each
// copy, so a record whose first element directly follows its last (what
// matching characters with a count of 0 records) copies nothing either.
//
// Runs of symbols, the common case, go through copy_symbols; the loop here
// takes one element at a time wherever that stops. Each source element is
// read whole before its copy is written, so a range that runs into the
// replacement under construction copies what stood there before.
RF2_INLINE Status op_copy_exp(Regs& m) {
  int k = operand(m, 1);
  if (Status s = check_entry(m, k, 2)) return s;
  Ref s = m.table[k - 1], last = m.table[k];
  if (Status st = check_first(m, s, k - 1)) return st;
  if (s != NIL) {
    if (no_element(last)) return not_element(m, last, k);
    // A walk along a range meets no list head and no more elements than
    // list memory holds.
    uint64_t budget = element_top(m);
    Ref chain_at_start = m.machine.open_brackets;
    for (;;) {
      SymbolRun how = copy_symbols(m.mem, last, s, m.cursor, budget);
      if (how == SymbolRun::Copied) break;
      const Link src = m.at(s);
      if (how == SymbolRun::Other) {
        if (src.prev == last) break;
        if (src.head || budget-- == 0) [[unlikely]]
          return raise_fault(m, FaultKind::BadRange);
      }
      if (!take_element(m)) [[unlikely]]
        return Exhausted;
      Link& n = m.at(m.cursor);
      if (src.tag == TAG_LPAR) {
        n.tag = TAG_LPAR;
        n.info = m.machine.open_brackets;
        m.machine.open_brackets = m.cursor;
      } else if (src.tag == TAG_RPAR) {
        // A balanced range never closes a bracket opened before the copy.
        if (m.machine.open_brackets == chain_at_start) return raise_fault(m, FaultKind::BadRange);
        if (Status st = close_open_bracket(m, m.cursor)) return st;
      } else {
        n.tag = src.tag;
        n.info = src.info;
      }
      s = src.next;
    }
    if (m.machine.open_brackets != chain_at_start) return raise_fault(m, FaultKind::BadRange);
  }
  m.ip += 1;
  return Go;
}

// v: saves the cursor as a position for a later transplant (marked as a
// saved position, kSavedPosition).
RF2_INLINE Status op_mark(Regs& m) {
  if (Status s = need_entries(m, 1)) return s;
  m.table[m.table_top++] = m.cursor | kSavedPosition;
  return Go;
}

// A transplant moves its range in constant time and so cannot tell a range
// from two entries that are none: the second entry of one record and the
// first of the next, a record matched within borders that run backwards, or
// a record whose end an earlier transplant of this step carried off. Such a
// move tears the list, and elements of the argument, which the step then
// frees, stay in the view field. A fuzzing build compiled with
// RF2_WALK_TRANSPLANTS walks each range first (from f forward to e, meeting
// no list head, the destination, the K sign or the dot) and refuses any
// other as a bad range, so that the poison of freed elements looks past this
// known gap for others. A release build does nothing here.
RF2_INLINE Status check_transplant_walk([[maybe_unused]] Regs& m, [[maybe_unused]] Ref f,
                                        [[maybe_unused]] Ref e, [[maybe_unused]] Ref p) {
#ifdef RF2_WALK_TRANSPLANTS
  uint64_t budget = element_top(m);
  for (Ref q = f;; q = m.next(q)) {
    if (m.at(q).head || q == p || q == m.table[1] || q == m.table[2] || budget-- == 0)
      return raise_fault(m, FaultKind::BadRange);
    if (q == e) return Go;
  }
#else
  return Go;
#endif
}

// V k: moves [k-1]..[k] to just after the newest saved position, which is
// used up; the cursor follows a transplant made at the cursor.
RF2_INLINE Status op_transplant(Regs& m) {
  int k = operand(m, 1);
  if (Status s = check_entry(m, k, 2)) return s;
  // Saved positions lie above the step's fixed entries.
  if (m.table_top <= kStepEntries) return raise_fault(m, FaultKind::NoSavedPosition);
  // The newest entry must be one that a mark of this step wrote: any other
  // is an element of the argument or null, and a move there would splice
  // the range into the argument, or anywhere.
  Ref p = saved_position(m.table[m.table_top - 1]);
  if (!m.valid(p)) return raise_fault(m, FaultKind::NotSavedPosition, m.table_top - 1);
  --m.table_top;
  Ref f = m.table[k - 1], e = m.table[k];
  if (Status st = check_first(m, f, k - 1)) return st;
  // Empty: nothing moves, and the saved position is used up all the same. A
  // record whose first element directly follows its last is empty too;
  // "moving" it would carry off the whole list around it.
  if (f != NIL && m.prev(f) != e) {
    if (no_element(e)) return not_element(m, e, k);
    // What a constant-time move can check: a range holds no list head,
    // does not hold its own destination at either end, and does not end at
    // the activation's K sign or dot, which the step loop frees afterwards.
    if (m.at(f).head || m.at(e).head || p == f || p == e || f == m.table[1] || f == m.table[2] ||
        e == m.table[1] || e == m.table[2])
      return raise_fault(m, FaultKind::BadRange);
    if (Status st = check_transplant_walk(m, f, e, p)) return st;
    if (p == m.cursor) m.cursor = e;
    unlink_range(m, f, e);
    link_after(m, p, f, e);
  }
  m.ip += 1;
  return Go;
}

}  // namespace rf2
