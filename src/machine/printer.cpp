// The range printer: the one textual form in which the interpreter shows
// expressions (trace lines and the final report).
#include "machine/printer.h"

#include <cstdio>
#include <cstring>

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
  check_not_freed(e);
  OutStream& out = trace_stream(m);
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
  OutStream& out = trace_stream(m);
  put_text(m, out, label);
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
    trace_stream(m).write("O:\n", 3);
  else
    print_range(m, "O:", first, last);
  m.trace_flag = 0;
}

std::string cp866_to_utf8(const char* text, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = uint8_t(text[i]);
    unsigned u = c;
    if (c >= 0x80 && c <= 0xAF)
      u = 0x410 + (c - 0x80);  // А..я up to п
    else if (c >= 0xE0 && c <= 0xEF)
      u = 0x440 + (c - 0xE0);  // р..я
    else if (c == 0xF0)
      u = 0x401;  // Ё
    else if (c == 0xF1)
      u = 0x451;  // ё
    if (u < 0x80) {
      s += char(c);
    } else if (u >= 0x400) {
      s += char(0xC0 | (u >> 6));
      s += char(0x80 | (u & 0x3F));
    } else {
      s += char(c);  // no letter: the byte as it is
    }
  }
  return s;
}

void put_text(Machine& m, OutStream& out, const char* cp866) {
  if (!m.utf8_texts) {
    out.write(cp866);
    return;
  }
  std::string s = cp866_to_utf8(cp866, std::strlen(cp866));
  out.write(s.data(), s.size());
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
