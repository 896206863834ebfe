// The built-in functions (builtins.def) as data: the built-in map from number
// to routine slot, and the mnemonics that the assembler, the disassembler and
// the compiler share.
#pragma once
#include <array>
#include <cstdint>

namespace rf2 {

struct BuiltinInfo {
  uint8_t number;
  uint8_t slot;
  const char* mnemonic;
  const char* name;
};

inline constexpr BuiltinInfo kBuiltins[] = {
#define BUILTIN(number, slot, routine, mnemonic, name) {number, slot, mnemonic, name},
#include "isa/builtins.def"
#undef BUILTIN
};
inline constexpr int kBuiltinCount = int(sizeof kBuiltins / sizeof kBuiltins[0]);
static_assert(kBuiltinCount == 35, "35 built-in numbers have a routine");

constexpr uint8_t kNoRoutine = 255;

// The routine slot whose routine returns at once and builds nothing; no
// built-in number leads to it.
constexpr uint8_t kNothingSlot = 29;
static_assert([] {
  for (const auto& b : kBuiltins)
    if (b.slot == kNothingSlot) return false;
  return true;
}());

// Built-in map: number -> routine slot, kNoRoutine for numbers without one.
constexpr std::array<uint8_t, 256> build_builtin_map() {
  std::array<uint8_t, 256> map{};
  for (auto& e : map) e = kNoRoutine;
  for (const auto& b : kBuiltins) map[b.number] = b.slot;
  return map;
}
inline constexpr std::array<uint8_t, 256> kBuiltinMap = build_builtin_map();

}  // namespace rf2
