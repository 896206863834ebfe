// The registers of the dispatch loop. The step loop keeps the hot ones (the
// borders, the cursor, the instruction position, the table top) in this local object while it runs
// a function's code, so that the compiler holds them in machine registers;
// the others are references into the Machine. The instruction handlers take
// this object, under the name m, exactly as they would take the Machine: it
// offers the same register names. Before anything that reads the Machine
// itself (a built-in, the tracer, a fault report) the step loop stores the
// hot registers back, and loads them again afterwards.
#pragma once
#include "machine/known.h"
#include "machine/machine.h"

// Handlers and their helpers are inlined into the dispatch loop, so that the
// registers of Regs stay in machine registers.
#define RF2_INLINE [[gnu::always_inline]] inline

namespace rf2 {

struct Regs {
  explicit Regs(Machine& mm)
      : machine(mm), mem(mm.mem), buffer(mm.buffer), table(mm.table), table_top(mm.table_top) {
    load();
  }
  Regs(Machine& mm, Link* m, Ref b1, Ref b2, Ref c, int32_t position)
      : machine(mm), mem(m), buffer(mm.buffer), table(mm.table), table_top(mm.table_top), B1(b1),
        B2(b2), cursor(c), ip(position) {}
  Regs(const Regs&) = delete;
  Regs& operator=(const Regs&) = delete;

  void load() {
    B1 = machine.B1;
    B2 = machine.B2;
    cursor = machine.cursor;
    ip = machine.code_base + machine.pc;
  }
  void store() const {
    machine.B1 = B1;
    machine.B2 = B2;
    machine.cursor = cursor;
    machine.pc = ip - machine.code_base;
  }

  Link& at(Ref r) const { return mem[r]; }
  bool valid(Ref r) const { return r < machine.mem_top; }
  Ref next(Ref r) const { return mem[r].next; }
  Ref prev(Ref r) const { return mem[r].prev; }

  // Every other register is the machine's: m.machine.depth and so on. The
  // program buffer, the element table and its top sit at fixed offsets in
  // the machine; naming them through it costs no register.
  Machine& machine;
  Link* const mem;
  uint8_t (&buffer)[kProgramBuffer + kCodeSlack];
  Ref (&table)[kTableEntries];
  int32_t& table_top;

  // The hot registers, held here while the code of a step runs. ip is the
  // instruction position in the program buffer; the machine keeps pc, the
  // same position as a code offset from the code base.
  Ref B1 = NIL, B2 = NIL, cursor = FREE_LIST;
  int32_t ip = 0;
};

// The instruction position.
inline int32_t ip_of(const Regs& r) { return r.ip; }

inline uint32_t element_top(const Regs& r) { return r.machine.mem_top; }
inline int32_t image_length_of(const Regs& r) { return r.machine.image_length; }

// A fault raised from a handler records the code position held here.
inline Status raise_fault(Regs& r, FaultKind kind, int32_t arg = 0) {
  r.store();
  return raise_fault(r.machine, kind, arg);
}

inline Machine& machine_of(Regs& r) { return r.machine; }

// Pushes a backtrack entry that resumes at the position resume_ip; `open`
// marks the entry of an open expression, the only one that may be
// lengthened.
inline Status push_backtrack(Regs& r, int32_t resume_ip, bool open = false) {
  Machine& m = r.machine;
  if (m.depth >= kBacktrackEntries) [[unlikely]]
    return raise_fault(r, FaultKind::BacktrackFull);
  m.stack[m.depth++] = {r.B1, r.B2, r.table_top, resume_ip, open ? 0 : kNotOpen};
  return Go;
}

inline void unlink_range(Regs& r, Ref first, Ref last) { unlink_range(r.machine, first, last); }
inline void link_after(Regs& r, Ref before, Ref first, Ref last) {
  link_after(r.machine, before, first, last);
}

}  // namespace rf2
