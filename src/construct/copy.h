// Copying matched parts into the replacement, and transplanting them there.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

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

// The previous and next links of an element as one word: prev in the low
// half, next in the high half; and that word of element e when its links
// are its memory neighbours, and the step from it to the next element's.
static_assert(offsetof(Link, next) == offsetof(Link, prev) + sizeof(Ref));
RF2_INLINE uint64_t links_of(const Link& l) {
  uint64_t w;
  std::memcpy(&w, &l.prev, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = w << 32 | w >> 32;
  return w;
}
constexpr uint64_t neighbour_links(Ref e) { return uint64_t(e + 1) << 32 | (e - 1); }
constexpr uint64_t kNextLinks = uint64_t(1) << 32 | 1;

// How copy_symbols stopped.
enum class SymbolRun {
  Copied,  // the whole range is copied
  Other,   // at an element for the general loop: a head, a right bracket
           // that would close a bracket opened before the copy, or a walk
           // bound with less than a window left
  Taking,  // at an element, counted against the walk bound, whose copy
           // needs the free list extended (or its link there is odd)
};

// The copy of the source element at ps, whose tag is th (no head), into
// the free element pc, element number n. Brackets pair through the open
// bracket chain, held in `chain`: a left one joins it; a right one pairs
// with the newest left one on it, which must be one of this copy's (above
// chain_at_start: each of those holds the chain below it in its info).
// False, with nothing written, at a right bracket that would close one
// opened before the copy.
RF2_INLINE bool copy_element(Link* mem, const Link* ps, Link* pc, Ref n, uint32_t th, Ref& chain,
                             Ref chain_at_start) {
  if ((th & 0xFF01) != 0) [[unlikely]] {
    if (th == TAG_LPAR) {
      pc->info = chain;
      chain = n;
    } else if (th == TAG_RPAR) {
      if (chain == chain_at_start) [[unlikely]]
        return false;
      Ref l = chain;
      chain = mem[l].info;
      mem[l].info = n;
      pc->info = l;
    } else {
      pc->info = ps->info;
    }
  } else {
    pc->info = ps->info;
  }
  pc->tag = uint8_t(th);
  return true;
}

// How one turn of copy_symbols by the links went.
enum class Turn {
  On,       // copied: ps and pc are on the next source element and the copy
  Copied,   // the range was copied before this turn
  Taking,   // the copy needs the free list extended (or its link is odd)
  Refused,  // a head or a right bracket for the general loop
};

// A turn that goes by the links: copies the element at ps to the free
// element after pc. (Only a bracket's copy needs the free element's
// number, which it works out from the pointer.)
RF2_INLINE Turn turn_by_links(Link* mem, Ref last, const Link*& ps, Link*& pc, Ref& chain,
                              Ref chain_at_start) {
  if (ps->prev == last) return Turn::Copied;
  // The next source element first: the walk along the links waits for it.
  const Link* next_ps = mem + ps->next;
  uint32_t th = tag_and_head(*ps);
  Ref n = pc->next;
  if (n <= FREE_LIST) [[unlikely]]
    return th > 0xFF ? Turn::Refused : Turn::Taking;
  Link* pn = mem + n;
  if ((th & 0xFF01) != 0) [[unlikely]] {
    if (th > 0xFF || !copy_element(mem, ps, pn, Ref(pn - mem), th, chain, chain_at_start))
      return Turn::Refused;
  } else {
    pn->tag = uint8_t(th);
    pn->info = ps->info;
  }
  pc = pn;
  ps = next_ps;
  return Turn::On;
}

// Turns of copy_symbols that guess: copies plain symbols from ps (element
// number s) on to the free elements after pc (element number cur) as long
// as each source element's links are its memory neighbours (so that its
// prev is the element copied before) and each free element follows the one
// before it in memory; at most `turns` of them, which all lie in list
// memory. Returns how many it copied. A function of its own, so that its
// loop has the machine registers to itself.
//
// kGroup turns at a time test their tags at once, read before the first
// of them is copied, and where one of the group finds a link elsewhere,
// the turns go one at a time from the first of them again, copying the
// same again. Both need the source more than a group away from the free
// elements written (a copy could otherwise write a source element that the
// group reads or reads again); elsewhere every turn goes one at a time.
constexpr int kGroup = 4;
[[gnu::noinline]] inline uint64_t guess_turns(const Link* ps, Link* pc, Ref s, Ref cur,
                                              uint64_t turns) {
  // The links a source element must have, and the next link of the free
  // element before each copy, counted on turn by turn (the empty asm keeps
  // the compiler from working each out afresh).
  uint64_t links = neighbour_links(s), step = kNextLinks;
  Ref next = cur + 1;
  const Link* const start = ps;
  const Link* const end = ps + turns;
  if (uint32_t(s - cur - 1 + (kGroup - 1)) >= 2 * kGroup - 1) {
    for (; end - ps >= kGroup; ps += kGroup, pc += kGroup) {
      uint32_t th[kGroup], odd = 0;
      for (int k = 0; k < kGroup; ++k) odd |= th[k] = tag_and_head(ps[k]);
      if ((odd & 0xFF01) != 0) break;
      uint64_t at = links;
      Ref at_next = next;
      for (int k = 0; k < kGroup; ++k) {
        if (links_of(ps[k]) != links || link_differs(pc[k].next, next)) [[unlikely]] {
          links = at;
          next = at_next;
          goto one_by_one;
        }
        pc[k + 1].tag = uint8_t(th[k]);
        pc[k + 1].info = ps[k].info;
        links += step;
        ++next;
#if defined(__GNUC__)
        asm("" : "+r"(links), "+r"(next));
#endif
      }
    }
  }
one_by_one:
  for (; ps != end; ++ps, ++pc) {
    if (links_of(*ps) != links) break;
    if (link_differs(pc->next, next)) break;
    uint32_t th = tag_and_head(*ps);
    if ((th & 0xFF01) != 0) break;
    pc[1].tag = uint8_t(th);
    pc[1].info = ps->info;
    links += step;
    ++next;
  }
  return uint64_t(ps - start);
}

// copy_symbols starts to guess after a window of kWindow following turns
// at whose end both walks stand kWindow elements on in memory from where it
// began (as when every turn found both links at r + 1), and goes by the
// links again after a window in which more than kFollowAfter guesses
// failed.
constexpr uint32_t kWindow = 32;
constexpr uint32_t kFollowAfter = 14;

// The fast part of copy expression: copies elements from s on, taking each
// copy from the free list after the cursor, until the element whose prev is
// `last` or one that the general loop of op_copy_exp must handle (see
// SymbolRun). Brackets are paired as the general loop pairs them, with the
// open bracket chain in `chain` (copy_element). s, the cursor and the walk
// bound are left where that element begins (Taking: the bound has counted
// it). Each element is read before its copy is written, as in the general
// loop. The following turns count the walk bound a window at a time, and
// give back what a window leaves unused where the run ends inside it.
//
// Both walks often run on in memory order (a built or copied expression,
// and a free list that takes back what a copy had taken). The guessing turns
// then take r + 1 as the next element of each and test the links against
// it, so that the turns need not wait for each other's loads. Where the
// elements lie scattered, a guess that fails costs a mispredicted branch on
// top of the wait. So the run goes by the links, with no branch on where
// they lead, until a window of turns ends with both walks as far on in
// memory as it took turns, and guesses until the guesses keep failing (the
// constants above). The cursor is not the view field's head when the run
// starts, and a link to either head ends the run.
RF2_INLINE SymbolRun copy_symbols(Link* mem, uint32_t top, Ref last, Ref& s_io, Ref& cur_io,
                                  uint64_t& budget, Ref& chain_io, Ref chain_at_start) {
  static_assert(VIEW_FIELD == 0 && FREE_LIST == 1);
  Ref s = s_io, cur = cur_io, chain = chain_io;
  SymbolRun how = SymbolRun::Other;
  if (cur == VIEW_FIELD) [[unlikely]]
    return how;
  const Link* ps = mem + s;
  Link* pc = mem + cur;
  for (;;) {
    // Following turns: they keep no element numbers, which are worked out
    // from the pointers where the run leaves them; the window's end
    // compares how far each walk went in memory with the turns it took.
    for (const Link *ps_at = ps, *pc_at = pc;;) {
      if (budget < kWindow) goto follow_out;
      budget -= kWindow;
      uint32_t window = kWindow;
#if defined(__clang__)
#pragma clang loop unroll_count(4)
#endif
      do {
        Turn t = turn_by_links(mem, last, ps, pc, chain, chain_at_start);
        if (t != Turn::On) [[unlikely]] {
          if (t == Turn::Copied) how = SymbolRun::Copied;
          if (t == Turn::Taking) how = SymbolRun::Taking;
          budget += t == Turn::Taking ? window - 1 : window;
          goto follow_out;
        }
      } while (--window != 0);
      if (ps - ps_at == kWindow && pc - pc_at == kWindow) break;
      ps_at = ps;
      pc_at = pc;
    }
    // Guessing turns; count counts the failed guesses of a window. After a
    // window without one, guess_turns goes on as far as the walks run on
    // in memory order.
    s = Ref(ps - mem);
    cur = Ref(pc - mem);
    for (uint32_t count = 0;;) {
      if (budget < kWindow) goto out;
      budget -= kWindow;
      uint32_t window = kWindow;
      for (; window != 0; --window) {
        if (ps->prev == last) {
          how = SymbolRun::Copied;
          goto out;
        }
        uint32_t th = tag_and_head(*ps);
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
            if (th <= 0xFF) how = SymbolRun::Taking;
            budget += how == SymbolRun::Taking ? window - 1 : window;
            goto out;
          }
          cur = n;
          pc = mem + n;
          ++count;
        }
        if ((th & 0xFF01) != 0) [[unlikely]] {
          if (th > 0xFF || !copy_element(mem, ps, pc, cur, th, chain, chain_at_start)) {
            cur = Ref(from - mem);
            budget += window;  // the general loop counts the element
            goto out;
          }
        } else {
          pc->tag = uint8_t(th);
          pc->info = ps->info;
        }
        if (link_differs(ps->next, s + 1)) [[unlikely]] {
          s = ps->next;
          ps = mem + s;
          ++count;
        } else {
          ++s;
          ++ps;
        }
      }
      if (count > kFollowAfter) break;
      if (count == 0) {
        // The turns below last + 1 (or all, when s lies above it), within
        // the walk bound and list memory.
        uint64_t turns = std::min<uint64_t>({last + 1 - s, budget, top - s});
        uint64_t done = guess_turns(ps, pc, s, cur, turns);
        ps += done;
        pc += done;
        s += Ref(done);
        cur += Ref(done);
        budget -= done;
      }
      count = 0;
    }
  }
follow_out:
  s = Ref(ps - mem);
  cur = Ref(pc - mem);
out:
  s_io = s;
  cur_io = cur;
  chain_io = chain;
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
      SymbolRun how =
          copy_symbols(m.mem, element_top(m), last, s, m.cursor, budget, m.machine.open_brackets,
                       chain_at_start);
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
