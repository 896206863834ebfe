// Tail-call dispatch: every handler is its own small function that receives
// the hot registers as arguments and ends by calling the next instruction's
// handler as a tail call, so the registers never leave machine registers.
// Part of dispatch.h, and included from there alone.
#pragma once
#include <array>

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

// Continues with the instruction at r.ip.
#define TAIL_DISPATCH(r)                                                                     \
  do {                                                                                       \
    if (dispatch_cap_reached(r.machine)) return raise_fault(r, FaultKind::DispatchCap);      \
    int32_t ip_ = r.ip;                                                                      \
    uint8_t op_ = r.buffer[ip_];                                                             \
    if (fetch_outside(r.machine, ip_, op_)) [[unlikely]]                                     \
      return tail_bad_position(r.machine, r.mem, r.B1, r.B2, r.cursor, ip_);                 \
    [[clang::musttail]] return kTailTable[op_](r.machine, r.mem, r.B1, r.B2, r.cursor, ip_); \
  } while (0)

// Backtracking: pops the newest entry and resumes at its pc.
static Status tail_pop(TAIL_PARAMS) {
  Regs r(mm, mem, b1, b2, cur, ip);
  if (!pop_backtrack(r)) return Fail;
  TAIL_DISPATCH(r);
}

template <auto H>
static Status tail_op(TAIL_PARAMS) {
  Regs r(mm, mem, b1, b2, cur, ip);
  Status st = call_handler<H>(r);
  if (st == Go) [[likely]] {
    ++r.ip;
    TAIL_DISPATCH(r);
  }
  // A fault has stored the registers already.
  if (st == Fault) return st;
  if (st == Done || st == Exhausted) {
    r.store();
    return st;
  }
  [[clang::musttail]] return tail_pop(mm, r.mem, r.B1, r.B2, r.cursor, r.ip);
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
  return table;
}
const std::array<TailHandler, 256> kTailTable = build_tail_table();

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

#undef TAIL_DISPATCH
#undef TAIL_PARAMS

}  // namespace rf2
