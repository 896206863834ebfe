// Running the code of one step: fetch, dispatch through the opcode map, and
// backtracking. Three forms of dispatch run the same handlers, each in a file
// of its own; the build chooses one (the RF2_DISPATCH option of CMake):
// - tail calls (dispatch_tailcall.h), under clang: every handler is a small
//   function of its own that gets the hot registers as arguments and ends
//   with a guaranteed tail call of the next instruction's handler, so the
//   registers never leave machine registers (the fastest form; see
//   bench/RESULTS.md);
// - computed goto (dispatch_goto.h), under GCC: every handler ends with its
//   own copy of the fetch and jump, so that each copy's indirect jump
//   predicts the instruction that usually follows that one;
// - a plain switch (dispatch_switch.h), which any compiler builds.
// The last two share one loop (dispatch_loop.h). This header is included by
// the step loop alone: the chosen form defines execute() there.
#pragma once
#include "engine/handlers.h"
#include "engine/step.h"
#include "isa/opcodes.h"
#include "machine/regs.h"

#if !defined(RF2_DISPATCH_TAILCALL) && !defined(RF2_DISPATCH_GOTO) && !defined(RF2_DISPATCH_SWITCH)
#if defined(__clang__)
#define RF2_DISPATCH_TAILCALL 1
#elif defined(__GNUC__)
#define RF2_DISPATCH_GOTO 1
#else
#define RF2_DISPATCH_SWITCH 1
#endif
#endif

namespace rf2 {

// The look of every pop at the run: true when the step is to end here, at
// a stop request (a signal) or, with a step limit, at the end of a window
// of work begun in the same step (kStepWork); the pop then takes the
// sentinel entry, and the step loop sees why (run_steps). The common case
// is one count and two compares; the rest is pop_stops_here's.
[[gnu::cold]] bool pop_stops_here(Machine& m);
[[gnu::always_inline]] static inline bool pop_stops(Machine& m) {
  if (++m.work > m.work_stop || stop_requested(m)) [[unlikely]]
    return pop_stops_here(m);
  return false;
}

// Backtracking: pops the newest entry, to resume at its position without
// the +1. False when that entry is the sentinel, or another that resumes at
// code offset 0: no sentence applies; the registers are stored then.
[[gnu::always_inline]] static inline bool pop_backtrack(Regs& r) {
  Machine& m = r.machine;
  if (pop_stops(m)) [[unlikely]]
    m.depth = 1;
  if (m.depth <= 0) m.depth = 1;  // the sentinel entry is still in memory
  int32_t d = --m.depth;
  const BacktrackEntry& e = m.stack[d];
  r.B1 = e.b1;
  r.B2 = e.b2;
  m.table_top = e.top;
  r.ip = e.ip;
  if (d == 0 || e.ip == m.code_base) {
    // The sentinel's borders are the activation's K sign and dot, which the
    // step keeps in element table entries 1 and 2.
    if (d == 0) {
      r.B1 = r.table[1];
      r.B2 = r.table[2];
      r.ip = m.code_base;
    }
    r.store();
    return false;
  }
  // Only a resumed entry may run lengthen open expression.
  m.resumed = r.buffer[r.ip] == kLengthenByte;
  return true;
}

// The bound check of every fetch: the instruction at ip, whose opcode is op,
// does not fit in the image (ip lies outside it, or the instruction is cut
// off by its end; a byte without an instruction counts as length 1).
// Instructions that start at or before the code limit always fit.
[[gnu::always_inline]] static inline bool fetch_outside(const Machine& m, int32_t ip, uint8_t op) {
  return ip > m.code_limit && ip + kMinLength[op] > m.image_length;
}

// Reports a dispatch that the bound check stopped: pc outside the image, an
// instruction cut off by the image end, or a byte without an instruction.
static Status bad_position(Regs& m, int32_t ip, uint8_t op) {
  if (ip >= image_length_of(m)) return raise_fault(m, FaultKind::PcPastEnd);
  return raise_fault(m, FaultKind::Truncated, op);
}

// A crafted image can make one step search exponentially many paths; the
// fuzzer caps the instructions of a run so that every input finishes. True
// when the cap is reached; never in other builds.
[[gnu::always_inline]] static inline bool dispatch_cap_reached([[maybe_unused]] Machine& m) {
#ifdef RF2_FUZZING
  return m.dispatch_cap && --m.dispatch_cap == 0;
#else
  return false;
#endif
}

// A handler that runs two instructions at once counts the second against
// the cap: it does so only when the cap leaves room for it (spare), and
// then takes it.
[[gnu::always_inline]] static inline bool dispatch_cap_spare([[maybe_unused]] Machine& m) {
#ifdef RF2_FUZZING
  return m.dispatch_cap != 1;
#else
  return true;
#endif
}
[[gnu::always_inline]] static inline void dispatch_cap_take([[maybe_unused]] Machine& m) {
#ifdef RF2_FUZZING
  if (m.dispatch_cap) --m.dispatch_cap;
#endif
}

}  // namespace rf2

#if defined(RF2_DISPATCH_TAILCALL)
#include "engine/dispatch_tailcall.h"
#elif defined(RF2_DISPATCH_GOTO)
#include "engine/dispatch_goto.h"
#else
#include "engine/dispatch_switch.h"
#endif
