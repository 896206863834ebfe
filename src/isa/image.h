// The program image as a file: what the interpreter loads and the assembler
// writes.
#pragma once
#include <cstdint>

namespace rf2 {

// Longest image the loader accepts; keeps every code offset in 0..32767.
constexpr int32_t kMaxImage = 32500;

}  // namespace rf2
