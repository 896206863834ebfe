// The text form of program images: the assembler and the disassembler. Both
// read the one instruction table (ops.def) and the built-in table.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "isa/image.h"

namespace rf2 {

// The longest file rf2dis reads: 1 MiB, 32 times the longest image rf2
// loads, so that the longer files rf2asm --no-limit makes still print.
constexpr size_t kMaxDisassembledBytes = size_t(1) << 20;
// The longest text form rf2asm reads: 64 MiB. rf2dis -l prints at most
// about 53 bytes a byte (a line of its own for each one-byte instruction),
// so the listing of any file rf2dis reads is shorter; the text of the
// longest image rf2 loads is under 2 MiB.
constexpr size_t kMaxTextFormBytes = size_t(64) << 20;

struct AsmOptions {
  size_t size_limit = kMaxImage;  // longest image accepted; 0 for no limit
};

struct AsmResult {
  std::vector<uint8_t> image;
  // "FILE:LINE:COLUMN: error: message" lines; the image is meaningless when
  // any is present.
  std::vector<std::string> errors;
  bool ok() const { return errors.empty(); }
};

// Assembles `source`; `file` names it in error messages.
AsmResult assemble(const std::string& source, const std::string& file,
                   const AsmOptions& options = {});

struct DisOptions {
  bool listing = false;  // offsets and bytes beside each line
};

// Prints an image in the text form; assemble() of the text gives back
// exactly the same bytes, for every input.
std::string disassemble(const std::vector<uint8_t>& image, const DisOptions& options = {});

}  // namespace rf2
