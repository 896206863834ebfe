// The report of a run that did not end normally. Everything here runs once,
// after the run; the one part that touches the engine is the replay of a
// sentence's matching (replay_match), which the runs never pay for.
#include "startup/end_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "isa/builtin_table.h"
#include "isa/opcodes.h"
#include "machine/printer.h"
#include "machine/streams.h"

namespace rf2 {

namespace {

// False, with `reason` and the errno of a failed open in `err` (0 for a
// failed read).
bool read_file(const std::string& path, std::string& text, std::string& reason, int& err) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    err = errno;
    reason = std::strerror(err);
    return false;
  }
  // The descriptor is closed on both outcomes before the result is returned.
  bool read = read_bounded(fd, srcmap::kMaxMapBytes, "the longest source map rf2 reads", text,
                           reason);
  ::close(fd);
  return read;
}

}  // namespace

constexpr uint8_t kCellContent = kCellContentByte;

// Leaves either a map that belongs to this image or an empty one with the reports falling back to
// the image's name. Trouble with a map becomes a warning and does not fail the caller.
void find_source_map(const std::string& image_path, const std::string& map_option, const Machine& m,
                     srcmap::SourceMap& map, std::string& warning) {
  map = srcmap::SourceMap{};
  std::string path = map_option.empty() ? srcmap::map_name(image_path) : map_option;
  std::string text;
  std::string reason;
  int err = 0;
  if (!read_file(path, text, reason, err)) {
    // A missing file at the default name is no surprise and stays silent; a map asked for by
    // option, or another failure than a missing file, is reported.
    if (!map_option.empty() || err != ENOENT)
      warning = "warning: cannot read source map '" + path + "': " + reason +
                "; running without one";
    return;
  }
  std::string why;
  if (!srcmap::read(text, map, why)) {
    // srcmap::read() has already emptied the map on failure, so it needs no reset here, unlike in
    // the mismatch below.
    warning = "warning: '" + path + "' is no source map (" + why + "); running without one";
    return;
  }
  // The run has filled the image's cell slots (the bytes after each
  // exchange cell content), which the compiled image holds as zeros.
  std::vector<uint8_t> image(m.buffer, m.buffer + m.image_length);
  for (const srcmap::Instruction& i : map.instructions)
    if (i.length == 5 && image[size_t(i.offset)] == kCellContent)
      std::memset(image.data() + i.offset + 1, 0, 4);
  // The comparison uses the copy with its cell slots cleared, so it must come after the loop
  // above; against the live buffer, a cell changed by the run would alter the digest and the right
  // map would be turned away. The machine's own buffer is left as the run left it.
  if (!map.belongs_to(image.data(), image.size())) {
    map = srcmap::SourceMap{};
    warning = "warning: source map '" + path + "' belongs to another image than '" + image_path +
              "' (compiled again since?); running without it";
  }
}

namespace {

constexpr uint8_t kCall = kOps[OPI_op_activation_label].byte, kBuiltinCall = kCallBuiltinByte;
constexpr uint8_t kEmpty = kOps[OPI_op_empty].byte;

// The name a label element at `offset` stands for: the map's, the
// descriptor's there, or the generic form.
std::string label_name(const Machine& m, const srcmap::SourceMap& map, uint32_t offset) {
  if (const srcmap::Function* f = map.function_named_at(int32_t(offset))) return f->name;
  // A descriptor is the byte '0', a length byte and then the name, so '0', 3, "ABC" gives ABC. The
  // name is cut at the end of the image if its length runs past it.
  if (offset + 1 < uint32_t(m.image_length) && m.buffer[offset] == '0') {
    std::string name;
    for (uint32_t i = 0; i < m.buffer[offset + 1] && offset + 2 + i < uint32_t(m.image_length); ++i)
      name += char(m.buffer[offset + 2 + i]);
    if (!name.empty()) return name;
  }
  // Without a map entry or a descriptor the label shows as its number: offset 512 prints as
  // %2%512%.
  return "%2%" + std::to_string(offset) + "%";
}

// Escapes what would break the quoted text or the report's line: the apostrophe that delimits it,
// the backslash, and control bytes. Bytes from 0x80 up are copied as they are.
void put_char(std::string& out, uint8_t c) {
  switch (c) {
    case '\'': out += "\\'"; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    default:
      if (c < 0x20 || c == 0x7F) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        out += buf;
      } else {
        out += char(c);
      }
  }
}

}  // namespace

// Writes the elements from `first` through `last` as source text, joining neighbouring characters
// into one quoted run. A K sign, the label F, the characters a and b, the number 7 and a dot
// become <F 'ab' 7>.
std::string source_notation(const Machine& m, const srcmap::SourceMap& map, Ref first, Ref last,
                            size_t limit) {
  std::string out;
  bool in_quote = false, after_k = false;
  // Nothing separates an opening bracket from what follows it, and the text does not begin with a
  // blank.
  auto space = [&] {
    if (!out.empty() && out.back() != '(' && out.back() != '<') out += ' ';
  };
  size_t guard = 0;
  for (Ref r = first; m.valid(r); r = m.next(r)) {
    // The limit is tested before each element, so the text may pass it by one element. The count
    // stops the walk if a damaged list runs in a circle.
    if (out.size() > limit || ++guard > 100000) {
      // An open run is closed first, so that the dots are not read as part of the quoted text.
      if (in_quote) out += '\'';
      return out + " ...";
    }
    const Link& e = m.at(r);
    if (e.head) break;  // the walk left the expression
    if (e.tag == TAG_CHAR) {
      if (!in_quote) {
        space();
        out += '\'';
        in_quote = true;
      }
      put_char(out, uint8_t(e.info));
    } else {
      if (in_quote) out += '\'';
      in_quote = false;
      switch (e.tag) {
        case TAG_LPAR:
          space();
          out += '(';
          break;
        case TAG_RPAR: out += ')'; break;
        case TAG_K:
          space();
          out += '<';
          break;
        case TAG_DOT: out += '>'; break;
        case TAG_NUMBER:
          space();
          // The value is shown as a signed 32-bit number: 0xFFFFFFFF prints as -1.
          out += std::to_string(int32_t(e.info));
          break;
        case TAG_LABEL:
          space();
          // Right after a K sign a label is the function being called and stands bare; elsewhere
          // it is a value and is put between slashes.
          out += after_k ? label_name(m, map, e.info) : "/" + label_name(m, map, e.info) + "/";
          break;
        default:
          space();
          out += "%" + std::to_string(e.tag) + "%";
          break;
      }
    }
    after_k = e.tag == TAG_K;
    // Tested after the element is written, so `last` itself is part of the text.
    if (r == last) break;
  }
  if (in_quote) out += '\'';
  return out;
}

namespace {

// One report: its lines, and how each place is named.
class Report {
 public:
  // Keeps references to the machine and the map, which must outlive the report; the text builds up
  // in the order of the calls.
  Report(Machine& m, const srcmap::SourceMap& map, const std::string& image)
      : m_(m), map_(map), image_(image) {}

  std::string text() const { return text_; }

  // "WHERE: KIND: TEXT", WHERE the map's position or the image.
  void line(const srcmap::Position* p, const char* kind, const std::string& what) {
    text_ += (p && p->known() ? map_.where(*p) : image_) + ": " + kind + ": " + what + "\n";
  }

  // The source line of a position with a caret under its column.
  void excerpt(const srcmap::Position& p) {
    const std::string* src = map_.line_text(p.file, p.line);
    // Without the source line there is nothing to point at, and the report goes on without an
    // excerpt.
    if (!src) return;
    char num[16];
    std::snprintf(num, sizeof num, "%5d", p.line);
    text_ += std::string(num) + " | " + *src + "\n";
    // This margin has the width of the number and bar above: five digits and " | " make eight
    // characters.
    std::string caret = "      | ";
    // Tabs are copied from the source line so that the caret stays under its column whatever the
    // tab width. Column 3 gets two characters before the caret; a column past the end puts it
    // right after the text.
    for (int c = 1; c < p.col && size_t(c) <= src->size(); ++c)
      caret += (*src)[size_t(c - 1)] == '\t' ? '\t' : ' ';
    text_ += caret + "^\n";
  }

  std::string notation(Ref first, Ref last) const { return source_notation(m_, map_, first, last); }

  // The activation K..dot around the label at `k`'s right.
  std::string activation(Ref k, Ref dot) const { return notation(k, dot); }

  // The function is the one whose descriptor the element after the K sign names. Null if that
  // element is no label or the map has no function starting there.
  const srcmap::Function* function_of_label(Ref k) const {
    if (!m_.valid(k) || !m_.valid(m_.next(k))) return nullptr;
    const Link& l = m_.at(m_.next(k));
    if (l.tag != TAG_LABEL) return nullptr;
    return map_.function_named_at(int32_t(l.info));
  }

  // The pending activations after the one of K sign `k`, innermost first.
  void backtrace(Ref k) {
    // The chain runs through the info fields: a K sign's holds the dot of the activation that
    // comes after it, and a dot's holds its own K sign. NIL ends it. The activation passed in is
    // not printed, since the caller's line has already shown it.
    size_t shown = 0, more = 0;
    // The bound ends the walk if a damaged chain leads back into itself.
    for (size_t guard = 0; m_.valid(k) && guard < 1000000; ++guard) {
      Ref dot = m_.at(k).info;
      if (dot == NIL || !m_.valid(dot)) break;
      k = m_.at(dot).info;
      if (!m_.valid(k)) break;
      // Ten activations are printed and the others just counted: with 14 pending, ten notes are
      // followed by "and 4 more pending activations".
      if (shown == 10) {
        ++more;
        continue;
      }
      const srcmap::Function* f = function_of_label(k);
      srcmap::Position p = f ? f->pos : srcmap::Position{};
      // With the column cleared the note names the file and line of the function's label.
      p.col = 0;
      line(&p, "note", "in " + activation(k, dot));
      ++shown;
    }
    if (more) line(nullptr, "note", "and " + std::to_string(more) + " more pending activations");
  }

  // The places in the program that open an activation of the function at
  // `offset`.
  std::vector<srcmap::Position> call_sites(int32_t offset) const {
    std::vector<srcmap::Position> sites;
    for (const srcmap::Instruction& i : map_.instructions) {
      // A call of a fixed function is three bytes, the opcode and a two-byte offset, low byte
      // first: 0x34 0x12 means 0x1234. The bound keeps both operand bytes inside the image.
      if (i.offset + 3 > m_.image_length || m_.buffer[i.offset] != kCall || i.length != 3) continue;
      int32_t target = m_.buffer[i.offset + 1] | (m_.buffer[i.offset + 2] << 8);
      // The operand is the offset of a descriptor, hence the comparison with a function's start.
      // The position kept is that of the call in the source.
      if (target == offset) sites.push_back(i.pos);
    }
    return sites;
  }

  void called_from(const srcmap::Function& f) {
    std::vector<srcmap::Position> sites = call_sites(f.start);
    // Five places at most are listed, but the text gives the full count. With no known call
    // nothing is printed.
    for (size_t k = 0; k < sites.size() && k < 5; ++k) {
      line(&sites[k], "note",
           f.name + (sites.size() == 1
                         ? " is called here"
                         : " is called here (one of " + std::to_string(sites.size()) + " places)"));
    }
  }

  Machine& m_;
  const srcmap::SourceMap& map_;
  std::string image_;
  std::string text_;
};

// The source text of the pattern element at `p`: a quoted run, a
// bracketed term (shortened), or the word there.
std::string element_text(const srcmap::SourceMap& map, const srcmap::Position& p) {
  const std::string* src = map.line_text(p.file, p.line);
  // A column outside the line gives an empty text, and past this test there is at least one
  // character to look at.
  if (!src || p.col < 1 || size_t(p.col) > src->size()) return {};
  std::string_view s(*src);
  s.remove_prefix(size_t(p.col - 1));
  size_t n = 0;
  if (s[0] == '\'') {
    // A backslash takes the next character with it, so in 'a\'b' the escaped apostrophe does not
    // end the run and n stops at 5, the closing one.
    n = 1;
    while (n < s.size() && s[n] != '\'') n += s[n] == '\\' ? 2 : 1;
    // Adds the closing apostrophe. The minimum covers a run that is not closed on this line, where
    // n may already be at or past the end.
    n = std::min(n + 1, s.size());
  } else if (s[0] == '(') {
    // Counts nesting so that the text ends at the bracket matching the first one; an unclosed
    // bracket takes the rest of the line.
    int depth = 0;
    for (; n < s.size(); ++n) {
      if (s[n] == '(') ++depth;
      if (s[n] == ')' && --depth == 0) {
        ++n;
        break;
      }
    }
  } else {
    // A word; a variable's specifier in parentheses right after its type
    // letter belongs to it: S(D)3, e(L D)x.
    while (n < s.size() && s[n] != ' ' && s[n] != '\t' && s[n] != ')' && s[n] != '=' &&
           s[n] != '\'' && s[n] != '<' && s[n] != '>') {
      if (s[n] == '(') {
        // A bracket elsewhere than right after the first letter starts another element. In S(D)3
        // it is at index 1, n jumps to the closing bracket at 3, and the word goes on through the
        // final 3.
        if (n != 1) break;
        size_t close = s.find(')', n);
        if (close == std::string_view::npos) break;
        n = close;
      }
      ++n;
    }
  }
  std::string t(s.substr(0, n));
  // Longer texts are cut to 27 characters, which with the three dots makes 30 again.
  if (t.size() > 30) t = t.substr(0, 27) + "...";
  return t;
}

// What a built-in takes, in words, for the reason of a refusal.
const char* builtin_takes(int number) {
  // Null for a number not listed; builtin_reason() then says just that the argument is refused.
  switch (number) {
    case 2: return "an offset, then one or more elements";
    case 3: return "an offset and a value";
    case 10: return "a name, '=' and a value that is not empty";
    case 11:
    case 12: return "a name that is not empty";
    case 20:
    case 21:
    case 22: return "exactly one symbol";
    case 30:
    case 31:
    case 32:
    case 33:
    case 34: return "exactly two symbols";
    case 36: return "exactly one number";
    case 37: return "one symbol whose value is at most 255";
    case 26: return "a number, then an expression";
    case 40: return "the label of a SWAP cell";
    case 41:
    case 42: return "the label of a SWAP cell, then an expression";
    case 50: return "a mode 'r', 'w' or 'a', then a file name";
    case 51:
    case 52:
    case 53:
    case 58: return "the handle of an open file (two numbers)";
    case 55: return "( handle ) and the bytes to write";
    case 59: return "( handle ) and the position as two numbers, high and low";
    case 71:
    case 76: return "( a ) b, long numbers (digits 0 to 65535)";
    case 72: return "( a ) b, long numbers (digits 0 to 65535), a not below b";
    default: return nullptr;
  }
}

// What a public library function takes (docs/refal2.md).
const char* library_takes(const std::string& name) {
  // Looked up by the name of the public function, not of its helpers. Null leaves the explanation
  // out of the error line.
  static const struct {
    const char* name;
    const char* takes;
  } table[] = {
      {"numb", "an optional '-' and one or more decimal digits, a number that fits 32 bits"},
      {"name", "one label"},
      {"type", "one term"},
      {"long-mul", "( a ) b, long numbers (digits 0 to 65535)"},
      {"long-divmod", "( a ) d, a long number and a divisor d from 1 to 65535"},
      {"long-to-decimal", "a long number (digits 0 to 65535)"},
      {"long-from-decimal", "one or more decimal digits"},
  };
  for (const auto& t : table)
    if (name == t.name) return t.takes;
  return nullptr;
}

std::string builtin_reason(const Machine& m, int number, Ref first, Ref last) {
  const char* name = "";
  for (const auto& b : kBuiltins)
    if (b.number == number) name = b.name;
  std::string what = std::string("the built-in '") + name + "'";
  // One number 0 for subtract one: the refusal itself.
  if (number == 20 && first != NIL && first == last && m.at(first).tag == TAG_NUMBER &&
      m.at(first).info == 0)
    return what + " cannot subtract one from 0";
  // The same for a single number that is too large, 300 for example; an argument of another form
  // gets the general sentence.
  if (number == 37 && first != NIL && first == last && m.at(first).tag == TAG_NUMBER &&
      int32_t(m.at(first).info) > 255)
    return what + " refuses values above 255";
  const char* takes = builtin_takes(number);
  return takes ? what + " takes " + takes : what + " refuses this argument";
}

}  // namespace

// Returns an empty text when there is nothing to report. The causes are taken in order: a run
// stopped from outside, a fault, exhausted memory, and last a function that refused its argument.
// The last one is explained by trying its sentences again.
std::string end_report(Machine& m, const srcmap::SourceMap& map, const std::string& image_name,
                       const EndOfRun& how) {
  if (!how.interrupted && !how.step_limit && m.completion == NormalEnd) return {};
  Report r(m, map, image_name);
  // These two entries are used as the K sign and the dot of the activation being worked on. They
  // are checked before use, and the report does with less when they do not hold one.
  Ref k = m.table[1], dot = m.table[2];
  bool have_activation = m.valid(k) && m.valid(dot) && m.at(k).tag == TAG_K;
  const srcmap::Function* f = have_activation ? r.function_of_label(k) : nullptr;
  std::string act = have_activation ? r.activation(k, dot) : std::string("?");
  // The product is formed in 64 bits, so a large element count does not overflow it.
  std::string peak = "peak list memory " + std::to_string(m.element_count) + " elements (" +
                     std::to_string(int64_t(m.element_count) * int64_t(sizeof(Link))) + " bytes)";
  // The count is of the steps before this one: after 41 steps the report speaks of step 42.
  std::string step = std::to_string(m.steps + 1);
  if (how.interrupted || how.step_limit) {
    // A stopped run is described by the activation that would have come next, not by the last one
    // worked on. NIL means that none is left.
    if (m.next_activation == NIL) return {};
    Ref d = m.next_activation;
    // next_activation refers to a dot, and the dot's info leads back to its K sign.
    Ref kk = m.valid(d) ? m.at(d).info : NIL;
    if (!m.valid(kk)) return {};
    const srcmap::Function* g = r.function_of_label(kk);
    srcmap::Position p = g ? g->pos : srcmap::Position{};
    r.line(&p, "note",
           std::string(how.interrupted ? "interrupted" : "stopped") + " before step " + step +
               ", " + r.activation(kk, d) + "; " + peak);
    r.backtrace(kk);
    return r.text();
  }
  if (m.completion == NormalEnd) return {};
  if (m.fault != FaultKind::None) {
    const srcmap::Instruction* i = map.instruction_at(m.fault_offset);
    srcmap::Position p = i ? i->pos : srcmap::Position{};
    // A built-in's fault is the call's: at the one place that calls it.
    std::vector<srcmap::Position> sites;
    // A stub has no source line of its own that would help, so a single calling place takes over
    // the position of the error.
    if (f && f->kind == srcmap::Kind::Stub) sites = r.call_sites(f->start);
    if (sites.size() == 1) p = sites[0];
    std::string in = f ? " in " + f->name : "";
    r.line(&p, "error", fault_text(m) + in + ", at step " + step + ", " + act);
    // The excerpt needs a position that came from an instruction or from the single call;
    // otherwise the line names the image alone.
    if (i || sites.size() == 1) r.excerpt(p);
    // The sites are collected for stubs alone, so for a library function the list is empty here
    // and its callers are listed however many there are.
    if (f && sites.size() != 1 &&
        (f->kind == srcmap::Kind::Stub || f->kind == srcmap::Kind::Library))
      r.called_from(*f);
    if (have_activation) r.backtrace(k);
    return r.text();
  }
  if (m.completion == MemoryExhausted) {
    srcmap::Position p = f ? f->pos : srcmap::Position{};
    r.line(&p, "error", "list memory exhausted at step " + step + ", " + act + "; " + peak);
    if (have_activation) r.backtrace(k);
    return r.text();
  }
  if (!have_activation) return {};
  Ref label = m.next(k);
  // The element after the K sign must be a label for there to be a function to blame; an
  // activation such as <'a'> ends here.
  if (m.at(label).tag != TAG_LABEL) {
    r.line(nullptr, "error", "step " + step + ": the activation " + act + " names no function");
    r.backtrace(k);
    return r.text();
  }
  int32_t base = int32_t(m.at(label).info);
  std::string fname = label_name(m, map, uint32_t(base));
  Ref arg_first = m.next(label);
  Ref arg_last = m.prev(dot);
  // With nothing between the label and the dot, arg_last is the label itself, so the pair must not
  // be used as a range.
  bool empty_arg = arg_first == dot;
  std::string arg = empty_arg ? "" : r.notation(arg_first, arg_last);
  // A built-in stub: its descriptor, then its call.
  int32_t start = base;
  // Steps over the descriptor: '0', the length byte and the name. With a name of three characters
  // at base 100 the code starts at 105.
  if (base + 1 < m.image_length && m.buffer[base] == '0') start = base + 2 + m.buffer[base + 1];
  // The opcode in the image decides, not the map, so a refused built-in is recognised without a
  // map too. The byte after it is the built-in's number.
  if (start + 1 < m.image_length && m.buffer[start] == kBuiltinCall) {
    srcmap::Position p = f ? f->pos : srcmap::Position{};
    std::vector<srcmap::Position> sites =
        f ? r.call_sites(f->start) : std::vector<srcmap::Position>{};
    // With one calling place the error and its excerpt are put there; with several the error stays
    // at the stub's position and the calls follow as notes.
    if (sites.size() == 1) p = sites[0];
    r.line(&p, "error",
           fname + " refuses its argument " + act + ": " +
               builtin_reason(m, m.buffer[start + 1], empty_arg ? NIL : arg_first, arg_last));
    if (sites.size() == 1)
      r.excerpt(p);
    else if (f)
      r.called_from(*f);
    r.backtrace(k);
    return r.text();
  }
  srcmap::Position fp = f ? f->pos : srcmap::Position{};
  // Without a function in the map, or without sentences in it, there is nothing to try again, so
  // the report ends after this line and the pending activations.
  if (!f || f->sentences.empty()) {
    r.line(&fp, "error",
           "recognition impossible: no sentence of " + fname + " applies to " + act +
               (f && f->kind == srcmap::Kind::Empty ? " (" + fname + " is EMPTY: it has none)"
                : !f ? " (function at offset " + std::to_string(base) + ")"
                     : ""));
    r.backtrace(k);
    return r.text();
  }
  if (f->kind == srcmap::Kind::Library) {
    // A library function refuses what the program gave the public function
    // it is part of: the error names that one and the program's call.
    std::string owner = f->owner.empty() ? f->name : f->owner;
    // The failing function may be a helper, so the calls searched for are those of its owner. Only
    // calls from file 0, the program's own, count; calls from inside the library would tell the
    // user little.
    const srcmap::Function* of = nullptr;
    for (const srcmap::Function& g : map.functions)
      if (g.name == owner && g.kind == srcmap::Kind::Library) of = &g;
    std::vector<srcmap::Position> sites;
    if (of)
      for (const srcmap::Position& p : r.call_sites(of->start))
        if (p.file == 0) sites.push_back(p);
    srcmap::Position p = sites.size() == 1 ? sites[0] : fp;
    const char* takes = library_takes(owner);
    std::string why = takes ? std::string(": it takes ") + takes : std::string();
    // When the public function itself failed, its argument is the one shown. When a helper failed,
    // the activation shown is the helper's, and the line says so.
    r.line(&p, "error",
           owner == fname ? owner + " refuses its argument " + act + why
                          : owner + " refuses its argument" + why + "; no sentence of its part " +
                                fname + " applies to " + act);
    if (sites.size() == 1) r.excerpt(p);
    for (size_t n = 0; sites.size() > 1 && n < sites.size() && n < 5; ++n)
      r.line(&sites[n], "note",
             owner + " is called here (one of " + std::to_string(sites.size()) + " places)");
  } else {
    r.line(&fp, "error", "recognition impossible: no sentence of " + fname + " applies to " + act);
  }
  // The replay runs with the code base set to this function. The old value is put back after the
  // loop, which has no early return; one added there would have to restore it as well.
  int32_t saved_base = m.code_base;
  m.code_base = base;
  for (size_t n = 0; n < f->sentences.size(); ++n) {
    const srcmap::Sentence& s = f->sentences[n];
    // Tries one sentence on the argument still in the list. The result tells the furthest
    // instruction reached, the opcode there and the two borders of the part being matched.
    MatchReplay seen = replay_match(m, s.start, s.match_end, s.end);
    std::string which = "sentence " + std::to_string(n + 1);
    const srcmap::Instruction* i = seen.furthest >= 0 ? map.instruction_at(seen.furthest) : nullptr;
    // Without an instruction to point at, the note falls back to the start of the sentence.
    srcmap::Position p = i ? i->pos : s.pos;
    if (!seen.ran) continue;
    if (seen.matched) {
      r.line(&p, "note", which + " matches this argument when tried again");
      continue;
    }
    std::string element = element_text(map, p);
    std::string held;
    // The borders b1 and b2 are not part of what is left to match; it lies strictly between them.
    // If the element after b1 is b2, nothing is left.
    if (m.valid(seen.b1) && m.valid(seen.b2)) {
      Ref a = m.next(seen.b1), b = m.prev(seen.b2);
      if (a == seen.b2)
        held = seen.op == kEmpty ? "" : "the argument has nothing left there";
      else
        held =
            std::string(seen.op == kEmpty ? "the argument still holds " : "the argument holds ") +
            r.notation(a, b) + " there";
    }
    std::string what = which + " gave up";
    // An emptiness check placed at the sentence's own position closes the whole pattern; at
    // another position it closes a bracket, whose text is then quoted.
    if (seen.op == kEmpty)
      what += " at the end of " + std::string(p.col == s.pos.col && p.line == s.pos.line
                                                  ? "its pattern"
                                                  : "the bracket " + element);
    else if (seen.op == kOps[OPI_op_set_begin].byte || seen.op == kOps[OPI_op_set_chars].byte ||
             seen.op == kOps[OPI_op_set_end].byte)
      what += " at the specifier of " + element;
    else if (!element.empty())
      what += " at " + element;
    r.line(&p, "note", what + (held.empty() ? "" : ": " + held));
    r.excerpt(p);
  }
  m.code_base = saved_base;
  // The pending activations come last, after the notes on the sentences.
  r.backtrace(k);
  return r.text();
}

}  // namespace rf2
