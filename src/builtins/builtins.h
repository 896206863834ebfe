// Built-in functions: the built-in map, the routine table, the dispatcher,
// and the routines of every family (burrow, io, arith, longarith, terms,
// files).
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "isa/builtin_table.h"
#include "machine/machine.h"
#include "machine/operands.h"

namespace rf2 {

// Runs built-in `number` on the argument between the argument borders and
// places its result between the result anchors. Status 1 and 2 set the
// completion code; Fault means the image asked for something no built-in
// does (the fault is recorded).
Status dispatch_builtin(Machine& m, uint8_t number);

// Elements whose info word is a reference, not a number.
inline bool info_is_reference(const Link& e) {
  return e.tag == TAG_LPAR || e.tag == TAG_RPAR || e.tag == TAG_K || e.tag == TAG_DOT;
}

// The arithmetic built-ins on one or two numbers, done where their argument
// stands: subtract one, add one, add two, compare, add, subtract and
// multiply (20, 21, 22, 30 to 33) on the argument between `label` and
// `dot`, the whole argument of an activation. The first operand element
// becomes the result and moves in front of the activation, between
// `left_neighbour` and its successor, and the call is done (true); a second
// operand stays behind and is freed with the activation. The routines
// (arith.cpp) build the same result in a new element. Taken only while the
// free list is not empty, so that list memory grows exactly when a
// routine's take of an element would grow it. False, with nothing changed,
// for any other built-in or argument, which the dispatcher then gives to the
// routine (so any argument the routine would refuse is left to it). Inline,
// so that the call-built-in handler's fast path makes no call.

// The first operand x of the argument between `label` and `dot`, when the
// free list is not empty and x is no list head and holds a value in its
// info word, not a reference.
[[gnu::always_inline]] inline bool arith_operand(const Link* mem, Ref label, Ref dot, Ref& x) {
  if (mem[FREE_LIST].next == FREE_LIST) return false;
  x = mem[label].next;
  if (x == dot) return false;
  const Link& a = mem[x];
  return !a.head && !info_is_reference(a);
}

// The first operand x, now with value `v`, leaves the argument after
// `label` for its place between the left neighbour and its successor;
// `rest` is the element after it.
[[gnu::always_inline]] inline void arith_place(Link* mem, Ref x, Ref rest, uint32_t v, Ref label,
                                               Ref left_neighbour) {
  Link& a = mem[x];
  a.info = v;
  mem[label].next = rest;
  mem[rest].prev = label;
  Ref after = mem[left_neighbour].next;
  mem[left_neighbour].next = x;
  a.prev = left_neighbour;
  a.next = after;
  mem[after].prev = x;
}

// Subtract one, add one and add two (20 to 22; `number` is one of them).
[[gnu::always_inline]] inline bool arith1_in_place(Link* mem, uint8_t number, Ref label, Ref dot,
                                                   Ref left_neighbour) {
  // Only a number: the routine takes any other operand, with the same
  // result.
  if (mem[FREE_LIST].next == FREE_LIST) return false;
  Ref x = mem[label].next;
  if (x == dot) return false;
  const Link& a = mem[x];
  // A number that is no list head: the tag and head bytes in one compare.
  if (tag_and_head(a) != TAG_NUMBER) return false;
  Ref rest = a.next;
  if (rest != dot) return false;
  uint32_t v = a.info, delta = number - 20u;  // add one, add two
  if (delta == 0) {                           // subtract one
    if (v == 0) return false;
    delta = ~0u;
  }
  arith_place(mem, x, rest, v + delta, label, left_neighbour);
  return true;
}

// Compare, add, subtract and multiply (30 to 33; `number` is one of them).
[[gnu::always_inline]] inline bool arith2_in_place(Link* mem, uint8_t number, Ref label, Ref dot,
                                                   Ref left_neighbour) {
  Ref x;
  if (!arith_operand(mem, label, dot, x)) return false;
  Ref rest = mem[x].next;
  if (rest == dot || mem[rest].next != dot) return false;
  const Link& b = mem[rest];
  if (b.head || info_is_reference(b)) return false;
  uint32_t u = mem[x].info, y = b.info, v;
  uint8_t tag = TAG_NUMBER;
  if (number == 30) {
    tag = TAG_CHAR;
    v = uint8_t(u == y ? '=' : u < y ? '<' : '>');
  } else {
    v = number == 31 ? u + y : number == 32 ? u - y : u * y;
  }
  mem[x].tag = tag;
  arith_place(mem, x, rest, v, label, left_neighbour);
  return true;
}

// The built-ins on one number and on two, each.
[[gnu::always_inline]] inline bool arith_in_place(Link* mem, uint8_t number, Ref label, Ref dot,
                                                  Ref left_neighbour) {
  if (uint8_t(number - 20) <= 2) return arith1_in_place(mem, number, label, dot, left_neighbour);
  if (uint8_t(number - 30) <= 3) return arith2_in_place(mem, number, label, dot, left_neighbour);
  return false;
}

// Flushes and closes every file the program left open (files.cpp). Returns
// a line for each whose last bytes could not be written (none: empty),
// lines separated by line feeds.
std::string release_files(Machine& m);

#define BUILTIN(number, slot, routine, mnemonic, name) Status routine(Machine& m);
#include "isa/builtins.def"
#undef BUILTIN
Status bi_nothing(Machine& m);  // slot kNothingSlot: returns at once, builds nothing

// ---- helpers shared by the routines ----------------------------------------

// The argument is the elements strictly between the argument borders.
inline bool arg_empty(const Machine& m) { return m.prev(m.arg_right) == m.arg_left; }
inline Ref arg_first(const Machine& m) { return m.next(m.arg_left); }
inline Ref arg_last(const Machine& m) { return m.prev(m.arg_right); }
// Exactly one element: not empty, and its first element is also its last.
inline bool arg_is_one(const Machine& m) { return !arg_empty(m) && arg_first(m) == arg_last(m); }
// Exactly two elements: not empty, first is not last, first's next is last.
inline bool arg_is_two(const Machine& m) {
  return !arg_empty(m) && arg_first(m) != arg_last(m) && m.next(arg_first(m)) == arg_last(m);
}

// Links the stretch first..last, already cut out of its list, in between
// the result anchors: the result of the call in place of the activation.
inline void place_result(Machine& m, Ref first, Ref last) {
  m.at(m.result_left).next = first;
  m.at(first).prev = m.result_left;
  m.at(last).next = m.result_right;
  m.at(m.result_right).prev = last;
}

// A stop request (a signal) is seen inside a built-in whose one call walks
// a long argument: its loop looks at the request once every
// kStopPollElements elements (a count, not a look each element), and on a
// request the call gives back what it built and fails, as a built-in that a
// stop request cut short in a system call does; the stop follows at once,
// as between two steps. 2^16 elements take well under a millisecond.
constexpr uint32_t kStopPollElements = uint32_t(1) << 16;
struct StopPoll {
  uint32_t left = kStopPollElements;
  // True when the loop is to end: once every kStopPollElements calls, the
  // stop request.
  [[gnu::always_inline]] bool due(const Machine& m) {
    if (--left != 0) [[likely]]
      return false;
    left = kStopPollElements;
    return stop_requested(m);
  }
};
// The end of a built-in that a stop request cut short: the elements built
// after the cursor go back to the free list, and the call fails.
inline Status stopped_builtin(Machine& m) {
  m.cursor = FREE_LIST;
  return Fail;
}

// Builds after the cursor a copy of the elements from `first` up to `stop`,
// which is not copied, with the brackets of the copy paired anew. A walk
// that leaves the range is BadRange; brackets that do not pair are the
// fault `unbalanced`.
Status copy_balanced(Machine& m, Ref first, Ref stop, FaultKind unbalanced);

// Takes an element after the cursor and gives it tag and info.
inline bool build(Machine& m, uint8_t tag, uint32_t info) {
  if (!take_element(m)) return false;
  Link& e = m.at(m.cursor);
  e.tag = tag;
  e.info = info;
  return true;
}

// The byte an element stands for when it is printed or stored: the low 8
// bits of its info word; for the elements whose info is a reference, the
// character of their printed form.
inline uint8_t element_byte(const Link& e) {
  check_not_freed(e);
  switch (e.tag) {
    case TAG_LPAR: return '(';
    case TAG_RPAR: return ')';
    case TAG_K: return 'K';
    case TAG_DOT: return '.';
    default: return uint8_t(e.info);
  }
}

}  // namespace rf2
