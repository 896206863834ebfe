// The built-in dispatcher: number -> slot -> routine, and the placing of a
// result built after the cursor; the copy that several routines make.
#include "builtins/builtins.h"
#include "machine/operands.h"

namespace rf2 {

Status bi_nothing(Machine&) { return Go; }

using Routine = Status (*)(Machine&);

static constexpr std::array<Routine, kRoutineSlots> build_routine_table() {
  std::array<Routine, kRoutineSlots> table{};
#define BUILTIN(number, slot, routine, mnemonic, name) table[slot] = routine;
#include "isa/builtins.def"
#undef BUILTIN
  table[kNothingSlot] = bi_nothing;
  return table;
}
static constexpr std::array<Routine, kRoutineSlots> kRoutines = build_routine_table();

Status dispatch_builtin(Machine& m, uint8_t number) {
  uint8_t slot = kBuiltinMap[number];
  if (slot == kNoRoutine || kRoutines[slot] == nullptr)
    return raise_fault(m, FaultKind::NoBuiltin, number);
  Ref saved = m.cursor;
  m.cursor = FREE_LIST;
  m.B1 = m.next(FREE_LIST);  // the first element a routine takes
  Status s = kRoutines[slot](m);
  if (s == Fault) return Fault;
  if (s == Fail) {
    m.completion = AbnormalEnd;
    return Fail;
  }
  if (s == Exhausted) {
    m.completion = MemoryExhausted;
    return Exhausted;
  }
  // A result built after the cursor is the chain from the free list head's
  // successor through the cursor: cut it out and place it.
  if (m.cursor != FREE_LIST) {
    Ref first = m.next(FREE_LIST), last = m.cursor;
    unlink_range(m, first, last);
    place_result(m, first, last);
  }
  m.cursor = saved;
  return Go;
}

Status copy_balanced(Machine& m, Ref first, Ref stop, FaultKind unbalanced) {
  // Copied left brackets still waiting for their partners, newest first,
  // chained through their info words.
  Ref waiting = NIL;
  Walk walk(m);
  StopPoll poll;
  for (Ref q = first; q != stop; q = m.next(q)) {
    if (!walk.step(m, q)) return raise_fault(m, FaultKind::BadRange);
    if (poll.due(m)) [[unlikely]]
      return stopped_builtin(m);
    const Link src = m.at(q);
    if (!build(m, src.tag, src.info)) return Exhausted;
    Ref c = m.cursor;
    if (src.tag == TAG_LPAR) {
      m.at(c).info = waiting;
      waiting = c;
    } else if (src.tag == TAG_RPAR) {
      if (waiting == NIL) return raise_fault(m, unbalanced);
      Ref l = waiting;
      waiting = m.at(l).info;
      m.at(l).info = c;
      m.at(c).info = l;
    }
  }
  if (waiting != NIL) return raise_fault(m, unbalanced);
  return Go;
}

}  // namespace rf2
