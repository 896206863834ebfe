// The assembler of the text form: one instruction or directive a line.
#include <map>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "asm/asm.h"
#include "asm/lexer.h"
#include "isa/builtin_table.h"
#include "isa/opcodes.h"
#include "isa/tags.h"

namespace rf2 {

using text::Tok;
using text::Token;

namespace {

// Turns the text form into image bytes in one pass over the lines, then patches in the label
// operands. Each line is lexed into a token list; the operand readers consume it from a shared
// position and append bytes to the growing image, whose size serves as the current code offset. An
// operand that names a label writes zero bytes and leaves a fixup, so a label may be used before
// the line that defines it. Errors collect without stopping the pass, and a single one empties the
// resulting image.
struct Fixup {
  // Value16 patches two bytes with the label's own offset; Distance patches one byte with the
  // label's offset less that of the opcode.
  enum Kind { Value16, Distance } kind;
  size_t at;      // where the operand bytes go
  size_t opcode;  // offset of the instruction's opcode byte
  std::string label;
  int line;
  int column;
};

// One object serves one run: labels, fixups and the line count build up across lines and are not
// reset.
class Assembler {
 public:
  Assembler(const std::string& file, const AsmOptions& options) : file_(file), options_(options) {}

  AsmResult run(const std::string& source) {
    std::istringstream in(source);
    std::string line;
    int limit_line = 0;  // the line on which the image passed the limit
    while (std::getline(in, line)) {
      ++line_no_;
      assemble_line(line);
      // Checked after each line, but only the first line over the limit is kept. Assembly goes on,
      // so that the message can give the full size.
      if (!limit_line && options_.size_limit && image_.size() > options_.size_limit)
        limit_line = line_no_;
    }
    // Needs the labels of all lines, and must come before the image is moved out, since it patches
    // the image in place.
    resolve();
    if (limit_line) {
      std::ostringstream msg;
      msg << "the image passes the " << options_.size_limit << "-byte limit of an image here ("
          << image_.size() << " bytes in all)";
      // The line and column are given outright: by now the token list belongs to the last line
      // read, not to this one.
      error(msg.str(), limit_line, 1);
    }
    result_.image = std::move(image_);
    if (!result_.ok()) result_.image.clear();
    return std::move(result_);
  }

 private:
  // "FILE:LINE:COLUMN: error: message"; the column is by default that of
  // the token at hand, or of the line's last token when all are read.
  void error(const std::string& message, int line = 0, int column = 0) {
    // Column 0 asks for the default, which is 1 when the line has no tokens.
    if (!column) column = more() ? toks_[pos_].column : toks_.empty() ? 1 : toks_.back().column;
    std::ostringstream msg;
    msg << file_ << ":" << (line ? line : line_no_) << ":" << column << ": error: " << message;
    result_.errors.push_back(msg.str());
  }

  // Binds the name to the current end of the image, so it must run before the bytes it labels are
  // emitted. A second definition is reported and the first one stays in force.
  void define(const std::string& name, int column) {
    auto it = label_lines_.find(name);
    if (it != label_lines_.end()) {
      error("label '" + name + "' is defined twice (first on line " + std::to_string(it->second) +
                ")",
            0, column);
      return;
    }
    labels_[name] = int64_t(image_.size());
    label_lines_[name] = line_no_;
  }

  void emit(uint8_t b) { image_.push_back(b); }
  // Low byte first, negatives in two's complement: -2 goes out as FE FF.
  void emit16(int64_t v) {
    emit(uint8_t(v & 0xFF));
    emit(uint8_t((v >> 8) & 0xFF));
  }

  // ---- operand readers; each consumes tokens from pos_ -----------------

  bool more() const { return pos_ < toks_.size(); }
  const Token* peek() const { return more() ? &toks_[pos_] : nullptr; }

  // Takes a character as its numeric value too. Both bounds are inclusive, and the token is
  // consumed even when its value is out of range.
  bool number(int64_t lo, int64_t hi, int64_t& v, const char* what) {
    const Token* t = peek();
    if (!t || (t->kind != Tok::Number && t->kind != Tok::Char)) {
      error(std::string("expected ") + what);
      return false;
    }
    v = t->value;
    // Saved before the position moves on, so that a range error points at this token and not at
    // the next.
    int column = t->column;
    ++pos_;
    if (v < lo || v > hi) {
      std::ostringstream msg;
      msg << what << " " << v << " is outside " << lo << ".." << hi;
      error(msg.str(), 0, column);
      return false;
    }
    return true;
  }

  // A 16-bit value: a number, a character, or a label (its code offset).
  bool value16(size_t opcode) {
    const Token* t = peek();
    if (t && (t->kind == Tok::LabelRef || t->kind == Tok::Ident)) {
      // The fixup takes the image size before the two placeholder bytes go out, so it points at
      // the low byte. The line and column are kept for errors found only in resolve().
      fixups_.push_back({Fixup::Value16, image_.size(), opcode, t->text, line_no_, t->column});
      emit16(0);
      ++pos_;
      return true;
    }
    int64_t v;
    if (!number(-32768, 32767, v, "16-bit value")) return false;
    emit16(v);
    return true;
  }

  // tag (u8), value (i16): 'c' | number | /LABEL/ | %T value
  bool symbol(size_t opcode) {
    const Token* t = peek();
    if (!t) {
      error("expected a symbol: 'c', a number, /LABEL/ or %TAG VALUE");
      return false;
    }
    switch (t->kind) {
      case Tok::Char:
        emit(TAG_CHAR);
        emit16(t->value);
        ++pos_;
        return true;
      case Tok::Number: {
        int64_t v;
        if (!number(-32768, 32767, v, "number")) return false;
        emit(TAG_NUMBER);
        emit16(v);
        return true;
      }
      // The token is left unread here: value16() takes the same token as the label, after the tag
      // byte is in place.
      case Tok::LabelRef: emit(TAG_LABEL); return value16(opcode);
      case Tok::Tag:
        emit(uint8_t(t->value));
        ++pos_;
        return value16(opcode);
      default: error("expected a symbol: 'c', a number, /LABEL/ or %TAG VALUE"); return false;
    }
  }

  // n (u8) and n bytes from strings, characters and byte values.
  bool byte_string(bool allow_ident) {
    // Gathered first, because the count byte goes out ahead of the bytes.
    std::string bytes;
    int column = more() ? toks_[pos_].column : 0;
    while (more()) {
      const Token& t = toks_[pos_];
      if (t.kind == Tok::String || (allow_ident && t.kind == Tok::Ident)) {
        bytes += t.text;
      } else if (t.kind == Tok::Char || t.kind == Tok::Number) {
        if (t.value < 0 || t.value > 255) {
          error("byte value " + t.text + " is outside 0..255");
          return false;
        }
        bytes.push_back(char(t.value));
      } else {
        break;
      }
      ++pos_;
    }
    if (bytes.size() > 255) {
      error("at most 255 bytes fit after a count byte, this has " + std::to_string(bytes.size()), 0,
            column);
      return false;
    }
    // With no operands at all this writes a count of 0 and nothing more.
    emit(uint8_t(bytes.size()));
    for (char c : bytes) emit(uint8_t(c));
    return true;
  }

  // Expects the opcode byte to be in the image already, at offset `opcode`. False means an error
  // was reported, and the caller then drops the rest of the line.
  bool operands(const OpInfo& op, size_t opcode) {
    int64_t v;
    switch (op.operands) {
      case Operands::None: return true;
      case Operands::Symbol: return symbol(opcode);
      case Operands::Chars: return byte_string(false);
      case Operands::Name: return byte_string(true);
      case Operands::Index:
        if (!number(0, 255, v, "table index")) return false;
        emit(uint8_t(v));
        return true;
      case Operands::TwoIndexes:
        for (int i = 0; i < 2; ++i) {
          if (!number(0, 255, v, "table index")) return false;
          emit(uint8_t(v));
        }
        return true;
      case Operands::Distance: {
        const Token* t = peek();
        if (t && (t->kind == Tok::Ident || t->kind == Tok::LabelRef)) {
          fixups_.push_back({Fixup::Distance, image_.size(), opcode, t->text, line_no_, t->column});
          emit(0);
          ++pos_;
          return true;
        }
        // A distance written as a number goes in as it stands, 0 included; the 1..255 rule of
        // resolve() binds labels only.
        if (!number(0, 255, v, "distance")) return false;
        emit(uint8_t(v));
        return true;
      }
      case Operands::CodeOffset: return value16(opcode);
      case Operands::SetTest: {
        if (!number(0, 255, v, "set test mode")) return false;
        emit(uint8_t(v));
        const Token* t = peek();
        // A one-character identifier stands for its character code, so t gives the byte 0x74.
        // Other values can be written as numbers.
        if (t && t->kind == Tok::Ident && t->text.size() == 1) {
          emit(uint8_t(t->text[0]));
          ++pos_;
        } else {
          if (!number(0, 255, v, "set test kind (t, u or z)")) return false;
          emit(uint8_t(v));
        }
        if (!number(0, 255, v, "table index")) return false;
        emit(uint8_t(v));
        return true;
      }
      case Operands::Builtin: {
        const Token* t = peek();
        if (t && t->kind == Tok::Ident) {
          for (const auto& b : kBuiltins) {
            if (t->text == b.mnemonic) {
              emit(b.number);
              ++pos_;
              return true;
            }
          }
          error("unknown built-in '" + t->text + "'");
          return false;
        }
        if (!number(0, 255, v, "built-in number")) return false;
        emit(uint8_t(v));
        return true;
      }
      case Operands::Slot: {
        v = 0;
        // The slot may be left out and is then four zero bytes. A given value goes out low byte
        // first: 0x01020304 becomes 04 03 02 01.
        if (more() && !number(0, 0xFFFFFFFFll, v, "cell slot")) return false;
        for (int i = 0; i < 4; ++i) emit(uint8_t(v >> (8 * i)));
        return true;
      }
    }
    return false;
  }

  const OpInfo* find_op(const Token& t) const {
    // The lexer can hand over a digit as a number, so instructions whose letter is 0, 1 or 2 are
    // matched here, by the token's text.
    if (t.kind == Tok::Number && (t.text == "0" || t.text == "1" || t.text == "2")) {
      for (const auto& op : kOps)
        if (op.letter == t.text[0]) return &op;
    }
    if (t.kind != Tok::Ident) return nullptr;
    // A letter that matches no instruction falls through to the mnemonic lookup.
    if (t.text.size() == 1) {
      for (const auto& op : kOps)
        if (op.letter == t.text[0]) return &op;
    }
    // The descriptive mnemonics, looked up by name: an image of many short
    // instructions is mostly this lookup.
    static const std::unordered_map<std::string_view, const OpInfo*> by_mnemonic = [] {
      // Built once, on first use. The keys are views of the mnemonics in kOps, so no strings are
      // copied.
      std::unordered_map<std::string_view, const OpInfo*> map;
      for (const auto& op : kOps) map.emplace(op.mnemonic, &op);
      return map;
    }();
    auto it = by_mnemonic.find(t.text);
    return it == by_mnemonic.end() ? nullptr : it->second;
  }

  // Writes the descriptor byte, a count byte and the name; the count byte sets the 255 limit. A
  // longer name is reported and nothing is emitted.
  void descriptor(const std::string& name, int column) {
    if (name.size() > 255) {
      error("a function name has at most 255 bytes", 0, column);
      return;
    }
    emit(kDescriptorByte);
    emit(uint8_t(name.size()));
    for (char c : name) emit(uint8_t(c));
  }

  // .func NAME | .cell NAME | .stub NAME BUILTIN | .bytes ... | .fill N [B]
  // Returns false after an error.
  bool directive(const std::string& d) {
    // Set by the lambda below, because the position is already past the name when define() and
    // descriptor() may need to report it.
    int column = 0;  // the name's
    auto name = [&](std::string& out) {
      const Token* t = peek();
      if (!t || (t->kind != Tok::Ident && t->kind != Tok::String)) {
        error(d + " needs a name");
        return false;
      }
      out = t->text;
      column = t->column;
      ++pos_;
      return true;
    };
    std::string n;
    if (d == ".func") {
      if (!name(n)) return false;
      define(n, column);
      descriptor(n, column);
    } else if (d == ".stub") {
      if (!name(n)) return false;
      if (!more()) {
        error(".stub needs a built-in: its number or its mnemonic");
        return false;
      }
      // Defined before the descriptor goes out, so the label names the descriptor and not the
      // built-in call after it.
      define(n, column);
      descriptor(n, column);
      size_t opcode = image_.size();
      emit(kCallBuiltinByte);
      return operands(kOps[OPI_op_call_builtin], opcode);
    } else if (d == ".cell") {
      // '1', the cell function's descriptor, '2' and the empty cell slot;
      // NAME labels the descriptor, as a label naming a cell function must.
      if (!name(n)) return false;
      // Goes out before define(), so the label lies one byte into the line's output. With 10 bytes
      // so far, `.cell AB` puts this byte at 10, the descriptor at 11..14 (label 11), the content
      // byte at 15 and the slot at 16..19.
      emit(kCreateCellByte);
      define(n, column);
      descriptor(n, column);
      emit(kCellContentByte);
      for (int i = 0; i < 4; ++i) emit(0);
    } else if (d == ".bytes") {
      // Unlike byte_string(), this writes no count byte, so a line may hold more than 255 bytes.
      while (more()) {
        const Token& t = toks_[pos_];
        if (t.kind == Tok::String) {
          for (char c : t.text) emit(uint8_t(c));
        } else if ((t.kind == Tok::Number || t.kind == Tok::Char) && t.value >= 0 &&
                   t.value <= 255) {
          emit(uint8_t(t.value));
        } else {
          error(".bytes takes byte values 0..255, characters and strings");
          return false;
        }
        ++pos_;
      }
    } else if (d == ".fill") {
      int64_t count, b = 0;
      // The cap of 1048576 bounds how much memory one short line can ask for; the fill byte is 0
      // when left out.
      if (!number(0, 1 << 20, count, "fill count")) return false;
      if (more() && !number(0, 255, b, "fill byte")) return false;
      image_.insert(image_.end(), size_t(count), uint8_t(b));
    } else {
      // The position is already past the directive's name, hence the step back for the column.
      error("unknown directive '" + d + "'", 0, toks_[pos_ - 1].column);
      return false;
    }
    return true;
  }

  // A line that fails part way leaves the bytes it has emitted. That does no harm, since any error
  // empties the image in run().
  void assemble_line(const std::string& line) {
    std::string err;
    int column = 1;
    if (!text::lex_line(line, toks_, err, &column)) {
      error(err, 0, column);
      return;
    }
    pos_ = 0;
    // Several labels may stand on one line and share an offset. A line with labels alone is
    // complete and names whatever is emitted next.
    while (more() && toks_[pos_].kind == Tok::LabelDef) {
      define(toks_[pos_].text, toks_[pos_].column);
      ++pos_;
    }
    if (!more()) return;
    // This reference stays good through the operand readers, which move the position but never
    // change the token list.
    const Token& head = toks_[pos_];
    if (head.kind == Tok::Ident && head.text[0] == '.') {
      ++pos_;
      if (!directive(head.text)) return;
    } else if (const OpInfo* op = find_op(head)) {
      ++pos_;
      // Taken before the opcode byte is emitted, because distances are counted from that byte.
      size_t opcode = image_.size();
      emit(op->byte);
      if (!operands(*op, opcode)) return;
    } else if (head.kind == Tok::Ident) {
      error("unknown instruction '" + head.text + "'");
      return;
    } else {
      error("expected a label, an instruction or a directive at the start of the line");
      return;
    }
    if (more()) error("unexpected operand after the instruction");
  }

  // Every bad use is reported at its own place; one failure does not end the loop.
  void resolve() {
    for (const Fixup& f : fixups_) {
      auto it = labels_.find(f.label);
      if (it == labels_.end()) {
        error("undefined label '" + f.label + "'", f.line, f.column);
        continue;
      }
      int64_t target = it->second;
      if (f.kind == Fixup::Value16) {
        // The field is a signed 16-bit value, so a larger offset would read back as negative.
        // Offset 300 (0x012C) is stored as 2C 01.
        if (target > 32767) {
          error("label '" + f.label + "' lies past offset 32767", f.line, f.column);
          continue;
        }
        image_[f.at] = uint8_t(target & 0xFF);
        image_[f.at + 1] = uint8_t(target >> 8);
      } else {
        // Counted from the opcode, not from the operand byte: an opcode at 100 and a label at 130
        // give 30. A label at or before the opcode gives 0 or less and is refused.
        int64_t d = target - int64_t(f.opcode);
        if (d < 1 || d > 255) {
          error("label '" + f.label + "' is " + std::to_string(d) +
                    " bytes from the alternative; the distance must be 1..255",
                f.line, f.column);
          continue;
        }
        image_[f.at] = uint8_t(d);
      }
    }
  }

  std::string file_;
  AsmOptions options_;
  AsmResult result_;
  std::vector<uint8_t> image_;
  std::map<std::string, int64_t> labels_;
  // Filled together with labels_; used only to name the first definition in the duplicate error.
  std::map<std::string, int> label_lines_;
  std::vector<Fixup> fixups_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
  int line_no_ = 0;
};

}  // namespace

// A fresh Assembler for each call, so nothing carries over from one source to the next.
AsmResult assemble(const std::string& source, const std::string& file, const AsmOptions& options) {
  return Assembler(file, options).run(source);
}

}  // namespace rf2
