// Term counting, term splitting and exchange cell access: built-ins 25
// (count terms), 26 (split terms), 40 (copy cell), 41 (append to cell) and
// 42 (replace cell).
//
// All five relink the elements of their argument rather than copy them,
// except copy cell, whose whole purpose is a copy.
#include "builtins/builtins.h"
#include "isa/opcodes.h"
#include "machine/operands.h"

namespace rf2 {

namespace {

// Steps over one term starting at `e`: a symbol, or a left bracket together
// with everything up to its partner. Leaves `e` on the term's last element.
Status pass_term(Machine& m, Walk& walk, Ref& e) {
  if (!walk.step(m, e)) return raise_fault(m, FaultKind::BadRange);
  if (m.at(e).tag == TAG_LPAR) return partner(m, e, e);
  return Go;
}

// Moves the argument, unchanged and in order, to just after `before`; the
// argument borders become neighbours.
void move_argument_after(Machine& m, Ref before) {
  Ref first = arg_first(m), last = arg_last(m);
  unlink_range(m, first, last);
  link_after(m, before, first, last);
}

// The exchange cell named by the label `e`: the code at the label's offset,
// after its descriptor, must be exchange cell content ('2'), whose slot then
// names the cell. Fail when the label names no cell function; a fault when
// the slot was never filled by the cell's create exchange cell.
Status find_cell(Machine& m, Ref e, Ref& head) {
  const Link& label = m.at(e);
  if (label.tag != TAG_LABEL) return Fail;
  int64_t at = int32_t(label.info);
  if (at < 0 || at >= m.image_length) return Fail;
  if (m.buffer[at] == kDescriptorByte) {
    if (at + 1 >= m.image_length) return Fail;
    at += 2 + m.buffer[at + 1];
    if (at >= m.image_length) return Fail;
  }
  if (m.buffer[at] != kCellContentByte) return Fail;
  if (!cell_of_slot(m, int32_t(at + 1), head)) return raise_fault(m, FaultKind::BadCell);
  return Go;
}

// Moves the elements after the label, if any, to the end of the cell's
// content.
void append_rest(Machine& m, Ref label, Ref head) {
  if (m.next(label) == m.arg_right) return;
  Ref first = m.next(label), last = arg_last(m);
  unlink_range(m, first, last);
  link_after(m, m.prev(head), first, last);
}

}  // namespace

// 25: e gives the number of e's terms followed by e itself, relinked.
Status bi_count_terms(Machine& m) {
  if (!build(m, TAG_NUMBER, 0)) return Exhausted;
  uint32_t count = 0;
  Walk walk(m);
  StopPoll poll;
  for (Ref e = arg_first(m); e != m.arg_right; e = m.next(e)) {
    if (Status s = pass_term(m, walk, e)) return s;
    if (poll.due(m)) [[unlikely]]
      return stopped_builtin(m);
    ++count;
  }
  m.at(m.cursor).info = count;
  if (count == 0) return Go;
  Ref last = arg_last(m);
  move_argument_after(m, m.cursor);
  m.cursor = last;
  return Go;
}

// 26: n e gives ( the first n terms of e ) and the rest of e, the number
// element itself becoming the left bracket; when e has fewer than n terms,
// or n is negative, the number becomes '*' and e follows it unchanged. The
// result is linked between the result anchors directly.
Status bi_split_terms(Machine& m) {
  if (arg_empty(m)) return Fail;
  Ref n_elem = arg_first(m);
  if (m.at(n_elem).tag != TAG_NUMBER) return Fail;
  int32_t n = int32_t(m.at(n_elem).info);
  Walk walk(m);
  StopPoll poll;
  Ref p = m.next(n_elem);
  for (; n > 0 && p != m.arg_right; p = m.next(p), --n) {
    if (Status s = pass_term(m, walk, p)) return s;
    if (poll.due(m)) [[unlikely]]
      return stopped_builtin(m);
  }
  if (n != 0) {
    m.at(n_elem).tag = TAG_CHAR;
    m.at(n_elem).info = '*';
  } else {
    // The right bracket is the free list's last element; an empty free list
    // is extended for it.
    if (m.prev(FREE_LIST) == m.cursor && !extend_free_list(m, kExtension)) return Exhausted;
    Ref right = m.prev(FREE_LIST);
    unlink_range(m, right, right);
    link_after(m, m.prev(p), right, right);
    m.at(n_elem).tag = TAG_LPAR;
    m.at(n_elem).info = right;
    m.at(right).tag = TAG_RPAR;
    m.at(right).info = n_elem;
  }
  Ref first = arg_first(m), last = arg_last(m);
  unlink_range(m, first, last);
  place_result(m, first, last);
  return Go;
}

// 40: a label alone gives a copy of its cell's content, brackets paired
// anew; the cell keeps its content.
Status bi_copy_cell(Machine& m) {
  if (!arg_is_one(m)) return Fail;
  Ref head;
  if (Status s = find_cell(m, arg_first(m), head)) return s;
  return copy_balanced(m, m.next(head), head, FaultKind::UnbalancedCell);
}

// 41: a label and e: e goes to the end of the label's cell; the result is
// empty.
Status bi_append_cell(Machine& m) {
  if (arg_empty(m)) return Fail;
  Ref head;
  if (Status s = find_cell(m, arg_first(m), head)) return s;
  append_rest(m, arg_first(m), head);
  return Go;
}

// 42: a label and e: e becomes the whole content of the label's cell, whose
// old content goes to the end of the free list; the result is empty.
Status bi_replace_cell(Machine& m) {
  if (arg_empty(m)) return Fail;
  Ref head;
  if (Status s = find_cell(m, arg_first(m), head)) return s;
  Link& cell = m.at(head);
  if (cell.next != head) {
    Ref first = cell.next, last = cell.prev;
    link_after(m, m.prev(FREE_LIST), first, last);
    cell.next = cell.prev = head;
  }
  append_rest(m, arg_first(m), head);
  return Go;
}

}  // namespace rf2
