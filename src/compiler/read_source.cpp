// Reading a source for the compiler, rf2c and `rf2 x.ref` alike: at most
// kMaxSourceBytes, so that an endless or huge input is refused promptly.
#include "compiler/compiler.h"
#include "machine/streams.h"

namespace rf2::compiler {

bool read_source(int fd, std::string& text, std::string& reason) {
  return read_bounded(fd, kMaxSourceBytes, "the longest source the compiler reads", text, reason);
}

}  // namespace rf2::compiler
