/*
 * Turns a stretch of list memory into source text in a single walk from first to last, leaving the
 * machine unchanged. A run of characters becomes one quoted piece, and a helper joins the pieces
 * and places the blanks. A K sign and its dot go through the same label test, so the opening and
 * closing marks agree. An invalid link ends the walk, and the text gathered so far is returned.
 */
#include "debug/notation.h"

#include <cstdio>

namespace rf2 {

namespace {

// The name after an activation's K sign when it is a label of a function
// with a descriptor: such an activation prints as <NAME ...>.
bool named_head(const Machine& m, const SourceInfo& src, Ref k, std::string& name) {
  if (!m.valid(k)) return false;
  Ref l = m.next(k);
  if (!m.valid(l) || m.at(l).tag != TAG_LABEL) return false;
  name = src.function_name(m, int32_t(m.at(l).info));
  return name.empty() || name[0] != '%';
}

void put_char(std::string& out, uint8_t c) {
  switch (c) {
    case '\'': out += "\\'"; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (c < 32 || c >= 127) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
  } else {
    out += char(c);
  }
}

// The info prints as signed, so 0xFFFFFFFF reads as -1.
std::string generic(const Link& e) {
  return "%" + std::to_string(int(e.tag)) + "%" + std::to_string(int32_t(e.info)) + "%";
}

}  // namespace

std::string notation(const Machine& m, const SourceInfo& src, Ref first, Ref last,
                     Shortening limit) {
  std::string out;
  if (!m.valid(first) || !m.valid(last) || m.prev(first) == last) return out;
  // A blank goes between two items, but after an opening and before a
  // closing bracket.
  bool open = true;
  auto item = [&](const std::string& text) {
    bool closing = text == ")" || text == ">";
    if (!open && !closing) out += ' ';
    out += text;
    open = text == "(" || text == "<";
  };
  int shown = 0;
  uint32_t guard = m.mem_top;  // a broken list ends the walk all the same
  for (Ref e = first;; e = m.next(e)) {
    if (!m.valid(e) || guard-- == 0) break;
    if (limit.elements >= 0 && shown >= limit.elements) {
      item("...");
      break;
    }
    const Link& x = m.at(e);
    // A whole string counts once towards the limit, but a named K sign and its label count as two.
    ++shown;
    if (x.tag == TAG_CHAR) {
      std::string s = "'";
      int n = 0;
      bool cut = false;
      // Past the limit the loop still walks on, so that e ends on the run's last character. With a
      // limit of 40, a string of 45 shows 40 and then the dots, while one of exactly 40 shows no
      // dots.
      for (;;) {
        if (limit.string < 0 || n < limit.string)
          put_char(s, uint8_t(m.at(e).info));
        else
          cut = true;
        ++n;
        if (e == last) break;
        Ref nx = m.next(e);
        if (!m.valid(nx) || m.at(nx).tag != TAG_CHAR) break;
        e = nx;
        if (guard-- == 0) break;
      }
      s += cut ? "'..." : "'";
      item(s);
    } else if (x.tag == TAG_NUMBER) {
      item("/" + std::to_string(int32_t(x.info)) + "/");
    } else if (x.tag == TAG_LABEL) {
      item("/" + src.function_name(m, int32_t(x.info)) + "/");
    } else if (x.tag == TAG_LPAR) {
      item("(");
    } else if (x.tag == TAG_RPAR) {
      item(")");
    } else if (x.tag == TAG_K) {
      std::string name;
      // When the range ends at the K sign, its label lies outside, and stepping onto it would miss
      // last.
      if (named_head(m, src, e, name) && e != last) {
        item("<");
        out += name;
        // The name bypassed item, which still has open set from "<"; clearing it puts the blank in
        // <F 'a'>.
        open = false;
        e = m.next(e);  // the label is printed
        ++shown;
      } else {
        item("K");
      }
    } else if (x.tag == TAG_DOT) {
      std::string name;
      // The dot's info refers back to its K sign.
      item(named_head(m, src, Ref(x.info), name) ? ">" : ".");
    } else {
      item(generic(x));
    }
    if (e == last) break;
  }
  return out;
}

}  // namespace rf2
