// Reading a source for the compiler, rf2c and `rf2 x.ref` alike: at most
// kMaxSourceBytes, so that an endless or huge input is refused promptly.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "compiler/compiler.h"

namespace rf2::compiler {

bool read_source(int fd, std::string& text, std::string& reason) {
  text.clear();
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    reason = std::strerror(EISDIR);
    return false;
  }
  try {
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        uint64_t(st.st_size) <= kMaxSourceBytes)
      text.reserve(size_t(st.st_size));
    char chunk[65536];
    for (;;) {
      // One byte past the limit tells a source that is too long.
      size_t want = kMaxSourceBytes + 1 - text.size();
      ssize_t n = ::read(fd, chunk, want < sizeof chunk ? want : sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reason = std::strerror(errno);
        return false;
      }
      if (n == 0) return true;
      text.append(chunk, size_t(n));
      if (text.size() > kMaxSourceBytes) {
        text.clear();
        text.shrink_to_fit();
        reason = "longer than " + std::to_string(kMaxSourceBytes >> 20) + " MiB (" +
                 std::to_string(kMaxSourceBytes) + " bytes), the longest source the compiler reads";
        return false;
      }
    }
  } catch (const std::bad_alloc&) {
    text.clear();
    text.shrink_to_fit();
    reason = std::strerror(ENOMEM);
    return false;
  }
}

}  // namespace rf2::compiler
