// Line input, printing and the result area: built-ins 1, 2, 3, 5, 6, 7, 8.
#include <cstring>

#include "builtins/builtins.h"
#include "machine/operands.h"

namespace rf2 {

// The size given to a bounded line read, which stores at most size - 1 bytes
// and a zero byte: a line of up to 32758 - image length bytes, line feed
// included, arrives at once.
static size_t line_limit(const Machine& m) { return size_t(kProgramBuffer - m.image_length - 1); }

// Turns the line in the line area into character elements: carriage returns
// are skipped, a zero byte or Ctrl-Z ends the line.
static Status deliver_line(Machine& m, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = m.line_area[i];
    if (b == '\r') continue;
    if (b == 0 || b == 26) break;
    if (!build(m, TAG_CHAR, b)) return Exhausted;
  }
  return Go;
}

// 1: the next byte of the input file as a character; empty at its end.
Status bi_read_input_byte(Machine& m) {
  int b = m.input ? m.input->get() : -1;
  if (b < 0) return Go;
  return build(m, TAG_CHAR, uint32_t(b)) ? Go : Exhausted;
}

// 5: the next line of the input file, line feed included; a line longer than
// the line area arrives in pieces.
Status bi_read_input_line(Machine& m) {
  if (!m.input) return Go;
  size_t n = m.input->get_line(m.line_area, line_limit(m));
  return deliver_line(m, n);
}

// 7: the next line of standard input, without its line feed. A line longer
// than the line area arrives in pieces, as with read input line. A piece
// that fills the line area and is followed by the line feed is the end of
// its line: the line feed goes with it, or the next read would deliver an
// empty line that the program cannot tell from a real one.
Status bi_read_console(Machine& m) {
  if (!m.console) return Go;
  if (m.console->is_terminal()) m.out->flush();  // a prompt shows before the wait
  size_t limit = line_limit(m);
  size_t n = m.console->get_line(m.line_area, limit);
  if (n > 0 && m.line_area[n - 1] == '\n')
    m.line_area[--n] = 0;
  else if (n + 1 == limit && m.console->peek() == '\n')
    m.console->get();
  return deliver_line(m, n);
}

// Writes the argument's bytes in chunks that fit the line area; each chunk
// is written up to its first zero byte, and print line adds a line feed.
static Status print_chunks(Machine& m, bool line_feed) {
  size_t chunk_max = size_t(kPrintBound - m.image_length);
  Ref e = arg_first(m);
  Walk walk(m);
  do {
    size_t n = 0;
    while (e != m.arg_right && n < chunk_max) {
      if (!walk.step(m, e)) return raise_fault(m, FaultKind::BadRange);
      m.line_area[n++] = element_byte(m.at(e));
      e = m.next(e);
    }
    if (line_feed) m.line_area[n++] = '\n';
    const void* zero = std::memchr(m.line_area, 0, n);
    if (zero) n = size_t(static_cast<const uint8_t*>(zero) - m.line_area);
    m.out->write(m.line_area, n);
    // Output that a stop request gave up on (a full pipe nobody reads, a
    // reader gone) fails the step, and the stop follows; so does a stop
    // request between two chunks of a long expression.
    if (stop_requested(m) && (m.out->error() || e != m.arg_right)) return Fail;
  } while (e != m.arg_right);
  return Go;
}

// 6: the argument's bytes and a line feed.
Status bi_print_line(Machine& m) { return print_chunks(m, true); }

// 8: the argument's bytes.
Status bi_print_text(Machine& m) { return print_chunks(m, false); }

// The result area: after the line area's first 2000 bytes, to the buffer end.
static int64_t result_area_size(const Machine& m) {
  return int64_t(kProgramBuffer) - m.image_length - kLineAreaReserve;
}
static uint8_t* result_area(Machine& m) { return m.buffer + m.image_length + kLineAreaReserve; }

// 2: offset, then the elements whose bytes go to the result area from it.
// A store that would reach outside the area ends the run; nothing of it is
// written then.
Status bi_store_bytes(Machine& m) {
  if (arg_empty(m) || arg_is_one(m)) return Fail;
  int64_t offset = int32_t(m.at(arg_first(m)).info);
  int64_t count = 0;
  Walk walk(m);
  for (Ref e = m.next(arg_first(m)); e != m.arg_right; e = m.next(e)) {
    if (!walk.step(m, e)) return raise_fault(m, FaultKind::BadRange);
    ++count;
  }
  if (offset < 0 || offset + count > result_area_size(m))
    return raise_fault(m, FaultKind::ResultOffset, int32_t(offset));
  uint8_t* area = result_area(m);
  for (Ref e = m.next(arg_first(m)); e != m.arg_right; e = m.next(e))
    area[offset++] = element_byte(m.at(e));
  return Go;
}

// 3: offset and value; the low 16 bits of the value, low byte first.
Status bi_store_word(Machine& m) {
  if (!arg_is_two(m)) return Fail;
  int64_t offset = int32_t(m.at(arg_first(m)).info);
  uint32_t value = m.at(arg_last(m)).info;
  if (offset < 0 || offset + 2 > result_area_size(m))
    return raise_fault(m, FaultKind::ResultOffset, int32_t(offset));
  uint8_t* area = result_area(m);
  area[offset] = uint8_t(value);
  area[offset + 1] = uint8_t(value >> 8);
  return Go;
}

}  // namespace rf2
