// The dispatch loop, written once behind three macros that dispatch_goto.h
// and dispatch_switch.h define: vmdispatch(op) starts the dispatch of an
// opcode, vmcase(handler) and vmdefault label its cases, and vmbreak ends a
// case with the handler's status in st. Part of dispatch.h.
#pragma once

namespace rf2 {

// Hooks of the counting loop that the profile compiles (profile.cpp); in the
// other builds of the loop they are no code at all.
#ifndef RF2_COUNT_INSTRUCTION
#define RF2_COUNT_INSTRUCTION(op) (void)0
#endif
#ifndef RF2_COUNT_RESUME
#define RF2_COUNT_RESUME() (void)0
#endif

// Reads the opcode at ip; the bound check sends an ip outside the image, an
// instruction cut off by the image end, and bytes without an instruction
// (length 1, handled below) to their faults.
#define FETCH                                                                       \
  if (dispatch_cap_reached(machine)) return raise_fault(m, FaultKind::DispatchCap); \
  ip = m.ip;                                                                        \
  op = code[ip];                                                                    \
  RF2_COUNT_INSTRUCTION(op);                                                        \
  if (fetch_outside(machine, ip, op)) [[unlikely]]                                  \
  return bad_position(m, ip, op)

// Executes the function's code from pc until the step is complete (Done),
// the sentinel entry is popped (Fail), or the run must end (Exhausted, Fault).
static Status execute(Machine& machine) {
  Regs m(machine);
  const uint8_t* code = m.buffer;
  int32_t ip;
  uint8_t op;
  Status st;
#if defined(RF2_DISPATCH_GOTO)
  // The handler labels in handler-number order; the bytes without an
  // instruction lead to the last one.
  static void* const targets[kOpCount + 1] = {
#define OP(handler, byte, letter, mnemonic, operands, name) &&L_##handler,
#include "isa/ops.def"
#undef OP
      &&L_none};
#endif
dispatch:
  FETCH;
  vmdispatch(op) {
#define OP(handler, byte, letter, mnemonic, operands, name) \
  vmcase(handler) st = call_handler<handler>(m);            \
  vmbreak;
#include "isa/ops.def"
#undef OP
    vmdefault st = raise_fault(m, FaultKind::NoInstruction, op);
    vmbreak;
  }
  if (st == Go) [[likely]] {
    ++m.ip;
    goto dispatch;
  }
  goto status;  // the computed-goto handlers jump here directly
status:
  if (st == Done || st == Exhausted || st == Fault) {
    m.store();
    return st;
  }
  if (!pop_backtrack(m)) return Fail;
  RF2_COUNT_RESUME();
  goto dispatch;
}

#undef FETCH

}  // namespace rf2
