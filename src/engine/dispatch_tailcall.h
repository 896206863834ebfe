// Tail-call dispatch: every handler is its own small function that receives
// the hot registers as arguments and ends by calling the next instruction's
// handler as a tail call, so the registers never leave machine registers.
// Part of dispatch.h, and included from there alone.
#pragma once
#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#if !defined(__clang__)
#error "tail-call dispatch needs clang's guaranteed tail calls"
#endif

namespace rf2 {

#define TAIL_PARAMS Machine &mm, Link *mem, Ref b1, Ref b2, Ref cur, int32_t ip
using TailHandler = Status (*)(TAIL_PARAMS);
// Defined below, after the handlers that dispatch through it; only the step
// loop includes this file.
extern const std::array<TailHandler, 256> kTailTable;

[[gnu::noinline]] static Status tail_bad_position(TAIL_PARAMS) {
  Regs r(mm, mem, b1, b2, cur, ip);
  return bad_position(r, ip, r.buffer[ip]);
}

// The fetch of an instruction past the code limit, which may not fit in the
// image: a function of its own, so that the handlers' own dispatch compares
// the position once and needs no register for the rest of the check.
[[gnu::noinline]] static Status tail_fetch_checked(TAIL_PARAMS) {
  uint8_t op = mm.buffer[ip];
  if (ip + kMinLength[op] > mm.image_length) [[unlikely]]
    [[clang::musttail]] return tail_bad_position(mm, mem, b1, b2, cur, ip);
  [[clang::musttail]] return kTailTable[op](mm, mem, b1, b2, cur, ip);
}

// Continues with the instruction at r.ip.
#define TAIL_DISPATCH(r)                                                                          \
  do {                                                                                            \
    if (dispatch_cap_reached(r.machine)) return raise_fault(r, FaultKind::DispatchCap);           \
    int32_t ip_ = r.ip;                                                                           \
    if (ip_ > r.machine.code_limit) [[unlikely]]                                                  \
      [[clang::musttail]] return tail_fetch_checked(r.machine, r.mem, r.B1, r.B2, r.cursor, ip_); \
    [[clang::musttail]] return kTailTable[r.buffer[ip_]](r.machine, r.mem, r.B1, r.B2, r.cursor,  \
                                                         ip_);                                    \
  } while (0)

// Continues with the instruction at next_ through a dispatch table of a
// handler's own, on the handler's registers with b1_ and cur_ for its
// borders' first and its cursor.
#define TAIL_DISPATCH_THROUGH(table, b1_, cur_, next_)                                 \
  do {                                                                                 \
    if (dispatch_cap_reached(mm)) {                                                    \
      Regs r_(mm, mem, b1_, b2, cur_, next_);                                          \
      return raise_fault(r_, FaultKind::DispatchCap);                                  \
    }                                                                                  \
    if (next_ > mm.code_limit) [[unlikely]]                                            \
      [[clang::musttail]] return tail_fetch_checked(mm, mem, b1_, b2, cur_, next_);    \
    [[clang::musttail]] return table[mm.buffer[next_]](mm, mem, b1_, b2, cur_, next_); \
  } while (0)

// The dispatch after a pop: the same handlers, but lengthen open expression
// runs as resumed (the only way it may run).
extern const std::array<TailHandler, 256> kResumeTable;

// Backtracking in full: pops the newest entry and resumes at its position.
// The borders and position it gets are those of the instruction that
// failed, which the pop replaces; only the cursor is read.
[[gnu::noinline]] static Status tail_pop_whole(TAIL_PARAMS) {
  Regs r(mm, mem, b1, b2, cur, ip);
  if (!pop_backtrack(r)) return Fail;
  TAIL_DISPATCH(r);
}

// Backtracking: pops the newest entry and resumes at its position. An entry
// above the sentinel that resumes inside the code, before the code limit,
// is popped here; the whole pop takes every other, and raises any fault
// the dispatch raises after it. The borders and position of the failed
// instruction are not read (the pop replaces them), so that their
// registers are free here.
[[gnu::always_inline]] static inline Status tail_pop(Machine& mm, Link* mem, Ref, Ref, Ref cur,
                                                     int32_t) {
  int32_t d = mm.depth - 1;
  if (d <= 0) [[unlikely]]
    [[clang::musttail]] return tail_pop_whole(mm, mem, cur, cur, cur, 0);
  const BacktrackEntry& e = mm.stack[d];
  int32_t at = e.ip;
  if (at == mm.code_base || at > mm.code_limit) [[unlikely]]
    [[clang::musttail]] return tail_pop_whole(mm, mem, cur, cur, cur, 0);
  // A stop here: the whole pop takes the sentinel (and looks again).
  if (pop_stops(mm)) [[unlikely]]
    [[clang::musttail]] return tail_pop_whole(mm, mem, cur, cur, cur, 0);
  if (dispatch_cap_reached(mm)) [[unlikely]] {
    Regs r(mm, mem, cur, cur, cur, 0);
    if (!pop_backtrack(r)) return Fail;
    return raise_fault(r, FaultKind::DispatchCap);
  }
  mm.depth = d;
  mm.table_top = e.top;
  [[clang::musttail]] return kResumeTable[mm.buffer[at]](mm, mem, e.b1, e.b2, cur, at);
}

// Nothing left open: no bracket and no activation (their chains are null).
// The two chain heads lie side by side in the machine, so that one 64-bit
// compare tests both.
[[gnu::always_inline]] static inline bool nothing_open(const Machine& m) {
  static_assert(offsetof(Machine, open_signs) == offsetof(Machine, open_brackets) + sizeof(Ref));
  uint64_t both;
  std::memcpy(&both, &m.open_brackets, sizeof both);
  return both == ~uint64_t(0);
}

// The dispatch of the first instruction of a step that the end of the step
// before has set up (tail_next_step): the same handlers, but those that
// gain from it know the registers as that set-up leaves them.
extern const std::array<TailHandler, 256> kEntryTable;

// The step loop ends a step itself, on the registers stored for it, when
// something is left open (it raises the fault), and when the step counter
// reaches the step bound after this step: at a step limit or a signal, and
// before the first traced step. A traced step (the only one with an output
// line to print) runs with a step bound of 0 (step_bound), so that it ends
// there too.
[[gnu::always_inline]] static inline bool step_goes_on(const Machine& m) {
  return nothing_open(m) && int64_t(m.steps) + 1 < m.stop_at.load(std::memory_order_relaxed);
}

// The end of a step: the next step's code runs on at once when the step
// loop has nothing to do in between. The same completion and set-up as
// chain_step, on the handlers' own registers: the next step's borders,
// cursor and instruction position go to its first handler in machine
// registers, never through the Machine. With kKnown, the caller knows that
// the step goes on (step_goes_on), and the borders are not read.
template <bool kKnown = false>
static Status tail_next_step(TAIL_PARAMS) {
  Machine& m = mm;
  int64_t steps = int64_t(m.steps) + 1;
  if constexpr (kKnown) {
    (void)b1;
    (void)b2;
  } else if (!nothing_open(m) || steps >= m.stop_at.load(std::memory_order_relaxed)) [[unlikely]] {
    Regs r(mm, mem, b1, b2, cur, ip);
    r.store();
    return Done;
  }
  // From here on only the cursor of this step's registers is read: the
  // step loop that goes on from the next activation (Stepped) sets up the
  // others anew. The code position is kept first, as a broken activation
  // chain is reported there: as a position, made a code offset below when
  // the step loop goes on (the next step's code keeps its own position in
  // the handlers' registers, and stores it whole before any read).
  m.pc = ip;
  m.steps = steps;
  // complete_step: the replacement goes after the left neighbour, the
  // finished activation to the front of the free list.
  Ref rest;
  if (cur != FREE_LIST) {
    rest = mem[cur].next;
    Ref before = left_neighbour(m), first = mem[FREE_LIST].next;
    Ref after = mem[before].next;
    mem[before].next = first;
    mem[first].prev = before;
    mem[cur].next = after;
    mem[after].prev = cur;
  } else {
    rest = mem[FREE_LIST].next;
  }
  Ref k = m.table[1], d = m.table[2];
  {
    Ref before = mem[k].prev, after = mem[d].next;
    mem[before].next = after;
    mem[after].prev = before;
    poison_freed(mem, m.mem_top, k, d);
  }
  mem[FREE_LIST].next = k;
  mem[k].prev = FREE_LIST;
  mem[d].next = rest;
  mem[rest].prev = d;
  Ref dot = m.successor;
  // set_up_plain_step for the next activation, which is untraced (the
  // step bound above has not been reached).
  {
    // Null, like any reference that names no element, lies at or above
    // mem_top.
    if (dot >= m.mem_top) goto stepped;
    Ref nk = mem[dot].info;
    if (nk >= m.mem_top) goto stepped;
    // The registers of the activation, as the step loop's set-up would set
    // them for it all the same before it looks at the label.
    enter_activation(m, mem, dot, nk);
    Ref label = mem[nk].next;
    // One unsigned compare: a negative offset reads as a large one.
    uint32_t base = mem[label].info;
    if (mem[label].tag != TAG_LABEL || base >= uint32_t(m.image_length)) goto stepped;
    m.code_base = int32_t(base);
    // A known code start's instruction fits in the image.
    int32_t at = m.code_starts[base];
    if (at == 0) [[unlikely]]
      at = known_code_start(m, base);
    if (dispatch_cap_reached(m)) {
      Regs r(mm, mem, label, dot, FREE_LIST, at);
      return raise_fault(r, FaultKind::DispatchCap);
    }
    if (m.code_starts[base] == 0 && fetch_outside(m, at, m.buffer[at])) [[unlikely]]
      [[clang::musttail]] return tail_bad_position(mm, mem, label, dot, FREE_LIST, at);
    [[clang::musttail]] return kEntryTable[m.buffer[at]](mm, mem, label, dot, FREE_LIST, at);
  }
stepped:
  // The step is complete; the step loop goes on from the next activation.
  // (The barrier has the code position read back from the machine, so
  // that the instruction position need not stay in a register.)
  asm volatile("" ::: "memory");
  m.pc -= m.code_base;
  m.next_activation = dot;
  return Stepped;
}

// Runs handler H and goes on by its status.
#define TAIL_OP_BODY(H)                                           \
  Regs r(mm, mem, b1, b2, cur, ip);                               \
  Status st = call_handler<H>(r);                                 \
  if (st == Go) [[likely]] {                                      \
    ++r.ip;                                                       \
    TAIL_DISPATCH(r);                                             \
  }                                                               \
  /* A fault has stored the registers already. */                 \
  if (st == Fault) return st;                                     \
  if (st == Done) [[clang::musttail]]                             \
    return tail_next_step(mm, r.mem, r.B1, r.B2, r.cursor, r.ip); \
  if (st == Exhausted) {                                          \
    r.store();                                                    \
    return st;                                                    \
  }                                                               \
  [[clang::musttail]] return tail_pop(mm, r.mem, r.cursor, r.cursor, r.cursor, 0)

// The elements that handler H takes from the free list on its way, when it
// takes a fixed number (the instructions that build one or two elements).
template <auto H>
inline constexpr int kTakes = 0;
template <>
inline constexpr int kTakes<op_activation> = 1;
template <>
inline constexpr int kTakes<op_activation_label> = 2;
template <>
inline constexpr int kTakes<op_close_activation> = 1;
template <>
inline constexpr int kTakes<op_copy_symbol> = 1;
template <>
inline constexpr int kTakes<op_build_symbol> = 1;
template <>
inline constexpr int kTakes<op_open_bracket> = 1;
template <>
inline constexpr int kTakes<op_close_bracket> = 1;

// True when n elements follow the cursor on the free list.
template <int n>
[[gnu::always_inline]] inline bool free_after(const Link* mem, Ref cur) {
  Ref e = cur;
  for (int i = 0; i < n; ++i) {
    e = mem[e].next;
    if (e == FREE_LIST) return false;
  }
  return true;
}

// Handler H as it is, taking an element the slow way (extending the free
// list) wherever it must.
template <auto H>
[[gnu::noinline]] static Status tail_op_full(TAIL_PARAMS) {
  TAIL_OP_BODY(H);
}

// Handler H. One that takes a fixed number of elements runs, when they are
// there after the cursor, with every take on the fast path, so that it
// neither calls the extension of the free list nor saves registers for
// that call; otherwise the whole handler runs, extension and all.
template <auto H>
static Status tail_op(TAIL_PARAMS) {
  if constexpr (kTakes<H> != 0) {
    if (!free_after<kTakes<H>>(mem, cur)) [[unlikely]]
      [[clang::musttail]] return tail_op_full<H>(mm, mem, b1, b2, cur, ip);
  }
  TAIL_OP_BODY(H);
}

// Moves f..e, whose left neighbour is `before`, to follow p.
[[gnu::always_inline]] static inline void move_range(Link* mem, Ref before, Ref f, Ref e, Ref p) {
  Ref after = mem[e].next;
  mem[before].next = after;
  mem[after].prev = before;
  Ref dest = mem[p].next;
  mem[p].next = f;
  mem[f].prev = p;
  mem[e].next = dest;
  mem[dest].prev = e;
}

// Transplant on the handlers' registers: moves [k-1]..[k] after the saved
// position p, whose entry the caller has checked and pops itself. False,
// with nothing changed, wherever op_transplant would raise a fault; the
// caller then runs the instructions in full, which raises it at the same
// offset with the same text.
[[gnu::always_inline]] static inline bool transplant_fast(Machine& mm, Link* mem, Ref p, int k,
                                                          Ref& cur) {
#ifdef RF2_WALK_TRANSPLANTS
  return false;  // op_transplant walks the range first (check_transplant_walk)
#endif
  // An entry that no mark wrote reads as no element (saved_position).
  if (p >= mm.mem_top) return false;
  Ref f = mm.table[k - 1], e = mm.table[k];
  // Null, or a saved position (no_element), in one test of the sign.
  if (int32_t(f) < 0) [[unlikely]]
    return f == NIL;  // empty: nothing moves
  if (mem[f].prev == e) return true;  // empty too
  if (int32_t(e) < 0 || f == mm.table[1] || f == mm.table[2] || e == mm.table[1] || e == mm.table[2] ||
      p == f || p == e || mem[f].head || mem[e].head)
    return false;
  if (p == cur) cur = e;
  move_range(mem, mem[f].prev, f, e, p);
  return true;
}

// The same for a transplant to the cursor (p is the cursor), which then
// follows the range to its last element; the tests in an order that keeps
// few values at once.
[[gnu::always_inline]] static inline bool transplant_to_cursor(Machine& mm, Link* mem, int k,
                                                               Ref& cur) {
#ifdef RF2_WALK_TRANSPLANTS
  return false;  // op_transplant walks the range first (check_transplant_walk)
#endif
  if (cur == NIL) return false;
  Ref f = mm.table[k - 1];
  // Null (or a saved position, no_element) found by its sign, in a test
  // that needs no register for the constant.
  if (int32_t(f) < 0) [[unlikely]]
    return f == NIL;  // empty: nothing moves
  Ref e = mm.table[k];
  Ref before = mem[f].prev;
  if (before == e) return true;
  if (int32_t(e) < 0 || f == cur || e == cur) return false;
  Ref t = mm.table[1];
  if (f == t || e == t) return false;
  t = mm.table[2];
  if (f == t || e == t) return false;
  if (mem[f].head | mem[e].head) return false;
  move_range(mem, before, f, e, cur);
  cur = e;
  return true;
}

// V k: the path without a fault on the registers, the whole handler
// otherwise.
template <>
Status tail_op<op_transplant>(TAIL_PARAMS) {
  int32_t top = mm.table_top;
  int k = mm.buffer[ip + 1];
  // check_entry(k, 2), and a saved position above the step's fixed entries.
  if (uint32_t(k - 1) >= uint32_t(top - 1) || top <= kStepEntries ||
      !transplant_fast(mm, mem, saved_position(mm.table[top - 1]), k, cur)) [[unlikely]]
    [[clang::musttail]] return tail_op_full<op_transplant>(mm, mem, b1, b2, cur, ip);
  mm.table_top = top - 1;
  Regs r(mm, mem, b1, b2, cur, ip + 2);
  TAIL_DISPATCH(r);
}

// v followed by V k, the pair that moves a range to the cursor: both at
// once when neither would raise a fault; otherwise, or before any other
// instruction, the mark alone.
template <>
Status tail_op<op_mark>(TAIL_PARAMS) {
  constexpr uint8_t kTransplant = kOps[OPI_op_transplant].byte;
  int32_t top = mm.table_top;
  int32_t next = ip + 1;
  // An instruction that starts at or before the code limit fits in the image.
  if (mm.buffer[next] == kTransplant && next <= mm.code_limit &&
      uint32_t(top) <= uint32_t(kTableEntries - 1) && dispatch_cap_spare(mm)) {
    // The mark, then the transplant of the position it saved (the table
    // top is then as before).
    int k = mm.buffer[next + 1];
    mm.table[top] = cur | kSavedPosition;
    if (uint32_t(k - 1) < uint32_t(top) && top >= kStepEntries &&
        transplant_to_cursor(mm, mem, k, cur)) [[likely]] {
      dispatch_cap_take(mm);
      Regs r(mm, mem, b1, b2, cur, ip + 3);
      TAIL_DISPATCH(r);
    }
  }
  [[clang::musttail]] return tail_op_full<op_mark>(mm, mem, b1, b2, cur, ip);
}

// The same pair after the first activation label of a chained step, with
// the table top kTop. The borders there are the step's first entry (entry
// 3, which the symbol before set as the left border) and its dot (entry
// 2), so that they are read back from the table at the end instead of
// holding two registers over the transplant.
template <int32_t kTop>
static Status tail_mark_at(Machine& mm, Link* mem, Ref, Ref, Ref cur, int32_t ip) {
  constexpr uint8_t kTransplant = kOps[OPI_op_transplant].byte;
  static_assert(kTop >= kStepEntries + 1 && kTop <= kTableEntries - 1);
  // The instruction after the pair starts at or before the code limit, so
  // that both fit in the image and its dispatch needs no check of its own;
  // where it does not, the mark alone, and the transplant in full.
  int32_t after = ip + 3;
  if (mm.buffer[ip + 1] == kTransplant && after <= mm.code_limit && dispatch_cap_spare(mm)) {
    int k = mm.buffer[ip + 2];
    mm.table[kTop] = cur | kSavedPosition;
    if (uint32_t(k - 1) < uint32_t(kTop) && transplant_to_cursor(mm, mem, k, cur)) [[likely]] {
      dispatch_cap_take(mm);
      Ref b1 = mm.table[kStepEntries], b2 = mm.table[2];
      if (dispatch_cap_reached(mm)) {
        Regs r(mm, mem, b1, b2, cur, after);
        return raise_fault(r, FaultKind::DispatchCap);
      }
      [[clang::musttail]] return kTailTable[mm.buffer[after]](mm, mem, b1, b2, cur, after);
    }
  }
  [[clang::musttail]] return tail_op_full<op_mark>(mm, mem, mm.table[kStepEntries], mm.table[2],
                                                   cur, ip);
}

// X k: the path without a fault on the registers, with no call and so no
// register saves; wherever op_copy_symbol would raise a fault or extend the
// free list, the whole handler runs instead.
template <>
Status tail_op<op_copy_symbol>(TAIL_PARAMS) {
  uint32_t k = mm.buffer[ip + 1];
  if (k >= uint32_t(mm.table_top)) [[unlikely]]
    [[clang::musttail]] return tail_op_full<op_copy_symbol>(mm, mem, b1, b2, cur, ip);
  Ref q = mm.table[k];
  // Null or a saved position (no_element), in a test of the sign that needs
  // no register for the constant.
  if (int32_t(q) < 0 || !is_symbol(mem[q])) [[unlikely]]
    [[clang::musttail]] return tail_op_full<op_copy_symbol>(mm, mem, b1, b2, cur, ip);
  // The element it takes last, so that the cursor stays in its register
  // over the tests before.
  Ref n = mem[cur].next;
  if (n == FREE_LIST) [[unlikely]]
    [[clang::musttail]] return tail_op_full<op_copy_symbol>(mm, mem, b1, b2, cur, ip);
  mem[n].tag = mem[q].tag;
  mem[n].info = mem[q].info;
  Regs r(mm, mem, b1, b2, n, ip + 2);
  TAIL_DISPATCH(r);
}

// The instruction after a close activation: the same handlers, but a close
// activation there knows that the step has closed one already.
extern const std::array<TailHandler, 256> kAfterCloseTable;

// R: the path without a fault on the registers, as for X above. kAfter: it
// follows another (the last closed K sign is not null).
template <bool kAfter>
[[gnu::always_inline]] static inline Status close_activation(TAIL_PARAMS) {
  Ref d = mem[cur].next, k = mm.open_signs;
  if (d == FREE_LIST || k == NIL) [[unlikely]]
    [[clang::musttail]] return tail_op_full<op_close_activation>(mm, mem, b1, b2, cur, ip);
  Ref older = mem[k].info;
  // Null or an element, in two compares that need no register.
  if (older >= mm.mem_top && older != NIL) [[unlikely]]
    [[clang::musttail]] return tail_op_full<op_close_activation>(mm, mem, b1, b2, cur, ip);
  mm.open_signs = older;
  Ref last = mm.last_closed;
  // Null or a K sign: null found by its sign, in a test that needs no
  // register for the constant.
  if (kAfter || int32_t(last) >= 0)
    mem[last].info = d;
  else
    mm.successor = d;
  mem[k].info = mm.next_activation;
  mem[d].info = k;
  mem[d].tag = TAG_DOT;
  mm.last_closed = k;
  int32_t next = ip + 1;
  TAIL_DISPATCH_THROUGH(kAfterCloseTable, b1, d, next);
}
template <>
Status tail_op<op_close_activation>(TAIL_PARAMS) {
  [[clang::musttail]] return close_activation<false>(mm, mem, b1, b2, cur, ip);
}
static Status tail_close_after_close(TAIL_PARAMS) {
  [[clang::musttail]] return close_activation<true>(mm, mem, b1, b2, cur, ip);
}

// Call built-in: the in-place arithmetic ends the step at once; every other
// call runs in a handler of its own, so that the fast path makes no call
// and saves no registers.
[[gnu::noinline]] static Status tail_call_builtin_whole(TAIL_PARAMS) {
  [[clang::musttail]] return tail_op<call_builtin_whole>(mm, mem, b1, b2, cur, ip);
}
// The built-ins on two numbers have a handler of their own, so that those
// on one number (the common subtract one) need fewer registers.
[[gnu::noinline]] static Status tail_call_builtin2(TAIL_PARAMS) {
  Regs r(mm, mem, b1, b2, cur, ip);
  if (arith2_in_place(mem, r.buffer[ip + 1], b1, b2, left_neighbour(mm))) [[clang::musttail]]
    return tail_next_step(mm, mem, b1, b2, cur, ip);
  [[clang::musttail]] return tail_call_builtin_whole(mm, mem, b1, b2, cur, ip);
}
// Call built-in at a stub's head: the arithmetic on one number and on two
// in place, when the operands allow it; else the whole built-in.
[[gnu::always_inline]] static inline Status call_at_stub_head(TAIL_PARAMS) {
  uint8_t number = mm.buffer[ip + 1];
  if (uint8_t(number - 20) <= 2) {
    if (arith1_in_place(mem, number, b1, b2, left_neighbour(mm))) [[clang::musttail]]
      return tail_next_step(mm, mem, b1, b2, cur, ip);
  } else if (uint8_t(number - 30) <= 3) {
    [[clang::musttail]] return tail_call_builtin2(mm, mem, b1, b2, cur, ip);
  }
  [[clang::musttail]] return tail_call_builtin_whole(mm, mem, b1, b2, cur, ip);
}
template <>
Status tail_op<op_call_builtin>(TAIL_PARAMS) {
  Regs r(mm, mem, b1, b2, cur, ip);
  if (at_stub_head(r)) [[clang::musttail]]
    return call_at_stub_head(mm, mem, b1, b2, cur, ip);
  [[clang::musttail]] return tail_call_builtin_whole(mm, mem, b1, b2, cur, ip);
}

// The first instructions of a step set up by tail_next_step. Their
// registers are those of enter_activation: the borders are the label and
// the dot, the cursor is the free list head, the table holds the step's
// fixed entries alone, the backtrack stack the sentinel alone; and the step
// is untraced (the step bound stops the chain before a traced one).

// The instruction after a push alternative that is the first of such a
// step: the same handlers, but those that gain from it know that the table
// holds the step's fixed entries alone, and that the backtrack stack holds
// the sentinel and the entry just pushed, with the same borders.
extern const std::array<TailHandler, 256> kAfterEntryAlternativeTable;

// L n: the push needs no check for room.
static_assert(kBacktrackEntries >= 2, "a step can push at least one alternative");
static Status tail_entry_alternative(TAIL_PARAMS) {
  uint32_t n = mm.buffer[ip + 1];
  if (n == 0) [[unlikely]]
    [[clang::musttail]] return tail_op<op_alternative>(mm, mem, b1, b2, cur, ip);
  mm.stack[1] = {b1, b2, kStepEntries, ip + int32_t(n), kNotOpen};
  mm.depth = 2;
  int32_t next = ip + 2;
  TAIL_DISPATCH_THROUGH(kAfterEntryAlternativeTable, b1, cur, next);
}

// The instruction after one of the two below that has recorded its symbol:
// the same handlers, but those that gain from it know that the table holds
// the step's fixed entries and that one entry alone.
extern const std::array<TailHandler, 256> kAfterFirstEntryTable;

// The instruction after one of those in the tables above that has built
// nothing: the same handlers, but those that gain from it know that the
// cursor is the free list head, and that the table top is kTop.
template <int32_t kTop>
struct BeforeBuild {
  static const std::array<TailHandler, 256> table;
};

// The instruction after the first activation label built there: the same
// handlers, but a mark there knows that the table top is kTop.
template <int32_t kTop>
struct AfterFirstLabel {
  static const std::array<TailHandler, 256> table;
};

// The instruction that such a failure resumes: the same handlers, but those
// that gain from it know that the table holds the step's fixed entries
// alone (the backtrack stack holds the sentinel alone).
extern const std::array<TailHandler, 256> kResumeAfterEntryTable;

// The failure of the instruction after the entry alternative: the pop of
// that entry, whose borders are those the instruction got and whose
// position lies after the push, so never at code offset 0; the whole pop
// where it resumes past the code limit. The fuzzer's cap as in tail_pop.
[[gnu::always_inline]] static inline Status fail_to_entry_alternative(TAIL_PARAMS) {
  (void)ip;
  int32_t at = mm.stack[1].ip;
  // This pop comes once a step at most (the entry alternative is pushed by
  // the step's first instruction alone), so it need not look for a stop:
  // the pops that can repeat in a step (tail_pop) and its end do.
  if (at > mm.code_limit) [[unlikely]]
    [[clang::musttail]] return tail_pop(mm, mem, cur, cur, cur, 0);
  if (dispatch_cap_reached(mm)) [[unlikely]] {
    Regs r(mm, mem, cur, cur, cur, 0);
    if (!pop_backtrack(r)) return Fail;
    return raise_fault(r, FaultKind::DispatchCap);
  }
  mm.depth = 1;
  [[clang::musttail]] return kResumeAfterEntryTable[mm.buffer[at]](mm, mem, b1, b2, cur, at);
}

// The first symbol on the left of such a step, once found (b1), recorded in
// the one entry above the fixed ones with no check for room in the table;
// ip is the position of the next instruction.
[[gnu::always_inline]] static inline Status fresh_left_found(TAIL_PARAMS) {
  mm.table[kStepEntries] = b1;
  mm.table_top = kStepEntries + 1;
  TAIL_DISPATCH_THROUGH(kAfterFirstEntryTable, b1, cur, ip);
}

// Its failure after the entry alternative (kPushed), or after the pop that
// resumed it.
template <bool kPushed>
[[gnu::always_inline]] static inline Status fresh_left_failed(TAIL_PARAMS) {
  if constexpr (kPushed) [[clang::musttail]]
    return fail_to_entry_alternative(mm, mem, b1, b2, cur, ip);
  else [[clang::musttail]]
    return tail_pop(mm, mem, cur, cur, cur, 0);
}

// A tag value after the entry alternative (kPushed) or resumed by its pop.
template <bool kPushed>
static Status tail_fresh_symbol_left(TAIL_PARAMS) {
  Ref e = mem[b1].next;
  if (e != b2 && mem[e].tag == mm.buffer[ip + 1]) {
    Regs r(mm, mem, b1, b2, cur, ip);
    if (int32_t(mem[e].info) == operand_i16(r, 2)) [[clang::musttail]]
      return fresh_left_found(mm, mem, e, b2, cur, ip + 4);
  }
  [[clang::musttail]] return fresh_left_failed<kPushed>(mm, mem, b1, b2, cur, ip);
}

// E there: the same.
template <bool kPushed>
static Status tail_fresh_any_left(TAIL_PARAMS) {
  Ref e = mem[b1].next;
  if (e != b2 && is_symbol(mem[e])) [[clang::musttail]]
    return fresh_left_found(mm, mem, e, b2, cur, ip + 1);
  [[clang::musttail]] return fresh_left_failed<kPushed>(mm, mem, b1, b2, cur, ip);
}

// Call built-in at the head of a stub: nothing to test for it. (The cursor
// is passed on as the constant it is, so that its register is free here.)
static Status tail_entry_call_builtin(TAIL_PARAMS) {
  (void)cur;
  // Subtract one on its own, so that the number it adds is a constant; and
  // whether the step goes on is known first (nothing is open at a step's
  // start, and the arithmetic opens nothing), so that the borders are free
  // after the arithmetic.
  if (mm.buffer[ip + 1] == 20 && step_goes_on(mm)) [[likely]] {
    if (arith1_in_place(mem, 20, b1, b2, left_neighbour(mm))) [[clang::musttail]]
      return tail_next_step<true>(mm, mem, FREE_LIST, FREE_LIST, FREE_LIST, ip);
    [[clang::musttail]] return tail_call_builtin_whole(mm, mem, b1, b2, FREE_LIST, ip);
  }
  [[clang::musttail]] return call_at_stub_head(mm, mem, b1, b2, FREE_LIST, ip);
}

// G with the table top known (one entry above the fixed ones): no check for
// room.
static Status tail_second_rest(TAIL_PARAMS) {
  constexpr int32_t t = kStepEntries + 1;
  Ref first = mem[b1].next;
  if (first == b2) {
    mm.table[t] = NIL;
    mm.table[t + 1] = b1;
  } else {
    mm.table[t] = first;
    mm.table[t + 1] = mem[b2].prev;
  }
  mm.table_top = t + 2;
  int32_t next = ip + 1;
  TAIL_DISPATCH_THROUGH(BeforeBuild<t + 2>::table, b1, cur, next);
}

// B there: the same handler, on to the table before anything is built.
static Status tail_second_empty(TAIL_PARAMS) {
  if (mem[b1].next != b2) [[clang::musttail]]
    return tail_pop(mm, mem, cur, cur, cur, 0);
  int32_t next = ip + 1;
  TAIL_DISPATCH_THROUGH(BeforeBuild<kStepEntries + 1>::table, b1, cur, next);
}

// s offset with nothing built yet: the two elements it takes follow the
// free list head. (The cursor is passed on as the constant it is.)
template <int32_t kTop>
static Status tail_first_activation_label(TAIL_PARAMS) {
  Ref k = mem[FREE_LIST].next;
  if (k == FREE_LIST) [[unlikely]]
    [[clang::musttail]] return tail_op_full<op_activation_label>(mm, mem, b1, b2, FREE_LIST, ip);
  Ref l = mem[k].next;
  if (l == FREE_LIST) [[unlikely]]
    [[clang::musttail]] return tail_op_full<op_activation_label>(mm, mem, b1, b2, FREE_LIST, ip);
  mem[k].tag = TAG_K;
  mem[k].info = mm.open_signs;
  mm.open_signs = k;
  Regs r(mm, mem, b1, b2, l, ip);
  mem[l].tag = TAG_LABEL;
  mem[l].info = uint32_t(operand_i16(r, 1));
  cur = l;
  int32_t next = ip + 3;
  TAIL_DISPATCH_THROUGH(AfterFirstLabel<kTop>::table, b1, cur, next);
}

static Status tail_none(TAIL_PARAMS) {
  Regs r(mm, mem, b1, b2, cur, ip);
  return raise_fault(r, FaultKind::NoInstruction, r.buffer[ip]);
}

static constexpr std::array<TailHandler, 256> build_tail_table() {
  std::array<TailHandler, 256> table{};
  for (auto& e : table) e = tail_none;
#define OP(handler, byte, letter, mnemonic, operands, name) table[byte] = tail_op<handler>;
#include "isa/ops.def"
#undef OP
  // The end of the code is the end of the step, with nothing to do first.
  table[kOps[OPI_op_end_step].byte] = tail_next_step<>;
  return table;
}
const std::array<TailHandler, 256> kTailTable = build_tail_table();

// Lengthen open expression reached by a pop.
static Status tail_lengthen_resumed(TAIL_PARAMS) {
  mm.resumed = true;
  [[clang::musttail]] return tail_op<op_lengthen>(mm, mem, b1, b2, cur, ip);
}

// A copy of `table` in which the listed instructions have other handlers.
struct OtherHandler {
  int op;  // the instruction's row in kOps
  TailHandler handler;
};
static constexpr std::array<TailHandler, 256> with_handlers(
    std::array<TailHandler, 256> table, std::initializer_list<OtherHandler> others) {
  for (const OtherHandler& o : others) table[kOps[o.op].byte] = o.handler;
  return table;
}

static constexpr std::array<TailHandler, 256> build_resume_table() {
  return with_handlers(build_tail_table(), {{OPI_op_lengthen, tail_lengthen_resumed}});
}
const std::array<TailHandler, 256> kResumeTable = build_resume_table();

const std::array<TailHandler, 256> kEntryTable = with_handlers(
    build_tail_table(),
    {{OPI_op_alternative, tail_entry_alternative}, {OPI_op_call_builtin, tail_entry_call_builtin}});
const std::array<TailHandler, 256> kAfterEntryAlternativeTable =
    with_handlers(build_tail_table(), {{OPI_op_symbol_left, tail_fresh_symbol_left<true>},
                                       {OPI_op_any_left, tail_fresh_any_left<true>}});
const std::array<TailHandler, 256> kResumeAfterEntryTable =
    with_handlers(build_resume_table(), {{OPI_op_symbol_left, tail_fresh_symbol_left<false>},
                                         {OPI_op_any_left, tail_fresh_any_left<false>}});
const std::array<TailHandler, 256> kAfterCloseTable =
    with_handlers(build_tail_table(), {{OPI_op_close_activation, tail_close_after_close}});
const std::array<TailHandler, 256> kAfterFirstEntryTable = with_handlers(
    build_tail_table(), {{OPI_op_rest, tail_second_rest}, {OPI_op_empty, tail_second_empty}});
template <int32_t kTop>
const std::array<TailHandler, 256> BeforeBuild<kTop>::table = with_handlers(
    build_tail_table(), {{OPI_op_activation_label, tail_first_activation_label<kTop>}});
template <int32_t kTop>
const std::array<TailHandler, 256> AfterFirstLabel<kTop>::table =
    with_handlers(build_tail_table(), {{OPI_op_mark, tail_mark_at<kTop>}});

// Executes the function's code from pc until the step is complete (Done),
// the sentinel entry is popped (Fail), or the run must end (Exhausted, Fault).
static Status execute(Machine& machine) {
  Regs r(machine);
  if (dispatch_cap_reached(machine)) return raise_fault(r, FaultKind::DispatchCap);
  int32_t ip = r.ip;
  uint8_t op = r.buffer[ip];
  if (fetch_outside(machine, ip, op)) [[unlikely]]
    return bad_position(r, ip, op);
  return kTailTable[op](machine, r.mem, r.B1, r.B2, r.cursor, ip);
}

#undef TAIL_OP_BODY
#undef TAIL_DISPATCH_THROUGH
#undef TAIL_DISPATCH
#undef TAIL_PARAMS

}  // namespace rf2
