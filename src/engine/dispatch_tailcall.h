// Tail-call dispatch: every handler is its own small function that receives
// the hot registers as arguments and ends by calling the next instruction's
// handler as a tail call, so the registers never leave machine registers.
// Part of dispatch.h, and included from there alone.
#pragma once
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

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

// Continues with the instruction at r.ip, through `table`.
#define TAIL_DISPATCH_TO(table, r)                                                                \
  do {                                                                                            \
    if (dispatch_cap_reached(r.machine)) return raise_fault(r, FaultKind::DispatchCap);           \
    int32_t ip_ = r.ip;                                                                           \
    if (ip_ > r.machine.code_limit) [[unlikely]]                                                  \
      [[clang::musttail]] return tail_fetch_checked(r.machine, r.mem, r.B1, r.B2, r.cursor, ip_); \
    [[clang::musttail]] return table[r.buffer[ip_]](r.machine, r.mem, r.B1, r.B2, r.cursor, ip_); \
  } while (0)
#define TAIL_DISPATCH(r) TAIL_DISPATCH_TO(kTailTable, r)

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

// ---- The states the dispatch tables know --------------------------------
//
// Beside the plain table, whose handlers know nothing (kNothingKnown), the
// tail-call form keeps a table for each state below, reached from the
// instructions that set it up (after). In its table, each instruction whose
// handler gains from what the state knows (variant_rows) runs a variant of
// that handler's own body, compiled for the state (handler_for); every other
// instruction runs its plain handler.

// After a pop: lengthen open expression runs as resumed (the only way it may
// run).
inline constexpr Known kResumed{.resumed = true};
// The first instruction of a step that the end of the step before has set
// up (tail_next_step): the registers of enter_activation (the borders are
// the label and the dot, the cursor is the free list head, the table holds
// the step's fixed entries alone, the backtrack stack the sentinel alone),
// and the step is untraced (the step bound stops the chain before a traced
// one).
inline constexpr Known kEntry{.top = kStepEntries, .fresh = true, .depth = 1, .entry = true};
// After a push alternative that is the first instruction of such a step:
// the backtrack stack holds the sentinel and the entry just pushed, with the
// same borders.
inline constexpr Known kAfterEntryAlternative{.top = kStepEntries, .fresh = true, .depth = 2};
// The instruction that a failure there resumes.
inline constexpr Known kResumeAfterEntry{
    .top = kStepEntries, .fresh = true, .depth = 1, .resumed = true};
// Nothing built yet after the step's first entries, the first of them
// recorded by the instruction that moved the left border onto it (the
// borders are entry kStepEntries and the dot). The table top is that of
// the one entry, or of a rest after it.
constexpr Known before_build(int32_t top) {
  return {.top = top, .fresh = true, .borders_in_table = true};
}
// After the first activation label built there.
constexpr Known after_first_label(int32_t top) { return {.top = top, .borders_in_table = true}; }
// After a close activation: the last closed K sign is not null.
inline constexpr Known kAfterClose{.after_close = true};

// The instructions that run a variant of their own in the table of state k
// (at most three; -1 pads).
constexpr std::array<int, 3> variant_rows(Known k) {
  constexpr int none = -1;
  if (k == kResumed) return {OPI_op_lengthen, none, none};
  if (k == kEntry) return {OPI_op_alternative, OPI_op_call_builtin, none};
  if (k == kAfterEntryAlternative) return {OPI_op_symbol_left, OPI_op_any_left, none};
  if (k == kResumeAfterEntry) return {OPI_op_symbol_left, OPI_op_any_left, OPI_op_lengthen};
  if (k == before_build(kStepEntries + 1))
    return {OPI_op_rest, OPI_op_empty, OPI_op_activation_label};
  if (k == before_build(kStepEntries + 3)) return {OPI_op_activation_label, none, none};
  if (k == after_first_label(kStepEntries + 1) || k == after_first_label(kStepEntries + 3))
    return {OPI_op_mark, none, none};
  if (k == kAfterClose) return {OPI_op_close_activation, none, none};
  return {none, none, none};
}

// The state after instruction `row` has gone on from state k, as far as the
// tables know it.
constexpr Known after(Known k, int row) {
  if (row == OPI_op_close_activation) return kAfterClose;
  if (k == kEntry && row == OPI_op_alternative) return kAfterEntryAlternative;
  if ((k == kAfterEntryAlternative || k == kResumeAfterEntry) &&
      (row == OPI_op_symbol_left || row == OPI_op_any_left))
    return before_build(kStepEntries + 1);
  if (k == before_build(kStepEntries + 1) && row == OPI_op_rest)
    return before_build(kStepEntries + 3);
  if (k == before_build(kStepEntries + 1) && row == OPI_op_empty) return k;
  if (k.fresh && k.borders_in_table && row == OPI_op_activation_label)
    return after_first_label(k.top);
  return kNothingKnown;
}

// The handler that instruction `row` runs in state k: the handlers whose
// bodies read what is known are compiled for k; the rest are as they are
// (they gain from the constant registers of the state, or are the common
// part of a path written below for the state).
template <int kRow, Known K>
constexpr auto handler_for() {
  if constexpr (kRow == OPI_op_symbol_left)
    return op_symbol_left<K>;
  else if constexpr (kRow == OPI_op_any_left)
    return op_any_left<K>;
  else if constexpr (kRow == OPI_op_rest)
    return op_rest<K>;
  else if constexpr (kRow == OPI_op_alternative)
    return op_alternative<K>;
  else if constexpr (kRow == OPI_op_lengthen)
    return op_lengthen<K>;
  else if constexpr (kRow == OPI_op_empty)
    return op_empty;
  else if constexpr (kRow == OPI_op_activation_label)
    return op_activation_label;
  else if constexpr (kRow == OPI_op_mark)
    return op_mark;
  else if constexpr (kRow == OPI_op_close_activation)
    return op_close_activation;
  else {
    static_assert(kRow == OPI_op_call_builtin,
                  "an instruction with a variant has its handler here");
    return op_call_builtin;
  }
}

// The table of each state other than kNothingKnown (kTailTable).
template <Known K>
struct TableOf {
  static const std::array<TailHandler, 256> table;
};
template <Known K>
[[gnu::always_inline]] constexpr const std::array<TailHandler, 256>& table_of() {
  if constexpr (K == kNothingKnown)
    return kTailTable;
  else if constexpr (K == kResumed)
    return kResumeTable;
  else if constexpr (K == kEntry)
    return kEntryTable;
  else
    return TableOf<K>::table;
}

// The sanitizer and fuzzing builds check, at the start of every variant,
// that the state its table promises holds; a variant reached in another
// state is a fault of this dispatch, and ends the run at once.
#if defined(RF2_FUZZING) || __has_feature(address_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define RF2_CHECK_KNOWN 1
[[gnu::cold, gnu::noinline, noreturn]] static void known_broken(const char* what, int32_t ip) {
  std::fprintf(stderr,
               "rf2: internal error: the dispatch state does not hold (%s) at position %d\n", what,
               int(ip));
  std::abort();
}
#endif
template <Known K>
[[gnu::always_inline]] static inline void check_known([[maybe_unused]] const Machine& mm,
                                                      [[maybe_unused]] Ref b1,
                                                      [[maybe_unused]] Ref b2,
                                                      [[maybe_unused]] Ref cur,
                                                      [[maybe_unused]] int32_t ip) {
#ifdef RF2_CHECK_KNOWN
  if (K.top >= 0 && mm.table_top != K.top) known_broken("table top", ip);
  if (K.fresh && cur != FREE_LIST) known_broken("nothing built", ip);
  if (K.depth > 0 && mm.depth != K.depth) known_broken("backtrack depth", ip);
  if (K.depth == 2 &&
      (mm.stack[1].b1 != b1 || mm.stack[1].b2 != b2 || mm.stack[1].top != mm.table_top))
    known_broken("the entry alternative's borders", ip);
  if (K.entry && (b1 != mm.mem[mm.table[1]].next || b2 != mm.table[2] || mm.trace_flag == 1))
    known_broken("the registers of a chained step", ip);
  if (K.after_close && mm.last_closed == NIL) known_broken("a closed activation", ip);
  // A pop that knows sets no flag for lengthen, and a pop that sets it
  // dispatches through the plain table, whose lengthen clears it.
  if (K.resumed && mm.resumed) known_broken("no resumed flag", ip);
  if (K.borders_in_table && (b1 != mm.table[kStepEntries] || b2 != mm.table[2]))
    known_broken("the borders in the table", ip);
#endif
}

// ---- The handlers --------------------------------------------------------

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

// The failure of an instruction in state K.
template <Known K>
[[gnu::always_inline]] static inline Status fail_in(TAIL_PARAMS);

// Runs handler H, the handler of instruction kRow (-1: not known) in state
// K, and goes on by its status: to the table of the state after it.
#define TAIL_RUN_BODY(H, K, kRow)                                 \
  Regs r(mm, mem, b1, b2, cur, ip);                               \
  Status st = call_handler<H>(r);                                 \
  if (st == Go) [[likely]] {                                      \
    ++r.ip;                                                       \
    TAIL_DISPATCH_TO(table_of<after(K, kRow)>(), r);              \
  }                                                               \
  /* A fault has stored the registers already. */                 \
  if (st == Fault) return st;                                     \
  if (st == Done) [[clang::musttail]]                             \
    return tail_next_step(mm, r.mem, r.B1, r.B2, r.cursor, r.ip); \
  if (st == Exhausted) {                                          \
    r.store();                                                    \
    return st;                                                    \
  }                                                               \
  [[clang::musttail]] return fail_in<K>(mm, r.mem, b1, b2, r.cursor, ip)

// Handler H as it is, taking an element the slow way (extending the free
// list) wherever it must.
template <auto H>
[[gnu::noinline]] static Status tail_op_full(TAIL_PARAMS) {
  TAIL_RUN_BODY(H, kNothingKnown, -1);
}

// Handler H in state K. One that takes a fixed number of elements runs,
// when they are there after the cursor, with every take on the fast path,
// so that it neither calls the extension of the free list nor saves
// registers for that call; otherwise the whole handler runs, extension and
// all.
template <auto H, Known K = kNothingKnown, int kRow = -1>
static Status tail_op(TAIL_PARAMS) {
  check_known<K>(mm, b1, b2, cur, ip);
  // Where nothing is built yet, a handler that builds takes its elements
  // after the free list head, a constant; any other passes the cursor on in
  // its register.
  if constexpr (K.fresh && kTakes<H> != 0) cur = FREE_LIST;
  if constexpr (kTakes<H> != 0) {
    if (!free_after<kTakes<H>>(mem, cur)) [[unlikely]]
      [[clang::musttail]] return tail_op_full<H>(mm, mem, b1, b2, cur, ip);
  }
  TAIL_RUN_BODY(H, K, kRow);
}

// Backtracking from state K: a failure after the entry alternative pops
// that entry, whose borders are those the instruction got and whose
// position lies after the push, so never at code offset 0; the whole pop
// where it resumes past the code limit. The fuzzer's cap as in tail_pop.
// Elsewhere the pop of tail_pop.
template <Known K>
[[gnu::always_inline]] static inline Status fail_in(TAIL_PARAMS) {
  if constexpr (K.depth == 2) {
    (void)ip;
    int32_t at = mm.stack[1].ip;
    // This pop comes once a step at most (the entry alternative is pushed
    // by the step's first instruction alone), so it need not look for a
    // stop: the pops that can repeat in a step (tail_pop) and its end do.
    if (at > mm.code_limit) [[unlikely]]
      [[clang::musttail]] return tail_pop(mm, mem, cur, cur, cur, 0);
    if (dispatch_cap_reached(mm)) [[unlikely]] {
      Regs r(mm, mem, cur, cur, cur, 0);
      if (!pop_backtrack(r)) return Fail;
      return raise_fault(r, FaultKind::DispatchCap);
    }
    mm.depth = 1;
    [[clang::musttail]] return table_of<kResumeAfterEntry>()[mm.buffer[at]](mm, mem, b1, b2, cur,
                                                                            at);
  } else {
    [[clang::musttail]] return tail_pop(mm, mem, cur, cur, cur, 0);
  }
}

// ---- Paths written for one instruction ----------------------------------
//
// What the handlers' bodies cannot give: instructions run two at once, and
// fast paths on the handlers' registers that leave every fault to the
// whole handler.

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
    return f == NIL;                  // empty: nothing moves
  if (mem[f].prev == e) return true;  // empty too
  if (int32_t(e) < 0 || f == mm.table[1] || f == mm.table[2] || e == mm.table[1] ||
      e == mm.table[2] || p == f || p == e || mem[f].head || mem[e].head)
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
static Status tail_transplant(TAIL_PARAMS) {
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
// instruction, the mark alone. In a state that knows the table top and the
// borders to be in the table (after the first activation label of a
// chained step), the borders are read back from the table at the end
// instead of holding two registers over the transplant, and the
// instruction after the pair must start at or before the code limit, so
// that its dispatch needs no check of its own.
template <Known K>
static Status tail_mark(TAIL_PARAMS) {
  constexpr uint8_t kTransplant = kOps[OPI_op_transplant].byte;
  constexpr bool kInTable = K.borders_in_table;
  static_assert(!kInTable || (K.top >= kStepEntries + 1 && K.top <= kTableEntries - 1));
  check_known<K>(mm, b1, b2, cur, ip);
  int32_t top = table_top_of<K>(mm);
  int32_t next = ip + 1;
  // An instruction that starts at or before the code limit fits in the image.
  bool fits = kInTable ? ip + 3 <= mm.code_limit : next <= mm.code_limit;
  if (mm.buffer[next] == kTransplant && fits &&
      (K.top >= 0 || uint32_t(top) <= uint32_t(kTableEntries - 1)) && dispatch_cap_spare(mm)) {
    // The mark, then the transplant of the position it saved (the table
    // top is then as before).
    int k = mm.buffer[next + 1];
    mm.table[top] = cur | kSavedPosition;
    if (uint32_t(k - 1) < uint32_t(top) && (K.top >= 0 || top >= kStepEntries) &&
        transplant_to_cursor(mm, mem, k, cur)) [[likely]] {
      dispatch_cap_take(mm);
      int32_t after = ip + 3;
      if constexpr (kInTable) {
        Ref left = mm.table[kStepEntries], right = mm.table[2];
        if (dispatch_cap_reached(mm)) {
          Regs r(mm, mem, left, right, cur, after);
          return raise_fault(r, FaultKind::DispatchCap);
        }
        [[clang::musttail]] return kTailTable[mm.buffer[after]](mm, mem, left, right, cur, after);
      } else {
        Regs r(mm, mem, b1, b2, cur, after);
        TAIL_DISPATCH(r);
      }
    }
  }
  if constexpr (kInTable) [[clang::musttail]]
    return tail_op_full<op_mark>(mm, mem, mm.table[kStepEntries], mm.table[2], cur, ip);
  else [[clang::musttail]]
    return tail_op_full<op_mark>(mm, mem, b1, b2, cur, ip);
}

// X k: the path without a fault on the registers, with no call and so no
// register saves; wherever op_copy_symbol would raise a fault or extend the
// free list, the whole handler runs instead.
static Status tail_copy_symbol(TAIL_PARAMS) {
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

// R: the path without a fault on the registers, as for X above; on to the
// table of kAfterClose. In that state, the last closed K sign is known not
// to be null.
template <Known K>
static Status tail_close(TAIL_PARAMS) {
  check_known<K>(mm, b1, b2, cur, ip);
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
  if (K.after_close || int32_t(last) >= 0)
    mem[last].info = d;
  else
    mm.successor = d;
  mem[k].info = mm.next_activation;
  mem[d].info = k;
  mem[d].tag = TAG_DOT;
  mm.last_closed = k;
  int32_t next = ip + 1;
  TAIL_DISPATCH_THROUGH(table_of<kAfterClose>(), b1, d, next);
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
// The call: at the first instruction of a chained step (kEntry), at a
// stub's head with nothing to test for it (and the cursor passed on as the
// constant it is, so that its register is free); elsewhere, after the test.
template <Known K>
static Status tail_call_builtin(TAIL_PARAMS) {
  check_known<K>(mm, b1, b2, cur, ip);
  if constexpr (K.entry) {
    // Subtract one on its own, so that the number it adds is a constant;
    // and whether the step goes on is known first (nothing is open at a
    // step's start, and the arithmetic opens nothing), so that the borders
    // are free after the arithmetic.
    if (mm.buffer[ip + 1] == 20 && step_goes_on(mm)) [[likely]] {
      if (arith1_in_place(mem, 20, b1, b2, left_neighbour(mm))) [[clang::musttail]]
        return tail_next_step<true>(mm, mem, FREE_LIST, FREE_LIST, FREE_LIST, ip);
      [[clang::musttail]] return tail_call_builtin_whole(mm, mem, b1, b2, FREE_LIST, ip);
    }
    [[clang::musttail]] return call_at_stub_head(mm, mem, b1, b2, FREE_LIST, ip);
  } else {
    Regs r(mm, mem, b1, b2, cur, ip);
    if (at_stub_head(r)) [[clang::musttail]]
      return call_at_stub_head(mm, mem, b1, b2, cur, ip);
    [[clang::musttail]] return tail_call_builtin_whole(mm, mem, b1, b2, cur, ip);
  }
}

static Status tail_none(TAIL_PARAMS) {
  Regs r(mm, mem, b1, b2, cur, ip);
  return raise_fault(r, FaultKind::NoInstruction, r.buffer[ip]);
}

// ---- The tables ----------------------------------------------------------

// Whether handlers a and b are the same (they may be of different types).
template <auto A, auto B>
constexpr bool same_handler() {
  if constexpr (std::is_same_v<decltype(A), decltype(B)>)
    return A == B;
  else
    return false;
}

// What instruction kRow (-1: any) runs in state K with handler H: the path
// written for it, or H's body.
template <auto H, Known K, int kRow>
constexpr TailHandler tail_handler() {
  if constexpr (same_handler<H, op_transplant>())
    return tail_transplant;
  else if constexpr (same_handler<H, op_mark>())
    return tail_mark<K>;
  else if constexpr (same_handler<H, op_copy_symbol>())
    return tail_copy_symbol;
  else if constexpr (same_handler<H, op_close_activation>())
    return tail_close<K>;
  else if constexpr (same_handler<H, op_call_builtin>())
    return tail_call_builtin<K>;
  else
    return tail_op<H, K, kRow>;
}
// The plain handler of an instruction (the handlers take the registers or
// the machine).
template <Status (*H)(Regs&)>
constexpr TailHandler plain_handler() {
  return tail_handler<H, kNothingKnown, -1>();
}
template <Status (*H)(Machine&)>
constexpr TailHandler plain_handler() {
  return tail_handler<H, kNothingKnown, -1>();
}

static constexpr std::array<TailHandler, 256> build_tail_table() {
  std::array<TailHandler, 256> table{};
  for (auto& e : table) e = tail_none;
#define OP(handler, byte, letter, mnemonic, operands, name) table[byte] = plain_handler<handler>();
#include "isa/ops.def"
#undef OP
  // The end of the code is the end of the step, with nothing to do first.
  table[kOps[OPI_op_end_step].byte] = tail_next_step<>;
  return table;
}
const std::array<TailHandler, 256> kTailTable = build_tail_table();

// The table of state K: the plain one, with the variants of the state.
template <int kRow, Known K>
constexpr void set_variant(std::array<TailHandler, 256>& table) {
  if constexpr (kRow >= 0) table[kOps[kRow].byte] = tail_handler<handler_for<kRow, K>(), K, kRow>();
}
template <Known K>
constexpr std::array<TailHandler, 256> build_table() {
  static_assert(K != kNothingKnown);
  std::array<TailHandler, 256> table = build_tail_table();
  constexpr std::array<int, 3> rows = variant_rows(K);
  set_variant<rows[0], K>(table);
  set_variant<rows[1], K>(table);
  set_variant<rows[2], K>(table);
  return table;
}
template <Known K>
const std::array<TailHandler, 256> TableOf<K>::table = build_table<K>();
const std::array<TailHandler, 256> kResumeTable = build_table<kResumed>();
const std::array<TailHandler, 256> kEntryTable = build_table<kEntry>();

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

#undef TAIL_RUN_BODY
#undef TAIL_DISPATCH_THROUGH
#undef TAIL_DISPATCH
#undef TAIL_DISPATCH_TO
#undef TAIL_PARAMS

}  // namespace rf2
