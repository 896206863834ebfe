// PLACEHOLDER: prints every byte as raw data; the decoding disassembler is
// still to be written. The output already assembles back to the same bytes.
#include <sstream>

#include "asm/asm.h"

namespace rf2 {

std::string disassemble(const std::vector<uint8_t>& image, const DisOptions&) {
  std::ostringstream out;
  for (size_t i = 0; i < image.size(); i += 16) {
    out << ".bytes";
    for (size_t j = i; j < image.size() && j < i + 16; ++j) out << ' ' << int(image[j]);
    out << '\n';
  }
  return out.str();
}

}  // namespace rf2
