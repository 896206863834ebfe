// Instructions as the code generator makes them, before their offsets are
// known: the operands of the instruction table (isa/ops.def), with labels
// of the function and entities (functions, cells, stubs) named symbolically.
// Layout turns them into image bytes and into the text form.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/ast.h"

namespace rf2::compiler {

struct Ins {
  uint8_t op = 0;         // opcode byte
  bool is_label = false;  // a label definition, no bytes: `label` is its id
  int32_t a = 0;          // Symbol: tag; Index: k; TwoIndexes: a; SetTest: mode; Builtin: number
  int32_t b = 0;          // Symbol: value; TwoIndexes: b; SetTest: kind
  int32_t c = 0;          // SetTest: index
  std::string bytes;      // Chars, Name
  int label = -1;         // Distance: the target label; label definition: its id
  int entity = -1;        // CodeOffset, or a Symbol of tag 2: the entity named
  int defines = -1;       // this instruction's offset is this entity's offset
  bool glue = false;      // nothing may be placed between this and the next one
  std::string comment;    // for the text form
  std::string text;       // replaces the instruction's own line in the text form
  bool no_text = false;   // folded into another line of the text form
  Pos pos;                // the source element it was made from (line 0: none)
  int sentence = -1;      // the sentence of its function it belongs to
};

// The byte length of an instruction (0 for a label definition).
int length(const Ins& i);

// One function's code, as laid out in the image.
struct Block {
  int entity = -1;      // the function whose code this is
  std::string heading;  // comment line(s) before it in the text form
  std::vector<Ins> code;
};

struct EntityName {
  std::string name;   // as written: the descriptor's bytes
  std::string label;  // a unique label of the text form
};

// Where an instruction of a block landed in the image, for the source map.
struct Placed {
  int block = 0;
  int index = 0;  // in the block's code
  int offset = 0;
};

struct Image {
  std::vector<uint8_t> bytes;
  std::string text;
  std::vector<int> block_start;  // image offset of each block, and the end after the last
  std::vector<Placed> placed;    // every instruction with bytes, in image order
};

// Lays the blocks out one after another and resolves every label and
// entity reference. Reports a block that passes the image limit.
bool lay_out(const std::vector<Block>& blocks, const std::vector<EntityName>& names,
             const std::vector<Pos>& entity_pos, bool text_form, Image& out, Diags& diags);

// Puts forward hops into the code of one sentence whose first instruction is
// an alternative to `next` (a label just past the sentence), so that every
// alternative lands within the 255 bytes an 'L' reaches. New label ids come
// from `next_label`. False when no layout fits.
bool place_hops(std::vector<Ins>& code, int& next_label);

}  // namespace rf2::compiler
