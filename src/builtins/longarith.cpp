// Long number arithmetic: built-ins 71 (long add), 72 (long subtract) and 76
// (long half sum).
//
// A long number is a run of number elements, one base-65536 digit each, most
// significant first; the empty run is 0. The argument is ( a ) b. The digits
// are consumed from the least significant end, and each result digit is
// taken from the far end of the free list, stepping backwards from the free
// list head. Taken that way the digits already stand in result order, most
// significant first, as one stretch that ends just before the free list
// head; that stretch is cut out and linked between the result anchors.
// When the digits run into the cursor (the free list head throughout the
// call), a new block goes to the front of the free list; only when list
// memory itself is used up is the status 2.
#include "builtins/builtins.h"
#include "machine/operands.h"

namespace rf2 {

namespace {

// The two operands of ( a ) b, read backwards digit by digit.
struct LongOperands {
  Ref left = NIL, right = NIL;  // the bracket pair around a
  Ref i = NIL, j = NIL;         // the next digit of a and of b, or the stop mark
};

Status set_up(Machine& m, LongOperands& o) {
  if (arg_empty(m)) return Fail;
  o.left = arg_first(m);
  if (m.at(o.left).tag != TAG_LPAR) return Fail;
  if (Status s = partner(m, o.left, o.right)) return s;
  o.i = m.prev(o.right);
  o.j = arg_last(m);
  return Go;
}

// Reads the digit at `d` and moves `d` one element back. Fail when the
// element is not a number; a fault when the walk has left the argument.
Status read_digit(Machine& m, Walk& walk, Ref& d, uint32_t& value) {
  if (!walk.step(m, d)) return raise_fault(m, FaultKind::BadRange);
  const Link& e = m.at(d);
  if (e.tag != TAG_NUMBER) return Fail;
  value = e.info;
  d = e.prev;
  return Go;
}

// The result digits, taken backwards from the end of the free list.
struct Digits {
  Ref most = FREE_LIST;  // the newest digit taken, the most significant
  uint32_t count = 0;

  // When the free list is used up, a new block goes to its front, before
  // the digits taken so far: the run ends with "memory exhausted" only when
  // list memory itself is.
  bool take(Machine& m, uint32_t digit) {
    Ref e = m.prev(most);
    if (e == m.cursor) {
      if (!extend_free_list_front(m, kExtension)) return false;
      e = m.prev(most);
    }
    m.at(e).tag = TAG_NUMBER;
    m.at(e).info = digit;
    most = e;
    ++count;
    return true;
  }
};

// Cuts the digits from `first` through the free list's last element out of
// the free list and links them between the result anchors. Nothing is placed
// when `first` is the free list head (no digit, or only zero digits).
void place(Machine& m, Ref first) {
  if (first == FREE_LIST) return;
  Ref last = m.prev(FREE_LIST);
  unlink_range(m, first, last);
  place_result(m, first, last);
}

// The most significant non-zero digit, or the free list head when every
// digit taken is zero. Leading zero digits stay in the free list. Walks
// along the digits, here and in long half sum, go from the most significant
// digit along the next links and stop after the digits taken: the free
// list a faulty image has tangled then cannot keep them going.
Ref skip_leading_zeros(const Machine& m, const Digits& d) {
  Ref e = d.most;
  for (uint32_t i = 0; i < d.count; ++i, e = m.next(e))
    if (m.at(e).info != 0) return e;
  return FREE_LIST;
}

// Adds a and b digit by digit, taking one result digit per position; the
// carry left over is returned in `carry`.
Status add_digits(Machine& m, LongOperands& o, Digits& d, uint32_t& carry) {
  Walk walk(m);
  carry = 0;
  while (o.i != o.left || o.j != o.right) {
    uint32_t s = carry, x = 0, y = 0;
    if (o.i != o.left) {
      if (Status st = read_digit(m, walk, o.i, x)) return st;
      s += x;
    }
    if (o.j != o.right) {
      if (Status st = read_digit(m, walk, o.j, y)) return st;
      s += y;
    }
    if (!d.take(m, s & 0xFFFF)) return Exhausted;
    carry = s >> 16;
  }
  return Go;
}

}  // namespace

// 71: ( a ) b gives a + b, as many digits as the longer operand and one more
// for a carry left over; leading zero digits of the operands stay.
Status bi_long_add(Machine& m) {
  LongOperands o;
  if (Status s = set_up(m, o)) return s;
  Digits d;
  uint32_t carry;
  if (Status s = add_digits(m, o, d, carry)) return s;
  if (carry != 0 && !d.take(m, carry)) return Exhausted;
  if (d.count > 0) place(m, d.most);
  return Go;
}

// 72: ( a ) b gives a - b without leading zero digits, empty for zero; a
// smaller than b is status 1, since there are no negative long numbers.
Status bi_long_sub(Machine& m) {
  LongOperands o;
  if (Status s = set_up(m, o)) return s;
  Digits d;
  Walk walk(m);
  uint32_t borrow = 0;
  while (o.i != o.left || o.j != o.right) {
    uint32_t x = 0, y = 0;
    if (o.i != o.left)
      if (Status s = read_digit(m, walk, o.i, x)) return s;
    if (o.j != o.right)
      if (Status s = read_digit(m, walk, o.j, y)) return s;
    y += borrow;
    borrow = 0;
    // The digits are compared as signed words, as the borrow rule demands.
    if (int32_t(y) > int32_t(x)) {
      x |= 0x10000;
      borrow = 1;
    }
    if (!d.take(m, (x - y) & 0xFFFF)) return Exhausted;
  }
  if (borrow != 0) return Fail;
  place(m, skip_leading_zeros(m, d));
  return Go;
}

// 76: ( a ) b gives (a + b) / 2 rounded down, without leading zero digits,
// empty for zero. The sum keeps one digit per position; its final carry is
// the bit shifted in at the top when the digits are halved.
Status bi_long_half_sum(Machine& m) {
  LongOperands o;
  if (Status s = set_up(m, o)) return s;
  Digits d;
  uint32_t carry;
  if (Status s = add_digits(m, o, d, carry)) return s;
  uint32_t shift_in = carry != 0 ? 1 : 0;
  Ref e = d.most;
  for (uint32_t i = 0; i < d.count; ++i, e = m.next(e)) {
    uint32_t v = m.at(e).info | (shift_in << 16);
    shift_in = v & 1;
    m.at(e).info = v >> 1;
  }
  place(m, skip_leading_zeros(m, d));
  return Go;
}

}  // namespace rf2
