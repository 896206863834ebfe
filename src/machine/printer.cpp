// The range printer: the one textual form in which the interpreter shows
// expressions (trace lines and the final report).
#include "machine/printer.h"

#include <cstdio>

#include "isa/opcodes.h"

namespace rf2 {

void put_decimal(OutStream& out, int64_t v) {
  char buf[24];
  int n = 0;
  uint64_t u = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
  do {
    buf[n++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) out.put('-');
  while (n) out.put(buf[--n]);
}

static void print_generic(OutStream& out, const Link& e) {
  out.put('%');
  put_decimal(out, e.tag);
  out.put('%');
  put_decimal(out, int32_t(e.info));
  out.put('%');
}

static void print_element(Machine& m, const Link& e) {
  OutStream& out = *m.out;
  switch (e.tag) {
    case TAG_CHAR:
      out.put('\'');
      out.put(char(e.info & 0xFF));
      out.put('\'');
      return;
    case TAG_LPAR: out.put('('); return;
    case TAG_RPAR: out.put(')'); return;
    case TAG_NUMBER:
      out.put('/');
      put_decimal(out, int32_t(e.info));
      out.put('/');
      return;
    case TAG_K: out.put('K'); return;
    case TAG_DOT: out.put('.'); return;
    case TAG_LABEL: {
      int32_t off = int32_t(e.info);
      if (off >= 0 && off < m.image_length && m.buffer[off] == kDescriptorByte) {
        // The name is printed with a precision of its length: at most that
        // many bytes, stopping early at a zero byte.
        int n = m.buffer[off + 1];
        const uint8_t* name = m.buffer + off + 2;
        int len = 0;
        while (len < n && name[len] != 0) ++len;
        out.put('/');
        out.write(name, size_t(len));
        out.put('/');
        return;
      }
      print_generic(out, e);
      return;
    }
    default: print_generic(out, e); return;
  }
}

void print_range(Machine& m, const char* label, Ref first, Ref last, int limit) {
  OutStream& out = *m.out;
  out.write(label);
  if (m.valid(first) && m.valid(last) && m.prev(first) != last) {
    // A range never holds more elements than list memory; the budget only
    // matters for ranges that a broken image made up.
    uint64_t budget = m.mem_top;
    int printed = 0;
    for (Ref e = first;;) {
      out.put(' ');
      print_element(m, m.at(e));
      ++printed;
      if (e == last || printed == limit || --budget == 0) break;
      e = m.next(e);
    }
  }
  out.put('\n');
}

void print_output_line(Machine& m, bool empty, Ref first, Ref last) {
  if (empty)
    m.out->write("O:\n", 3);
  else
    print_range(m, "O:", first, last);
  m.trace_flag = 0;
}

std::string fault_text(const Machine& m) {
  static const char* const messages[] = {
      "",
#define FAULT(name, message) message,
#include "machine/faults.def"
#undef FAULT
  };
  if (m.fault == FaultKind::None) return {};
  char text[160];
  int n = std::snprintf(text, sizeof text, messages[int(m.fault)], m.fault_arg);
  std::snprintf(text + n, sizeof text - size_t(n), " at offset %d", m.fault_offset);
  return text;
}

}  // namespace rf2
