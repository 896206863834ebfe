#include "machine/streams.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace rf2 {

static std::atomic<bool> reads_interrupted{false};

void interrupt_reads() { reads_interrupted.store(true, std::memory_order_relaxed); }

bool write_all(int fd, const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) errno = EIO;  // wrote nothing, and the platform gave no reason
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Output errors of standard output go unnoticed: the run goes on.
void OutStream::write(const void* p, size_t n) {
  const char* s = static_cast<const char*>(p);
  if (n >= sizeof buf_) {
    flush();
    if (mem_)
      mem_->append(s, n);
    else if (fd_ >= 0)
      write_all(fd_, s, n);
    return;
  }
  if (len_ + n > sizeof buf_) flush();
  std::memcpy(buf_ + len_, s, n);
  len_ += n;
}

void OutStream::write(const char* s) { write(s, std::strlen(s)); }

void OutStream::flush() {
  if (len_ == 0) return;
  if (mem_)
    mem_->append(buf_, len_);
  else if (fd_ >= 0)
    write_all(fd_, buf_, len_);
  len_ = 0;
}

void OutStream::flush_if_terminal() {
  if (fd_ >= 0 && isatty(fd_)) flush();
}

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
      if (r < 0 && errno == EINTR && !reads_interrupted.load(std::memory_order_relaxed)) continue;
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
