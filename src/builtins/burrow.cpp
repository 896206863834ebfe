// The burrow, a store of named values: built-ins 10 (store entry), 11 (take
// entry) and 12 (read entry).
//
// Each top-level element of the burrow list is the left bracket of an entry:
// ( name '=' value ), newest first. An entry holds the whole argument of the
// store that made it; the name's end is fixed by the lookup, not by the first
// '=' of the entry.
#include "builtins/builtins.h"
#include "machine/operands.h"

namespace rf2 {

namespace {

constexpr uint32_t kEquals = '=';

// Tags and info words equal. Two distinct brackets never agree, since each
// bracket's info names its own partner.
bool agree(const Link& a, const Link& b) { return a.tag == b.tag && a.info == b.info; }

// Where a lookup stopped: the entry's brackets and its '='.
struct Found {
  Ref left = NIL, right = NIL, equals = NIL;
};

// Does the entry left..right hold the argument followed by '='? Sets
// `equals` when it does.
Status match_entry(Machine& m, Ref left, Ref right, Ref& equals) {
  Walk walk(m);
  Ref a = arg_first(m), q = m.next(left);
  while (a != m.arg_right && q != right && agree(m.at(a), m.at(q))) {
    if (!walk.step(m, q)) return raise_fault(m, FaultKind::BadRange);
    a = m.next(a);
    q = m.next(q);
  }
  const Link& e = m.at(q);
  if (a == m.arg_right && q != right && e.tag == TAG_CHAR && e.info == kEquals) equals = q;
  return Go;
}

// Finds the newest entry under the name that the argument holds; `f.equals`
// stays NIL when there is none.
Status find_entry(Machine& m, Found& f) {
  Walk entries(m);
  for (Ref left = m.next(BURROW); left != BURROW;) {
    if (!entries.step(m, left)) return raise_fault(m, FaultKind::BadRange);
    Ref right;
    if (Status s = left_partner(m, left, right)) return s;
    Ref equals = NIL;
    if (Status s = match_entry(m, left, right, equals)) return s;
    if (equals != NIL) {
      f = {left, right, equals};
      return Go;
    }
    left = m.next(right);
  }
  return Go;
}

}  // namespace

// 10: the whole argument, bracketed, becomes the newest entry. The argument
// is moved, not copied; the result is empty.
Status bi_store_entry(Machine& m) {
  if (arg_empty(m)) return Fail;
  if (!build(m, TAG_LPAR, 0)) return Exhausted;
  Ref left = m.cursor;
  if (!build(m, TAG_RPAR, left)) return Exhausted;
  Ref right = m.cursor;
  m.at(left).info = right;
  Ref first = arg_first(m), last = arg_last(m);
  unlink_range(m, first, last);
  link_after(m, left, first, last);
  // The two brackets leave the free list; nothing is left for the dispatcher
  // to place.
  unlink_range(m, left, right);
  m.cursor = FREE_LIST;
  link_after(m, BURROW, left, right);
  return Go;
}

// 11: the value of the newest entry under the name moves into the view field
// in place of the activation; the emptied entry goes back to the free list.
// Nothing changes when no entry is found.
Status bi_take_entry(Machine& m) {
  if (arg_empty(m)) return Fail;
  Found f;
  if (Status s = find_entry(m, f)) return s;
  if (f.equals == NIL) return Go;
  if (m.next(f.equals) != f.right) {
    Ref first = m.next(f.equals), last = m.prev(f.right);
    unlink_range(m, first, last);
    place_result(m, first, last);
  }
  unlink_range(m, f.left, f.right);
  link_after(m, FREE_LIST, f.left, f.right);
  return Go;
}

// 12: a copy of the value of the newest entry under the name, with its
// brackets paired anew; the burrow is unchanged.
Status bi_read_entry(Machine& m) {
  if (arg_empty(m)) return Fail;
  Found f;
  if (Status s = find_entry(m, f)) return s;
  if (f.equals == NIL) return Go;
  // An entry holds a balanced expression, so every copied bracket is paired.
  return copy_balanced(m, m.next(f.equals), f.right, FaultKind::BadRange);
}

}  // namespace rf2
