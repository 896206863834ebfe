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
// memory itself is used up is the status 2. After a call has succeeded,
// the operands of an argument that is the activation's own join the free
// list at once, and the free list is arranged in runs of neighbouring
// elements (free_operands below), so that long numbers and their copies
// come to lie in memory order; a result whose elements lie far out of that
// order is laid out anew (lay_out below) before it is placed.
#include <cstddef>
#include <cstring>
#include <vector>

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

// A digit the loops take as it is: a number element that is no list head.
// The tag and the head mark are neighbouring bytes, tested as one word.
[[gnu::always_inline]] inline bool plain_digit(const Link& e) {
  static_assert(offsetof(Link, head) == offsetof(Link, tag) + 1);
  uint16_t tag_and_head;
  std::memcpy(&tag_and_head, reinterpret_cast<const char*>(&e) + offsetof(Link, tag), 2);
  return tag_and_head == (TAG_NUMBER | (0 << 8));
}

// What an element that plain_digit refused means: a list head says the walk
// has left the argument (a fault), anything else is a digit that does not
// suit (status 1).
[[gnu::noinline]] Status refused_digit(Machine& m, const Link& e) {
  return e.head ? raise_fault(m, FaultKind::BadRange) : Fail;
}

// The result digits, taken backwards from the end of the free list.
struct Digits {
  Ref most = FREE_LIST;  // the newest digit taken, the most significant
  uint32_t count = 0;
  // How often a digit lies above the one after it in the list (of the
  // result): how far it is from memory order.
  uint32_t falls = 0;
  // The breaks of each operand: the digits whose predecessor in the list
  // is not their memory neighbour (e - 1), and the first kBreaksKept of
  // them in the order the loops met them, from the least significant end.
  static constexpr uint32_t kBreaksKept = 7;
  bool breaks_kept = false;  // the loops that ran kept them
  uint32_t breaks[2] = {0, 0};
  Ref broken[2][kBreaksKept];
};

// Extends the free list at its front, out of the way of the digit loops'
// registers; when list memory is at its bound nothing changes.
RF2_COLD_CALL void extend_digit_supply(Machine& m) { extend_free_list_front(m, kExtension); }

// Takes one result digit outside the loops (the carry left over), the same
// way as they do.
bool take_digit(Machine& m, Digits& d, uint32_t digit) {
  Ref e = m.prev(d.most);
  if (e == m.cursor) {
    if (!extend_free_list_front(m, kExtension)) return false;
    e = m.prev(d.most);
  }
  m.at(e).tag = TAG_NUMBER;
  m.at(e).info = digit;
  d.most = e;
  ++d.count;
  return true;
}

// Numbers of fewer digits stay as they are, and so do numbers whose digits
// fall in memory order at no more than one link in kFallsAllowed. While
// list memory has fewer than kLeastMemory elements (128 KiB), it stays in
// the processor's nearer caches whatever its order, nothing is laid
// out, and the digit loops do not count the falls.
constexpr uint32_t kLeastLaidOut = 32, kFallsAllowed = 16, kLeastMemory = 8192;
// While list memory has at most 4096 elements (64 KiB), it stays in the
// processor's near caches whatever its order, and its numbers are short
// against the free list: a walk along the free list then costs more than
// the walks along neighbouring digits save, and the guesses fail more
// often. The free list is not arranged (free_operands), and the digit loops
// neither guess nor keep breaks.
constexpr uint32_t kLeastArranged = 4096 + 1;

// The digit loops: one digit of each operand a position, from the least
// significant end, while both have digits; then the digits of the longer one.
// At each position a's digit is read before b's and the result digit is taken
// after both, so that every refusal is the one the first bad position gives.
// The loops run at most as many positions as list memory has elements: an
// argument is a stretch of distinct elements, so only a tangled list gets
// that far. Everything the loops change is held in locals, out of reach of
// the element stores.
//
// A result digit is the predecessor of the newest one. When the free list is
// used up (the predecessor is the cursor, the free list head), a new block
// goes to its front, before the digits taken so far: the run ends with
// "memory exhausted" only when list memory itself does. With kCountFalls
// the loops also count the falls of the result.
template <bool kGuess, bool kCountFalls, class Op>
[[gnu::always_inline]] inline Status digit_loop_as(Machine& m, LongOperands& o, Digits& d, Op op) {
  Link* mem = m.mem;
  const uint64_t positions = element_top(m);
  // The positions not yet granted, and those of the grant being worked: a
  // grant of kStopPollElements at most, each after a look at the stop
  // request, so that a long number is no longer than a stop can wait for.
  uint64_t budget = positions;
  uint32_t granted = 0;
  const Ref left = o.left, right = o.right;
  Ref i = o.i, j = o.j, most = d.most;
  uint32_t falls = 0, breaks_a = d.breaks[0], breaks_b = d.breaks[1];
  Ref broken[2][Digits::kBreaksKept];
  Status st = Go;
  // The cursor is the free list head throughout a built-in call.
  //
  // Where the elements lie in memory order (see free_operands), each walk
  // takes e - 1 as the predecessor of e before the link that confirms it is
  // read, so that the positions need not wait for each other's loads; a
  // guess that fails is a break, and the walk goes by the link. No guess is
  // a list head: the free list head (element 1) would be the guess only
  // after element 2, the burrow's head, which no list holds.
  static_assert(FREE_LIST == 1 && BURROW == 2);
  auto take = [&](uint32_t digit) __attribute__((always_inline)) {
    Ref e = most - 1;
    if (!kGuess || link_differs(mem[most].prev, e)) [[unlikely]] {
      e = mem[most].prev;
      if (e == FREE_LIST) [[unlikely]] {
        extend_digit_supply(m);
        e = mem[most].prev;
        if (e == FREE_LIST) return false;
      }
      if (kCountFalls) falls += e > most;
    }
    mem[e].tag = TAG_NUMBER;
    mem[e].info = digit;
    most = e;
    return true;
  };
  // One digit of an operand: its value, and the operand moves one digit back.
  auto digit = [&](Ref & from, uint32_t & value) __attribute__((always_inline)) {
    const Link& e = mem[from];
    if (!plain_digit(e)) [[unlikely]]
      return refused_digit(m, e);
    value = e.info;
    if (!kGuess) {
      from = e.prev;
    } else if (link_differs(e.prev, from - 1)) [[unlikely]] {
      uint32_t& breaks = &from == &i ? breaks_a : breaks_b;
      if (breaks < Digits::kBreaksKept) broken[&from == &i ? 0 : 1][breaks] = from;
      ++breaks;
      from = e.prev;
    } else {
      --from;
    }
    return Go;
  };
  // One position: the digits of the operands that have one left, then the
  // result digit.
  auto position = [&](bool of_a, bool of_b) __attribute__((always_inline)) {
    if (granted-- == 0) [[unlikely]] {
      if (budget == 0) return raise_fault(m, FaultKind::BadRange);
      if (stop_requested(m)) return Fail;
      uint32_t g = budget < kStopPollElements ? uint32_t(budget) : kStopPollElements;
      budget -= g;
      granted = g - 1;
    }
    uint32_t x = 0, y = 0;
    if (of_a)
      if (Status s = digit(i, x)) return s;
    if (of_b)
      if (Status s = digit(j, y)) return s;
    return take(op(x, y)) ? Go : Exhausted;
  };
  while (st == Go && i != left && j != right) st = position(true, true);
  while (st == Go && i != left) st = position(true, false);
  while (st == Go && j != right) st = position(false, true);
  o.i = i;
  o.j = j;
  d.most = most;
  d.falls += falls;
  for (uint32_t b = d.breaks[0]; kGuess && b < breaks_a && b < Digits::kBreaksKept; ++b)
    d.broken[0][b] = broken[0][b];
  for (uint32_t b = d.breaks[1]; kGuess && b < breaks_b && b < Digits::kBreaksKept; ++b)
    d.broken[1][b] = broken[1][b];
  d.breaks[0] = breaks_a;
  d.breaks[1] = breaks_b;
  d.breaks_kept = kGuess;
  // A digit was taken at every position (the count matters only then).
  if (st == Go) d.count += uint32_t(positions - budget - granted);
  return st;
}

template <class Op>
[[gnu::always_inline]] inline Status digit_loop(Machine& m, LongOperands& o, Digits& d, Op op) {
  if (element_top(m) >= kLeastMemory) return digit_loop_as<true, true>(m, o, d, op);
  if (element_top(m) >= kLeastArranged) return digit_loop_as<true, false>(m, o, d, op);
  return digit_loop_as<false, false>(m, o, d, op);
}

// Cuts the digits from `first` through the free list's last element out of
// the free list and links them between the result anchors. Nothing is placed
// when `first` is the free list head (no digit, or only zero digits).
void place(Machine& m, Ref first) {
  if (first == FREE_LIST) return;
  Ref last = m.prev(FREE_LIST);
  unlink_range(m, first, last);
  place_result(m, first, last);
}

// Relinks the elements between `before` and `after` in ascending memory
// order, the values staying in their list order (the elements trade
// values). A long number laid out this way is walked along neighbouring
// elements by the next long add and by a copy. Which element holds which
// digit is seen nowhere; nothing changes unless the stretch is a plain
// one: both ends in list memory, at most `most` elements, none a list head,
// each the previous link of its successor, spread over no more than four
// bitmap words (256 elements) an element. The new first element, or null
// when nothing changed.
Ref lay_out(Machine& m, Ref before, Ref after, uint32_t most) {
  static thread_local std::vector<Ref> refs;
  static thread_local std::vector<uint32_t> values;
  static thread_local std::vector<uint64_t> bits;
  Link* mem = m.mem;
  const Ref top = element_top(m);
  refs.clear();
  values.clear();
  Ref lowest = ~Ref(0), highest = 0;
  if (before >= top || after >= top) return NIL;
  Ref e = mem[before].next;
  if (e >= top || mem[e].prev != before) return NIL;
  while (e != after) {
    if (refs.size() == most || e == before || mem[e].head) return NIL;
    Ref n = mem[e].next;
    if (n >= top || mem[n].prev != e) return NIL;
    refs.push_back(e);
    values.push_back(mem[e].info);
    lowest = e < lowest ? e : lowest;
    highest = e > highest ? e : highest;
    e = n;
  }
  const uint32_t count = uint32_t(refs.size());
  if (count < 2) return NIL;
  const uint32_t words = (highest - lowest) / 64 + 1;
  if (words > 4 * count) return NIL;
  bits.assign(words, 0);
  for (Ref r : refs) bits[(r - lowest) / 64] |= uint64_t(1) << ((r - lowest) % 64);
  uint32_t k = 0;
  for (uint32_t w = 0; w < words; ++w) {
    const Ref base = lowest + w * 64;
    uint64_t b = bits[w];
    if (b == ~uint64_t(0)) {
      for (uint32_t x = 0; x < 64; ++x) refs[k++] = base + x;
      continue;
    }
    for (; b != 0; b &= b - 1) refs[k++] = base + uint32_t(__builtin_ctzll(b));
  }
  for (k = 0; k < count; ++k) {
    Link& x = mem[refs[k]];
    x.info = values[k];
    x.prev = k == 0 ? before : refs[k - 1];
    x.next = k + 1 == count ? after : refs[k + 1];
  }
  mem[before].next = refs[0];
  mem[after].prev = refs[count - 1];
  return refs[0];
}

bool worth_laying_out(const Machine& m, uint32_t count, uint32_t falls) {
  return count >= kLeastLaidOut && falls * uint64_t(kFallsAllowed) > count &&
         element_top(m) >= kLeastMemory;
}

// The digits taken, from d.most through the free list's last element.
void lay_out_result(Machine& m, Digits& d) {
  if (!worth_laying_out(m, d.count, d.falls)) return;
  Ref first = lay_out(m, m.prev(d.most), FREE_LIST, d.count);
  if (first != NIL) d.most = first;
}

// The operands, once the call has succeeded: their elements are freed with
// the activation, so they join the free list here already, and the free
// list is arranged in runs of neighbouring elements (arrange_free_list).
// The next numbers then take neighbouring elements: a copy made in the next
// step takes the longest run from the front, the next long number's digits
// the other from the end; and the operands they free come back as runs.
// That holds only for an argument that is the activation's own, between its
// label and its dot: borders that an image has moved elsewhere may name
// elements that outlive the step, and those stay where they are.
//
// An operand whose breaks were all kept is cut out as its runs of
// neighbouring elements, which are not walked again; any other is walked
// with the free list.
struct OperandRuns {
  NeighbourRun runs[2 * (Digits::kBreaksKept + 1)];
  int count = 0;
  // The runs of the operand strictly between `stop` and `after`, walked
  // back from the end by the digit loops (operand k, 0 for a, 1 for b);
  // false when too many breaks were met to know them.
  bool add(const Machine& m, const Digits& d, int k, Ref stop, Ref after) {
    // (The loops keep no breaks while list memory is small; an extension
    // made on their way may have grown it since.)
    if (!d.breaks_kept || d.breaks[k] > Digits::kBreaksKept) return false;
    Ref hi = m.prev(after);
    for (uint32_t b = 0; b < d.breaks[k]; ++b) {
      Ref f = d.broken[k][b];
      runs[count++] = {f, hi};
      hi = m.prev(f);
    }
    if (hi != stop) runs[count++] = {m.next(stop), hi};
    return true;
  }
};

// Moves the elements strictly between `stop` and `after` to the front of
// the free list.
void free_between(Machine& m, Ref stop, Ref after) {
  if (m.next(stop) == after) return;
  Ref first = m.next(stop), last = m.prev(after);
  unlink_range(m, first, last);
  link_after(m, FREE_LIST, first, last);
}

// The walk along the free list costs less a free element than the digit
// loops a position; it waits until they have worked half as many positions
// as it walked the last time (waiting longer lets the runs fall apart
// between two walks).
void free_operands(Machine& m, const LongOperands& o, const Digits& d) {
  const Ref k = m.table[1];
  if (element_top(m) < kLeastArranged) return;
  if (k >= element_top(m) || m.next(k) != m.arg_left || m.arg_right != m.table[2]) return;
  m.arrange_credit += d.count;
  if (m.arrange_credit * 2 < m.arrange_cost) return;
  m.arrange_credit = 0;
  OperandRuns r;
  const bool runs_a = r.add(m, d, 0, o.left, o.right);
  const bool runs_b = r.add(m, d, 1, o.right, m.arg_right);
  if (!runs_a) free_between(m, o.left, o.right);
  if (!runs_b) free_between(m, o.right, m.arg_right);
  if (!mark_free_list(m, m.arrange_cost) || !outside_free_list(r.runs, r.count)) return;
  if (runs_a && m.next(o.left) != o.right) unlink_range(m, m.next(o.left), m.prev(o.right));
  if (runs_b && m.next(o.right) != m.arg_right)
    unlink_range(m, m.next(o.right), m.prev(m.arg_right));
  arrange_free_list(m, r.runs, r.count);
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
  uint32_t c = 0;
  Status st = digit_loop(m, o, d, [&c](uint32_t x, uint32_t y) {
    uint32_t s = c + x + y;  // modulo 2^32, for digits out of range too
    c = s >> 16;
    return s & 0xFFFF;
  });
  carry = c;
  return st;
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
  if (carry != 0 && !take_digit(m, d, carry)) return Exhausted;
  lay_out_result(m, d);
  if (d.count > 0) place(m, d.most);
  free_operands(m, o, d);
  return Go;
}

// 72: ( a ) b gives a - b without leading zero digits, empty for zero; a
// smaller than b is status 1, since there are no negative long numbers.
Status bi_long_sub(Machine& m) {
  LongOperands o;
  if (Status s = set_up(m, o)) return s;
  Digits d;
  uint32_t borrow = 0;
  Status st = digit_loop(m, o, d, [&borrow](uint32_t x, uint32_t y) {
    y += borrow;
    borrow = 0;
    // The digits are compared as signed words, as the borrow rule demands.
    if (int32_t(y) > int32_t(x)) {
      x |= 0x10000;
      borrow = 1;
    }
    return (x - y) & 0xFFFF;
  });
  if (st != Go) return st;
  if (borrow != 0) return Fail;
  lay_out_result(m, d);
  place(m, skip_leading_zeros(m, d));
  free_operands(m, o, d);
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
  lay_out_result(m, d);
  Ref e = d.most;
  for (uint32_t i = 0; i < d.count; ++i, e = m.next(e)) {
    uint32_t v = m.at(e).info | (shift_in << 16);
    shift_in = v & 1;
    m.at(e).info = v >> 1;
  }
  place(m, skip_leading_zeros(m, d));
  free_operands(m, o, d);
  return Go;
}

}  // namespace rf2
