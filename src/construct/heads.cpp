// Function heads: the descriptor, built-in stubs and exchange cells.
#include "construct/heads.h"

#include <cstring>

#include "builtins/builtins.h"
#include "isa/opcodes.h"
#include "machine/operands.h"
#include "machine/printer.h"

namespace rf2 {

// The borders B1 and B2 must enclose a stretch of one list with no list head
// in it, and not the activation's own K sign or dot, which the step loop
// frees when the step completes, before a head instruction moves or walks
// what lies between them. At the head of a stub or a cell function they are
// the label and the dot of the activation, which is such a stretch; any other
// pair is walked.
static Status check_borders(Machine& m) {
  if (m.B1 == m.next(m.table[1]) && m.B2 == m.table[2]) return Go;
  Walk walk(m);
  for (Ref e = m.next(m.B1); e != m.B2; e = m.next(e))
    if (!walk.step(m, e) || e == m.table[1] || e == m.table[2])
      return raise_fault(m, FaultKind::BadRange);
  return Go;
}

// 0x00 b: runs built-in b on the activation's argument and ends the step.
Status call_builtin(Machine& m) {
  // A built-in builds its result from the free list head, where a
  // replacement under construction would lie.
  if (m.cursor != FREE_LIST) return raise_fault(m, FaultKind::BuiltinAfterBuild);
  if (Status s = check_borders(m)) return s;
  m.arg_left = m.B1;
  m.arg_right = m.B2;
  m.result_left = left_neighbour(m);
  m.result_right = m.next(left_neighbour(m));
  Status s = dispatch_builtin(m, operand(m, 1));
  if (s == Fail) {
    // A rejected argument ends the run, whatever alternatives the step has
    // pushed: only the sentinel entry is left to pop, so the activation line
    // shows the whole activation.
    m.depth = 1;
    return Fail;
  }
  if (s != Go) return s;
  if (m.trace_flag == 1) {
    Ref first = m.next(m.result_left);
    print_output_line(m, first == m.result_right, first, m.prev(m.result_right));
  }
  return Done;
}

// 1: creates an empty exchange cell and writes our reference to it into the
// slot of the cell function that follows; execution goes on after the slot.
Status op_create_cell(Machine& m) {
  int32_t p = ip_of(m);
  if (Status s = need_bytes(m, 2)) return s;
  int32_t slot = m.buffer[p + 1] == kDescriptorByte ? p + m.buffer[p + 2] + 4 : p + 2;
  if (slot + 4 > m.image_length) return raise_fault(m, FaultKind::Truncated, kCreateCellByte);
  // The slot belongs to the cell function's '2'; without one, the write
  // would overwrite four bytes of code.
  if (m.buffer[slot - 1] != kCellContentByte) return raise_fault(m, FaultKind::CellWithoutContent);
  if (!take_element(m)) return Exhausted;
  // Cut the new head out of the free list again; the replacement under
  // construction is not disturbed.
  Ref h = m.cursor;
  Ref before = m.prev(h);
  unlink_range(m, h, h);
  m.cursor = before;
  Link& cell = m.at(h);
  cell.next = cell.prev = h;
  cell.head = 1;
  cell.tag = 0;
  cell.cell_slot = uint16_t(slot);
  cell.info = m.at(CELL_CHAIN).info;
  m.at(CELL_CHAIN).info = h;
  for (int i = 0; i < 4; ++i) m.buffer[slot + i] = uint8_t(h >> (8 * i));
  forget_code_starts(m, slot, slot + 3);
  m.pc = slot + 3 - m.code_base;
  return Go;
}

// 2 slot: the cell's content replaces the activation; the argument becomes
// the cell's new content.
Status op_cell_content(Machine& m) {
  Ref h;
  if (!cell_of_slot(m, ip_of(m) + 1, h)) return raise_fault(m, FaultKind::BadCell);
  if (Status s = check_borders(m)) return s;
  Link& cell = m.at(h);
  if (cell.next != h) {
    Ref first = cell.next, last = cell.prev;
    link_after(m, left_neighbour(m), first, last);
    cell.next = cell.prev = h;
    if (m.trace_flag == 1) print_output_line(m, false, first, last);
  }
  if (m.next(m.B1) != m.B2) {
    Ref first = m.next(m.B1), last = m.prev(m.B2);
    unlink_range(m, first, last);
    link_after(m, h, first, last);
  }
  return Done;
}

}  // namespace rf2
