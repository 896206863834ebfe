// The buffered-file layer: file blocks over POSIX descriptors.
#include "builtins/buffered_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "machine/streams.h"

namespace rf2 {

namespace {

// Writes the bytes waiting in a block being written.
bool flush(FileBlock& f) {
  if (f.position == 0) return true;
  if (!write_all(f.fd, f.buffer, size_t(f.position))) {
    f.write_failed = true;
    return false;
  }
  f.base += f.position;
  f.position = 0;
  return true;
}

int open_flags(char mode) {
  switch (mode) {
    case 'r': return O_RDONLY;
    case 'w': return O_WRONLY | O_CREAT | O_TRUNC;
    case 'a': return O_WRONLY | O_CREAT | O_APPEND;
    default: return -1;
  }
}

// Refills the buffer from the descriptor's offset, never past the size at
// open. Returns 0, kEndOfFile or kReadError.
int refill(FileBlock& f) {
  off_t at = ::lseek(f.fd, 0, SEEK_CUR);
  if (at < 0) return kReadError;
  f.base = at;
  f.position = f.count = 0;
  int64_t n = f.size_at_open - f.base;
  // A seek beyond the size at open leaves nothing to read: end of file.
  if (n <= 0) return kEndOfFile;
  if (n > kFileBlock) n = kFileBlock;
  ssize_t got;
  do got = ::read(f.fd, f.buffer, size_t(n));
  while (got < 0 && errno == EINTR && !io_interrupted());
  if (got < 0) return kReadError;
  if (got == 0) return kEndOfFile;
  f.count = int32_t(got);
  return 0;
}

#ifdef RF2_FUZZING
// Fuzzed images name files at random, and the fuzzer may run with every
// right on the machine: a mutated "/dev/full" can name a disk. In fuzzing
// builds a program may open only names without a '/', the files of the
// directory it runs in, and the two devices that the tests write to; any
// other name fails to open.
bool fuzzing_may_open(const char* name) {
  if (!std::strcmp(name, "/dev/null") || !std::strcmp(name, "/dev/full")) return true;
  return std::strchr(name, '/') == nullptr;
}
#endif

}  // namespace

int file_open(const char* name, char mode, FileBlock& f) {
  int flags = open_flags(mode);
  if (flags < 0) return -1;
#ifdef RF2_FUZZING
  if (!fuzzing_may_open(name)) return -1;
#endif
  int fd;
  do fd = ::open(name, flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR && !io_interrupted());
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return -1;
  }
  f.position = f.count = 0;
  f.fd = fd;
  f.mode = mode;
  f.write_failed = false;
  f.size_at_open = st.st_size;
  f.base = mode == 'a' ? f.size_at_open : 0;
  if (f.writing()) watch_waiting_bytes(&f.fd, f.buffer, &f.position);
  return fd;
}

FileBlock::~FileBlock() {
  if (fd >= 0 && writing()) unwatch_waiting_bytes(buffer);
}

int file_read_byte(FileBlock& f) {
  // Bytes waiting to be written are not bytes of the file yet.
  if (f.writing()) return kReadError;
  if (f.position == f.count)
    if (int r = refill(f)) return r;
  return f.buffer[f.position++];
}

int file_write_bytes(const uint8_t* bytes, size_t n, FileBlock& f) {
  // A file opened for reading has a read-only descriptor: the failure is
  // reported now rather than when a full buffer or the close is written.
  if (!f.writing()) return -1;
  while (n > 0) {
    if (f.position == kFileBlock && !flush(f)) return -1;
    size_t room = size_t(kFileBlock - f.position);
    size_t k = n < room ? n : room;
    std::memcpy(f.buffer + f.position, bytes, k);
    f.position += int32_t(k);
    bytes += k;
    n -= k;
  }
  return 0;
}

int file_write_byte(uint8_t byte, FileBlock& f) { return file_write_bytes(&byte, 1, f); }

int file_seek(int64_t offset, FileBlock& f) {
  if (f.writing()) {
    if (!flush(f)) return kFlushFailed;
    if (::lseek(f.fd, off_t(offset), SEEK_SET) < 0) return kSeekFailed;
    f.base = offset;
    return 0;
  }
  if (f.base <= offset && offset <= f.base + f.count) {
    f.position = int32_t(offset - f.base);
    return 0;
  }
  f.position = f.count;  // the buffer counts as used up
  if (::lseek(f.fd, off_t(offset), SEEK_SET) < 0) return kSeekFailed;
  return 0;
}

int file_close(FileBlock& f) {
  bool written = !f.writing() || flush(f);
  int reason = errno;
  if (f.writing()) unwatch_waiting_bytes(f.buffer);
  f.position = 0;
  int r = ::close(f.fd);
  f.fd = -1;
  if (written) return r;
  errno = reason;  // the failed write's, not what the close left
  return kFlushFailed;
}

}  // namespace rf2
