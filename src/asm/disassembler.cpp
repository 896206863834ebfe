// The disassembler: prints an image in the text form of the assembler, so
// that assembling the text gives back exactly the same bytes, whatever the
// bytes are.
//
// It works in three passes over one linear decoding from offset 0:
//   1. decode: cut the image into instructions, runs of one filler byte and
//      single raw bytes (anything that is no complete instruction);
//   2. name: collect every code offset the instructions mention (labels of
//      'A'/'a'/'Y' symbols, the targets of 's' and 'L', and every function
//      descriptor) and give those that fall on an instruction a label;
//   3. print: one line per item, operands in their symbolic form wherever
//      the assembler reproduces the same bytes from it.
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "asm/asm.h"
#include "asm/lexer.h"
#include "isa/builtin_table.h"
#include "isa/image.h"
#include "isa/opcodes.h"
#include "isa/tags.h"

namespace rf2 {

namespace {

// A run of this many equal bytes that are no code is printed as one .fill.
constexpr size_t kFillRun = 16;
// Longest run one .fill line covers; longer runs take several lines.
constexpr size_t kMaxFill = 65536;
// Raw bytes printed on one .bytes line.
constexpr size_t kBytesPerLine = 16;
// Column of the listing comment.
constexpr size_t kListingColumn = 40;

enum class Kind { Instr, Raw, Fill };

struct Item {
  size_t at;
  size_t length;
  Kind kind;
  int op;  // index into kOps for an instruction
};

// How a function descriptor is shown: `.func NAME` when its name is a plain
// identifier that no other label uses, else a label line and `name "..."`.
struct Descriptor {
  std::string label;
  bool plain;
};

bool is_filler(uint8_t b) {
  // Bytes without an instruction, and the zero byte: a run of zeros would
  // read as "call built-in 0", which has no routine.
  return kOpcodeMap[b] == kNoInstruction || b == kCallBuiltinByte;
}

// Length of the instruction at `pos`, or 0 when the bytes there are no
// complete instruction.
size_t instruction_length(const std::vector<uint8_t>& img, size_t pos) {
  uint8_t h = kOpcodeMap[img[pos]];
  if (h == kNoInstruction) return 0;
  Operands o = kOps[h].operands;
  size_t len = size_t(min_length(o));
  if (o == Operands::Chars || o == Operands::Name) {
    if (pos + 1 >= img.size()) return 0;
    len = 2 + size_t(img[pos + 1]);
  }
  return pos + len <= img.size() ? len : 0;
}

std::vector<Item> decode(const std::vector<uint8_t>& img) {
  std::vector<Item> items;
  for (size_t pos = 0; pos < img.size();) {
    uint8_t b = img[pos];
    if (is_filler(b)) {
      size_t run = 1;
      while (pos + run < img.size() && img[pos + run] == b && run < kMaxFill) ++run;
      if (run >= kFillRun) {
        items.push_back({pos, run, Kind::Fill, -1});
        pos += run;
        continue;
      }
    }
    if (size_t len = instruction_length(img, pos)) {
      items.push_back({pos, len, Kind::Instr, kOpcodeMap[b]});
      pos += len;
    } else {
      items.push_back({pos, 1, Kind::Raw, -1});
      pos += 1;
    }
  }
  return items;
}

int32_t i16_at(const std::vector<uint8_t>& img, size_t pos) {
  return int16_t(uint16_t(img[pos] | (img[pos + 1] << 8)));
}

bool plain_identifier(const std::string& s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '-') return false;
  return true;
}

// A plain identifier made from arbitrary name bytes.
std::string sanitize(const std::string& raw) {
  std::string s;
  for (char c : raw) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    s.push_back(ok ? c : '_');
  }
  if (s.empty() || !plain_identifier(s)) s = "F_" + s;
  return s;
}

class Disassembler {
 public:
  Disassembler(const std::vector<uint8_t>& img, const DisOptions& options)
      : img_(img), options_(options), items_(decode(img)) {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].kind == Kind::Instr) starts_[items_[i].at] = i;
    collect_targets();
    name_descriptors();
    name_targets();
  }

  std::string run() {
    header();
    for (size_t i = 0; i < items_.size();) i = print_item(i);
    return out_;
  }

 private:
  const OpInfo& op_of(const Item& it) const { return kOps[size_t(it.op)]; }
  uint8_t byte_of(const Item& it) const { return img_[it.at]; }

  // ---- pass 2: labels ------------------------------------------------------

  void collect_targets() {
    for (const Item& it : items_) {
      if (it.kind != Kind::Instr) continue;
      const OpInfo& op = op_of(it);
      switch (op.operands) {
        case Operands::Symbol:
          if (img_[it.at + 1] == TAG_LABEL) add_target(i16_at(img_, it.at + 2));
          break;
        case Operands::CodeOffset: add_target(i16_at(img_, it.at + 1)); break;
        case Operands::Distance:
          // Distance 0 names the 'L' itself, which the assembler's label
          // form cannot express; it stays a number.
          if (img_[it.at + 1] != 0) add_target(int64_t(it.at) + img_[it.at + 1]);
          break;
        default: break;
      }
    }
  }

  void add_target(int64_t offset) {
    if (offset >= 0 && starts_.count(size_t(offset))) targets_.insert(size_t(offset));
  }

  std::string raw_name(const Item& it) const {
    return std::string(img_.begin() + long(it.at) + 2, img_.begin() + long(it.at + it.length));
  }

  bool is_descriptor(const Item& it) const {
    return it.kind == Kind::Instr && op_of(it).operands == Operands::Name;
  }

  void name_descriptors() {
    // Plain names first, so that a name made up for an awkward descriptor
    // never takes the name that a later function really has.
    for (const Item& it : items_) {
      if (!is_descriptor(it)) continue;
      std::string name = raw_name(it);
      if (plain_identifier(name) && !used_.count(name)) {
        used_.insert(name);
        descriptors_[it.at] = {name, true};
      }
    }
    for (const Item& it : items_) {
      if (!is_descriptor(it) || descriptors_.count(it.at)) continue;
      descriptors_[it.at] = {unique(sanitize(raw_name(it))), false};
    }
  }

  void name_targets() {
    for (size_t t : targets_) {
      if (descriptors_.count(t)) {
        labels_[t] = descriptors_[t].label;
      } else {
        labels_[t] = unique("L" + std::to_string(t));
      }
    }
    for (const auto& d : descriptors_) labels_[d.first] = d.second.label;
  }

  std::string unique(const std::string& base) {
    std::string name = base;
    for (int n = 2; used_.count(name); ++n) name = base + "_" + std::to_string(n);
    used_.insert(name);
    return name;
  }

  // The label of a code offset, or "" when the offset gets none.
  std::string label_of(int64_t offset) const {
    if (offset < 0) return {};
    auto it = labels_.find(size_t(offset));
    return it == labels_.end() ? std::string() : it->second;
  }

  // ---- pass 3: printing ----------------------------------------------------

  void header() {
    out_ += "; " + std::to_string(img_.size()) + " bytes\n";
    if (img_.size() > size_t(kMaxImage))
      out_ += "; longer than an image may be: assemble with rf2asm --no-limit\n";
  }

  // Writes one line: `text`, and in a listing the offset and bytes it stands
  // for. `bytes` is false for lines whose text already is the bytes.
  void line(const std::string& text, size_t at, size_t length, bool bytes = true) {
    std::string s = text;
    if (options_.listing) {
      if (s.size() < kListingColumn)
        s.resize(kListingColumn, ' ');
      else
        s += ' ';
      char buf[16];
      std::snprintf(buf, sizeof buf, "; %5zu:", at);
      s += buf;
      if (bytes) {
        // The bytes of a long listing are most of its text: no format call
        // for each.
        static const char hex[] = "0123456789ABCDEF";
        for (size_t i = 0; i < length; ++i) {
          uint8_t b = img_[at + i];
          s += ' ';
          s += hex[b >> 4];
          s += hex[b & 15];
        }
      } else {
        s += " (" + std::to_string(length) + (length == 1 ? " byte)" : " bytes)");
      }
    }
    out_ += s;
    out_ += '\n';
  }

  void label_line(size_t at) {
    auto it = labels_.find(at);
    if (it != labels_.end() && !(descriptors_.count(at) && descriptors_[at].plain))
      out_ += it->second + ":\n";
  }

  bool targeted(size_t at) const { return targets_.count(at) != 0; }

  bool is_op(size_t i, uint8_t byte) const {
    return i < items_.size() && items_[i].kind == Kind::Instr && byte_of(items_[i]) == byte;
  }

  bool plain_descriptor(size_t i) const {
    if (i >= items_.size() || !is_descriptor(items_[i])) return false;
    return descriptors_.at(items_[i].at).plain;
  }

  bool zero_slot(const Item& it) const {
    for (size_t k = 1; k < 5; ++k)
      if (img_[it.at + k] != 0) return false;
    return true;
  }

  // Prints the item at index i (and the ones a directive takes with it);
  // returns the index of the next item to print.
  size_t print_item(size_t i) {
    const Item& it = items_[i];
    if (!is_descriptor(it)) last_was_stub_ = false;
    if (it.kind == Kind::Raw) return print_raw(i);
    if (it.kind == Kind::Fill) {
      char buf[40];
      std::snprintf(buf, sizeof buf, ".fill %zu 0x%02X", it.length, byte_of(it));
      line(buf, it.at, it.length, false);
      return i + 1;
    }
    // A cell definition with a plain name and an untouched slot: .cell NAME.
    if (byte_of(it) == kCreateCellByte && plain_descriptor(i + 1) &&
        is_op(i + 2, kCellContentByte) && zero_slot(items_[i + 2]) && !targeted(items_[i + 2].at)) {
      out_ += '\n';
      label_line(it.at);
      const Item& last = items_[i + 2];
      line(".cell " + descriptors_[items_[i + 1].at].label, it.at, last.at + last.length - it.at);
      return i + 3;
    }
    if (is_descriptor(it)) {
      const Descriptor& d = descriptors_[it.at];
      bool stub = d.plain && is_op(i + 1, kCallBuiltinByte) && !targeted(items_[i + 1].at);
      // Stubs usually come in a block; they stay together without blank lines.
      if (!(stub && last_was_stub_)) out_ += '\n';
      last_was_stub_ = stub;
      if (!d.plain) {
        label_line(it.at);
        line("  name " + text::quote_bytes(&img_[it.at + 2], it.length - 2), it.at, it.length);
        return i + 1;
      }
      // A descriptor and its call built-in: .stub NAME BUILTIN.
      if (stub) {
        const Item& call = items_[i + 1];
        line(".stub " + d.label + " " + builtin_text(img_[call.at + 1]), it.at,
             call.at + call.length - it.at);
        return i + 2;
      }
      line(".func " + d.label, it.at, it.length);
      return i + 1;
    }
    label_line(it.at);
    line("  " + instruction_text(it), it.at, it.length);
    return i + 1;
  }

  size_t print_raw(size_t i) {
    size_t first = i;
    std::string s = ".bytes";
    while (i < items_.size() && items_[i].kind == Kind::Raw && i - first < kBytesPerLine) {
      char buf[8];
      std::snprintf(buf, sizeof buf, " 0x%02X", byte_of(items_[i]));
      s += buf;
      ++i;
    }
    line(s, items_[first].at, i - first, false);
    return i;
  }

  static std::string builtin_text(uint8_t number) {
    for (const auto& b : kBuiltins)
      if (b.number == number) return b.mnemonic;
    return std::to_string(number);
  }

  // A code offset as /LABEL/ when it has a label, else as its number.
  std::string offset_text(int32_t value) const {
    std::string name = label_of(value);
    return name.empty() ? std::to_string(value) : "/" + name + "/";
  }

  std::string symbol_text(uint8_t tag, int32_t value) const {
    if (tag == TAG_CHAR && value >= 0 && value <= 255) return text::char_literal(uint8_t(value));
    if (tag == TAG_NUMBER) return std::to_string(value);
    if (tag == TAG_LABEL) {
      std::string name = label_of(value);
      if (!name.empty()) return "/" + name + "/";
    }
    return "%" + std::to_string(tag) + " " + std::to_string(value);
  }

  std::string instruction_text(const Item& it) const {
    const OpInfo& op = op_of(it);
    std::string s = op.mnemonic;
    const uint8_t* p = &img_[it.at];
    auto num = [](int v) { return " " + std::to_string(v); };
    switch (op.operands) {
      case Operands::None: break;
      case Operands::Symbol: s += " " + symbol_text(p[1], i16_at(img_, it.at + 2)); break;
      case Operands::Chars:
      case Operands::Name: s += " " + text::quote_bytes(p + 2, p[1]); break;
      case Operands::Index: s += num(p[1]); break;
      case Operands::TwoIndexes: s += num(p[1]) + num(p[2]); break;
      case Operands::Distance: {
        std::string name = p[1] ? label_of(int64_t(it.at) + p[1]) : std::string();
        s += name.empty() ? num(p[1]) : " /" + name + "/";
        break;
      }
      case Operands::CodeOffset: s += " " + offset_text(i16_at(img_, it.at + 1)); break;
      case Operands::SetTest:
        s += num(p[1]);
        s +=
            (p[2] == 't' || p[2] == 'u' || p[2] == 'z') ? std::string(" ") + char(p[2]) : num(p[2]);
        s += num(p[3]);
        break;
      case Operands::Builtin: s += " " + builtin_text(p[1]); break;
      case Operands::Slot: {
        uint32_t v =
            uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 24;
        if (v != 0) {
          char buf[16];
          std::snprintf(buf, sizeof buf, " 0x%08X", v);
          s += buf;
        }
        break;
      }
    }
    return s;
  }

  const std::vector<uint8_t>& img_;
  DisOptions options_;
  std::vector<Item> items_;
  std::map<size_t, size_t> starts_;  // instruction offset -> item index
  std::set<size_t> targets_;         // offsets the code mentions, on instructions
  std::map<size_t, Descriptor> descriptors_;
  std::map<size_t, std::string> labels_;
  std::set<std::string> used_;
  std::string out_;
  bool last_was_stub_ = false;
};

}  // namespace

std::string disassemble(const std::vector<uint8_t>& image, const DisOptions& options) {
  return Disassembler(image, options).run();
}

}  // namespace rf2
