// Code layout: forward hops for alternatives that would reach too far, the
// offsets of every function, and the image bytes and text form made from
// the one list of instructions, through the instruction table.
#include <map>

#include "asm/lexer.h"
#include "compiler/code.h"
#include "isa/builtin_table.h"
#include "isa/opcodes.h"
#include "machine/limits.h"

namespace rf2::compiler {

namespace {

// Two lookups: kOpcodeMap turns the opcode byte into an index of kOps, where the mnemonic and
// operand kind stand. length() and both output passes of lay_out() go through here, so they agree
// on each instruction's shape.
const OpInfo& info(uint8_t op) { return kOps[kOpcodeMap[op]]; }

// The farthest an 'L' reaches, counted from its own opcode byte.
constexpr int kReach = 255;

}  // namespace

// The number of image bytes lay_out() writes for `i`; the two must match exactly, or the offsets
// of the first pass miss the bytes of the second. A text costs the opcode, a count byte and its
// bytes: three characters take 5.
int length(const Ins& i) {
  if (i.is_label) return 0;
  const OpInfo& o = info(i.op);
  switch (o.operands) {
    case Operands::Chars:
    case Operands::Name: return 2 + int(i.bytes.size());
    default: return min_length(o.operands);
  }
}

// Keeps the sentence's alternative, which must be code[0], within reach of its end by inserting
// relays. Each round measures the code, splits it at the farthest permitted boundary and goes on
// from the relay just inserted. False means that no boundary was permitted; relays placed before
// that stay in `code`.
bool place_hops(std::vector<Ins>& code, int& next_label) {
  // The alternative that must reach the end of the sentence: code[pending].
  size_t pending = 0;
  while (true) {
    int total = 0;
    // Measured anew each round, since every relay adds 6 bytes. The extra last element holds the
    // end, so off[k + 1] is valid for the last instruction too.
    std::vector<int> off(code.size() + 1);
    for (size_t k = 0; k < code.size(); ++k) {
      off[k] = total;
      total += length(code[k]);
    }
    off[code.size()] = total;
    if (total - off[pending] <= kReach) return true;
    // The farthest boundary after which the hop's 'L' (3 bytes further on,
    // past the jump over it) still lies within reach.
    size_t best = 0;
    for (size_t k = pending; k < code.size(); ++k) {
      // A glued instruction must stay next to its successor, so the code cannot be split after it.
      if (code[k].glue) continue;
      // With the alternative at 10, a boundary at 262 is the last that fits: 262 + 3 - 10 = 255.
      // Offsets never fall, so the search can stop at the first that is too far.
      if (off[k + 1] + 3 - off[pending] > kReach) break;
      best = k + 1;
    }
    if (best == 0) return false;
    int hop = next_label++, cont = next_label++;
    // An alternative followed at once by a failure acts as a jump: normal flow sets `cont` and
    // fails into it, 6 bytes further on. A failure earlier in the sentence lands on `hop` instead,
    // where the same pair passes it on to the old target.
    Ins jump;
    jump.op = 0x4C;
    jump.label = cont;
    jump.comment = "jump over the hop below";
    Ins fail;
    fail.op = 0x7A;
    Ins hop_def;
    hop_def.is_label = true;
    hop_def.label = hop;
    Ins hop_alt;
    hop_alt.op = 0x4C;
    // The old target must be copied here before code[pending] is pointed at the hop below.
    hop_alt.label = code[pending].label;
    hop_alt.comment = "a hop on the way to the next sentence";
    Ins cont_def;
    cont_def.is_label = true;
    cont_def.label = cont;
    code[pending].label = hop;
    std::vector<Ins> ins{jump, fail, hop_def, hop_alt, fail, cont_def};
    code.insert(code.begin() + long(best), ins.begin(), ins.end());
    // Index 3 of the inserted six is hop_alt, which now carries the old target and has to reach
    // the end itself.
    pending = best + 3;
  }
}

namespace {

std::string quote(const std::string& s) {
  return text::quote_bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

// Works in passes: the first fixes the offset of every label and entity, the second writes bytes,
// and the third, on request, writes text. Forward references need no patching because all offsets
// are known before the first byte. False comes with an error in `diags`.
bool lay_out(const std::vector<Block>& blocks, const std::vector<EntityName>& names,
             const std::vector<Pos>& entity_pos, bool text_form, Image& out, Diags& diags) {
  std::map<int, int> label_off;
  std::map<int, std::string> label_name;
  std::vector<int> entity_off(names.size(), -1);
  int off = 0;
  int over = -1;  // the first block that ends past the limit
  out.block_start.clear();
  out.placed.clear();
  for (const Block& b : blocks) {
    int local = 0;
    out.block_start.push_back(off);
    for (const Ins& i : b.code) {
      // Labels take no bytes, so only real instructions are recorded: block index, index within
      // the block, offset.
      if (!i.is_label)
        out.placed.push_back({int(out.block_start.size() - 1), int(&i - b.code.data()), off});
      if (i.is_label && i.label >= 0) {
        label_off[i.label] = off;
        // The count restarts with each block, so the first label of an entity labelled F is F$1.
        label_name[i.label] = names[size_t(b.entity)].label + "$" + std::to_string(++local);
      }
      // Taken before the length is added, so the entity begins at this very instruction.
      if (i.defines >= 0) entity_off[size_t(i.defines)] = off;
      off += length(i);
    }
    // Only the first block past the limit is kept, but the loop runs on so that the message can
    // give the full size.
    if (off > kMaxImage && over < 0) over = b.entity;
  }
  // A closing entry: block k occupies block_start[k] up to block_start[k + 1], the last block
  // included.
  out.block_start.push_back(off);
  if (over >= 0) {
    diags.error(entity_pos[size_t(over)], "the image passes its limit of " +
                                              std::to_string(kMaxImage) + " bytes in the code of " +
                                              names[size_t(over)].name +
                                              " (the whole image "
                                              "would be " +
                                              std::to_string(off) + " bytes)");
    return false;
  }
  // Bytes.
  std::vector<uint8_t>& img = out.bytes;
  img.clear();
  img.reserve(size_t(off));
  // Low byte first, negative values in two's complement: 300 becomes 2C 01.
  auto put16 = [&](int32_t v) {
    img.push_back(uint8_t(v & 0xFF));
    img.push_back(uint8_t((v >> 8) & 0xFF));
  };
  for (const Block& b : blocks) {
    for (const Ins& i : b.code) {
      if (i.is_label) continue;
      size_t at = img.size();
      const OpInfo& o = info(i.op);
      img.push_back(i.op);
      switch (o.operands) {
        case Operands::None: break;
        case Operands::Symbol:
          img.push_back(uint8_t(i.a));
          put16(i.entity >= 0 ? entity_off[size_t(i.entity)] : i.b);
          break;
        case Operands::Chars:
        case Operands::Name:
          img.push_back(uint8_t(i.bytes.size()));
          for (char c : i.bytes) img.push_back(uint8_t(c));
          break;
        case Operands::Index: img.push_back(uint8_t(i.a)); break;
        case Operands::TwoIndexes:
          img.push_back(uint8_t(i.a));
          img.push_back(uint8_t(i.b));
          break;
        case Operands::Distance: {
          // Counted from the opcode byte, not from the operand: an alternative at 10 with its
          // target at 16 stores 6. Targets lie strictly ahead, and the distance has to fit one
          // byte.
          int d = label_off.at(i.label) - int(at);
          if (d < 1 || d > kReach) {
            diags.error(entity_pos[size_t(b.entity)], "internal error: an alternative of " +
                                                          names[size_t(b.entity)].name +
                                                          " does not reach its target");
            return false;
          }
          img.push_back(uint8_t(d));
          break;
        }
        case Operands::CodeOffset: put16(entity_off[size_t(i.entity)]); break;
        case Operands::SetTest:
          img.push_back(uint8_t(i.a));
          img.push_back(uint8_t(i.b));
          img.push_back(uint8_t(i.c));
          break;
        case Operands::Builtin: img.push_back(uint8_t(i.a)); break;
        case Operands::Slot:
          for (int k = 0; k < 4; ++k) img.push_back(0);
          break;
      }
    }
  }
  if (!text_form) return true;
  // The text form.
  std::string& t = out.text;
  t.clear();
  t += "; " + std::to_string(img.size()) + " bytes, made by rf2c\n";
  for (const Block& b : blocks) {
    t += "\n";
    t += b.heading;
    for (const Ins& i : b.code) {
      if (i.no_text) continue;
      if (i.is_label) {
        // A label with a negative number is no target; it only carries a comment line into the
        // text form.
        if (i.label >= 0)
          t += label_name[i.label] + ":\n";
        else
          t += "; " + i.comment + "\n";
        continue;
      }
      std::string line;
      // An instruction with text of its own is shown by it in place of the mnemonic and operands.
      if (!i.text.empty()) {
        line = i.text;
      } else {
        const OpInfo& o = info(i.op);
        line = "  " + std::string(o.mnemonic);
        switch (o.operands) {
          case Operands::None: break;
          case Operands::Symbol:
            // The order of the cases matters: an entity reference wins over tag and value, then
            // come character literals and plain numbers, and any other tag is written out as %tag
            // value.
            if (i.entity >= 0)
              line += " /" + names[size_t(i.entity)].label + "/";
            else if (i.a == 0 && i.b >= 0 && i.b <= 255)
              line += " " + text::char_literal(uint8_t(i.b));
            else if (i.a == 4)
              line += " " + std::to_string(i.b);
            else
              line += " %" + std::to_string(i.a) + " " + std::to_string(i.b);
            break;
          case Operands::Chars:
          case Operands::Name: line += " " + quote(i.bytes); break;
          case Operands::Index: line += " " + std::to_string(i.a); break;
          case Operands::TwoIndexes:
            line += " " + std::to_string(i.a) + " " + std::to_string(i.b);
            break;
          case Operands::Distance: line += " /" + label_name.at(i.label) + "/"; break;
          case Operands::CodeOffset: line += " /" + names[size_t(i.entity)].label + "/"; break;
          case Operands::SetTest:
            line += " " + std::to_string(i.a) + " " + std::string(1, char(i.b)) + " " +
                    std::to_string(i.c);
            break;
          case Operands::Builtin: {
            std::string m = std::to_string(i.a);
            for (const auto& bi : kBuiltins)
              if (bi.number == i.a) m = bi.mnemonic;
            line += " " + m;
            break;
          }
          case Operands::Slot: break;
        }
      }
      if (!i.comment.empty()) {
        // Comments line up at column 22; a longer line gets a single space instead.
        if (line.size() < 22)
          line.resize(22, ' ');
        else
          line += " ";
        line += "; " + i.comment;
      }
      t += line + "\n";
    }
  }
  return true;
}

}  // namespace rf2::compiler
