// The built-in dispatcher: number -> slot -> routine, and the placing of a
// result built after the cursor.
#include "builtins/builtins.h"

namespace rf2 {

Status bi_nothing(Machine&) { return Go; }

using Routine = Status (*)(Machine&);

static constexpr std::array<Routine, kRoutineSlots> build_routine_table() {
  std::array<Routine, kRoutineSlots> table{};
#define BUILTIN(number, slot, routine, mnemonic, name) table[slot] = routine;
#include "isa/builtins.def"
#undef BUILTIN
  table[29] = bi_nothing;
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
    Ref rest = m.next(last);
    m.at(FREE_LIST).next = rest;
    m.at(rest).prev = FREE_LIST;
    m.at(m.result_left).next = first;
    m.at(first).prev = m.result_left;
    m.at(last).next = m.result_right;
    m.at(m.result_right).prev = last;
  }
  m.cursor = saved;
  return Go;
}

}  // namespace rf2
