// The instruction table (ops.def) as data: the opcode map of the engine and
// the operand layouts that the assembler and the disassembler share.
#pragma once
#include <array>
#include <cstdint>

namespace rf2 {

enum class Operands : uint8_t {
  None,        // no operands
  Symbol,      // tag (u8), value (i16 little-endian)
  Chars,       // n (u8), then n bytes
  Index,       // element table index (u8)
  TwoIndexes,  // two element table indexes (u8, u8)
  Distance,    // distance from the opcode byte (u8)
  CodeOffset,  // code offset (i16 little-endian)
  SetTest,     // mode (u8), kind (u8), index (u8)
  Name,        // n (u8), then n name bytes
  Builtin,     // built-in number (u8)
  Slot,        // 4-byte cell slot
};

// Bytes an instruction of this layout occupies at least, opcode included.
constexpr int min_length(Operands o) {
  switch (o) {
    case Operands::None: return 1;
    case Operands::Symbol: return 4;
    case Operands::Chars: return 2;
    case Operands::Index: return 2;
    case Operands::TwoIndexes: return 3;
    case Operands::Distance: return 2;
    case Operands::CodeOffset: return 3;
    case Operands::SetTest: return 4;
    case Operands::Name: return 2;
    case Operands::Builtin: return 2;
    case Operands::Slot: return 5;
  }
  return 1;
}

struct OpInfo {
  uint8_t byte;
  char letter;           // 0 when the instruction has no letter mnemonic
  const char* mnemonic;  // descriptive mnemonic of the text form
  Operands operands;
  const char* name;  // descriptive name
};

enum OpIndex : uint8_t {
#define OP(h, byte, letter, mn, ops, name) OPI_##h,
#include "isa/ops.def"
#undef OP
  kOpCount
};
static_assert(kOpCount == 43, "the instruction set has 43 instructions");

constexpr uint8_t kNoInstruction = 255;

inline constexpr std::array<OpInfo, kOpCount> kOps = {{
#define OP(h, byte, letter, mn, ops, name) {byte, letter, mn, Operands::ops, name},
#include "isa/ops.def"
#undef OP
}};

// The opcode bytes that the engine, the built-ins and the tools also read or
// write as data.
inline constexpr uint8_t kDescriptorByte = kOps[OPI_op_skip_descriptor].byte;  // '0'
inline constexpr uint8_t kCreateCellByte = kOps[OPI_op_create_cell].byte;      // '1'
inline constexpr uint8_t kCellContentByte = kOps[OPI_op_cell_content].byte;    // '2'
inline constexpr uint8_t kCallBuiltinByte = kOps[OPI_op_call_builtin].byte;    // 0x00
inline constexpr uint8_t kLengthenByte = kOps[OPI_op_lengthen].byte;           // 'K'

// An image begins with the entry function's code: its descriptor, or the
// create exchange cell instructions of its cells.
constexpr bool image_start_ok(uint8_t first_byte) {
  return first_byte == kDescriptorByte || first_byte == kCreateCellByte;
}

// Opcode map: byte -> handler number, kNoInstruction for bytes without one.
constexpr std::array<uint8_t, 256> build_opcode_map() {
  std::array<uint8_t, 256> map{};
  for (auto& e : map) e = kNoInstruction;
  for (int i = 0; i < kOpCount; ++i) map[kOps[i].byte] = static_cast<uint8_t>(i);
  return map;
}
inline constexpr std::array<uint8_t, 256> kOpcodeMap = build_opcode_map();

// Dispatch index: byte -> handler number, kOpCount for bytes without one.
constexpr std::array<uint8_t, 256> build_dispatch_index() {
  std::array<uint8_t, 256> index{};
  for (int b = 0; b < 256; ++b)
    index[b] = kOpcodeMap[b] == kNoInstruction ? uint8_t(kOpCount) : kOpcodeMap[b];
  return index;
}
inline constexpr std::array<uint8_t, 256> kDispatchIndex = build_dispatch_index();

// Fixed part of each byte's instruction length; 1 for bytes without one, so
// that dispatch rejects them through the same bound check.
constexpr std::array<uint8_t, 256> build_min_lengths() {
  std::array<uint8_t, 256> len{};
  for (auto& e : len) e = 1;
  for (int i = 0; i < kOpCount; ++i)
    len[kOps[i].byte] = static_cast<uint8_t>(min_length(kOps[i].operands));
  return len;
}
inline constexpr std::array<uint8_t, 256> kMinLength = build_min_lengths();

constexpr int kMaxFixedLength = 5;  // the longest fixed part: '2' and its slot
static_assert([] {
  for (auto l : kMinLength)
    if (l > kMaxFixedLength) return false;
  return true;
}());

}  // namespace rf2
