#include "machine/streams.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "machine/limits.h"

namespace rf2 {

void open_standard_descriptors() {
  // Each closed one is the lowest free descriptor when its turn comes.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got == fd) continue;
    if (got >= 0 && ::dup2(got, fd) == fd) {
      ::close(got);
      continue;
    }
    _exit(71);
  }
}

static std::atomic<bool> io_stopped{false};

void interrupt_io() { io_stopped.store(true, std::memory_order_relaxed); }

bool io_interrupted() { return io_stopped.load(std::memory_order_relaxed); }

void resume_io() { io_stopped.store(false, std::memory_order_relaxed); }

// Waits up to `ms` milliseconds (for ever when negative) for the descriptor
// to be ready; false when it was not in time. A signal ends the wait: a
// bounded one then gives up, an endless one lets the caller look again.
static bool wait_for(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int r = ::poll(&p, 1, ms);
  if (r < 0 && errno == EINTR) return ms < 0;
  return r != 0;  // ready, or an error that the next call reports
}

bool write_all(int fd, const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    size_t k = n;
    if (io_interrupted()) {
      // After a stop request no wait is long: a pipe that takes no bytes in
      // time gets no more, and a write of at most PIPE_BUF bytes to a pipe
      // that has room for them does not block.
      if (!wait_for(fd, POLLOUT, kStopWriteWaitMs)) {
        errno = EAGAIN;
        return false;
      }
      if (k > PIPE_BUF) k = PIPE_BUF;
    }
    ssize_t w = ::write(fd, p, k);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor set non-blocking by whoever shares it: wait as a
      // blocking one would, or, once a stop is requested, as above.
      if (!io_interrupted()) wait_for(fd, POLLOUT, -1);
      continue;
    }
    if (w == 0) errno = EIO;  // wrote nothing, and the platform gave no reason
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string write_error_text(int err) {
  if (err == EAGAIN && io_interrupted())
    return "it took no bytes for " + std::to_string(kStopWriteWaitMs) +
           " ms after the stop request";
  return std::strerror(err);
}

bool read_bounded(int fd, size_t limit, const char* longest, std::string& text,
                  std::string& reason) {
  text.clear();
  struct stat st;
  bool have_stat = ::fstat(fd, &st) == 0;
  if (have_stat && S_ISDIR(st.st_mode)) {
    reason = std::strerror(EISDIR);
    return false;
  }
  try {
    if (have_stat && S_ISREG(st.st_mode) && st.st_size > 0 && uint64_t(st.st_size) <= limit)
      text.reserve(size_t(st.st_size));
    char chunk[65536];
    for (;;) {
      // One byte past the limit tells an input that is too long.
      size_t want = limit + 1 - text.size();
      ssize_t n = ::read(fd, chunk, want < sizeof chunk ? want : sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reason = std::strerror(errno);
        return false;
      }
      if (n == 0) return true;
      text.append(chunk, size_t(n));
      if (text.size() > limit) {
        text.clear();
        text.shrink_to_fit();
        reason = "longer than " + std::to_string(limit >> 20) + " MiB (" + std::to_string(limit) +
                 " bytes), " + longest;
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

namespace {

// A watched buffer; `used` claims the slot, `ready` publishes its fields
// to the signal handler.
struct Watched {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  const int* fd = nullptr;
  const char* bytes = nullptr;
  const size_t* count = nullptr;
  const int32_t* count32 = nullptr;
};

// Standard output, standard error, a trace file, and every file a run may
// hold open; a buffer beyond these goes unwatched.
Watched watched[kMaxOpenFiles + 8];

void watch(const int* fd, const void* bytes, const size_t* count, const int32_t* count32) {
  for (Watched& w : watched) {
    bool expected = false;
    if (!w.used.compare_exchange_strong(expected, true)) continue;
    w.fd = fd;
    w.bytes = static_cast<const char*>(bytes);
    w.count = count;
    w.count32 = count32;
    w.ready.store(true);
    return;
  }
}

// Writes what it can of n bytes, waiting at most 50 ms for each piece.
void write_at_once(int fd, const char* p, size_t n) {
  while (n > 0) {
    pollfd q{fd, POLLOUT, 0};
    if (::poll(&q, 1, 50) <= 0 || !(q.revents & POLLOUT)) return;
    ssize_t w = ::write(fd, p, n < PIPE_BUF ? n : PIPE_BUF);
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

}  // namespace

void watch_waiting_bytes(const int* fd, const char* bytes, const size_t* count) {
  watch(fd, bytes, count, nullptr);
}

void watch_waiting_bytes(const int* fd, const uint8_t* bytes, const int32_t* count) {
  watch(fd, bytes, nullptr, count);
}

void unwatch_waiting_bytes(const void* bytes) {
  for (Watched& w : watched)
    if (w.ready.load() && w.bytes == bytes) {
      w.ready.store(false);
      w.used.store(false);
      return;
    }
}

void write_waiting_bytes_now() {
  int saved = errno;
  for (Watched& w : watched) {
    if (!w.ready.load()) continue;
    int fd = *w.fd;
    size_t n = w.count ? *w.count : *w.count32 > 0 ? size_t(*w.count32) : 0;
    if (fd >= 0 && n > 0 && n <= size_t(1) << 20) write_at_once(fd, w.bytes, n);
  }
  errno = saved;
}

OutStream::OutStream(int fd) : fd_(fd) {
  if (fd_ >= 0) watch_waiting_bytes(&fd_, buf_, &len_);
}

OutStream::~OutStream() {
  flush();
  if (fd_ >= 0) unwatch_waiting_bytes(buf_);
}

void OutStream::write_out(const char* s, size_t n) {
  if (n == 0) return;
  if (mem_) {
    mem_->append(s, n);
  } else if (fd_ >= 0 && error_ == 0 && !write_all(fd_, s, n)) {
    error_ = errno ? errno : EIO;
  }
  at_line_start_ = s[n - 1] == '\n';
}

void OutStream::write(const void* p, size_t n) {
  const char* s = static_cast<const char*>(p);
  if (n >= sizeof buf_) {
    flush();
    write_out(s, n);
    return;
  }
  if (len_ + n > sizeof buf_) flush();
  std::memcpy(buf_ + len_, s, n);
  len_ += n;
}

void OutStream::write(const char* s) { write(s, std::strlen(s)); }

void OutStream::flush() {
  if (len_ == 0) return;
  write_out(buf_, len_);
  len_ = 0;
}

void OutStream::flush_if_terminal() {
  if (is_terminal()) flush();
}

bool OutStream::is_terminal() const { return fd_ >= 0 && isatty(fd_); }

bool InStream::refill() {
  if (eof_) return false;
  pos_ = 0;
  len_ = 0;
  if (mem_) {
    size_t n = mem_->size() - mem_pos_;
    if (n > sizeof buf_) n = sizeof buf_;
    std::memcpy(buf_, mem_->data() + mem_pos_, n);
    mem_pos_ += n;
    len_ = n;
  } else if (fd_ >= 0) {
    for (;;) {
      ssize_t r = ::read(fd_, buf_, sizeof buf_);
      // A read cut short by a signal that stops the run ends the input, so
      // that a program waiting for the console reaches its next step.
      if (r < 0 && errno == EINTR && !io_interrupted()) continue;
      // A descriptor set non-blocking by whoever shares it: wait for input
      // as a blocking read would, until a stop request.
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !io_interrupted()) {
        wait_for(fd_, POLLIN, -1);
        continue;
      }
      if (r > 0) len_ = static_cast<size_t>(r);
      break;
    }
  }
  if (len_ == 0) eof_ = true;
  return len_ > 0;
}

int InStream::get() {
  if (pos_ == len_ && !refill()) return -1;
  if (tee_) tee_->push_back(char(buf_[pos_]));
  return buf_[pos_++];
}

int InStream::peek() {
  if (pos_ == len_ && !refill()) return -1;
  return buf_[pos_];
}

size_t InStream::get_line(uint8_t* dst, size_t size) {
  if (size == 0) return 0;
  size_t n = 0;
  while (n + 1 < size) {
    if (pos_ == len_ && !refill()) break;
    uint8_t c = buf_[pos_++];
    dst[n++] = c;
    if (c == '\n') break;
  }
  dst[n] = 0;
  if (tee_) tee_->append(reinterpret_cast<const char*>(dst), n);
  return n;
}

bool InStream::is_terminal() const { return fd_ >= 0 && isatty(fd_); }

void InStream::close() {
  if (owned_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  owned_ = false;
  mem_ = nullptr;
  mem_pos_ = 0;  // a memory attached later is read from its start
  eof_ = true;
  pos_ = len_ = 0;
}

}  // namespace rf2
