// Byte streams of a run: program output, the input file and the console.
// Each is backed either by a file descriptor or by memory, so that tests and
// the fuzzer run the whole interpreter in one process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace rf2 {

// Called from a signal handler that stops the run: reads that the signal
// interrupts then end their input instead of waiting on.
void interrupt_reads();

// Writes all n bytes to the descriptor, going on after a short write or an
// interrupted one; false when the platform reports a failed write or writes
// nothing, with errno telling why.
bool write_all(int fd, const void* bytes, size_t n);

class OutStream {
 public:
  OutStream() = default;
  explicit OutStream(int fd) : fd_(fd) {}
  explicit OutStream(std::string* mem) : mem_(mem) {}
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;
  ~OutStream() { flush(); }

  void put(char c) {
    if (len_ == sizeof buf_) flush();
    buf_[len_++] = c;
  }
  void write(const void* p, size_t n);
  void write(const char* s);
  void flush();
  // Writes pending bytes only when this stream goes to a terminal; used
  // before waiting for console input so that a prompt is visible.
  void flush_if_terminal();

 private:
  int fd_ = -1;
  std::string* mem_ = nullptr;
  size_t len_ = 0;
  char buf_[1 << 15];
};

class InStream {
 public:
  InStream() = default;  // a stream at its end
  explicit InStream(int fd, bool owned) : fd_(fd), owned_(owned) {}
  explicit InStream(const std::string* mem) : mem_(mem) {}
  InStream(const InStream&) = delete;
  InStream& operator=(const InStream&) = delete;
  ~InStream() { close(); }

  // The next byte 0..255, or -1 at end of input or on a read error.
  int get();
  // The byte that get would return next, left in the stream.
  int peek();
  // Reads at most size - 1 bytes, up to and including the first line feed,
  // and puts a zero byte after them. Returns the number of bytes stored; 0
  // means nothing could be read.
  size_t get_line(uint8_t* dst, size_t size);
  bool is_terminal() const;
  void attach_memory(const std::string* mem) {
    close();
    mem_ = mem;
    eof_ = false;
  }
  void attach(int fd, bool owned) {
    close();
    fd_ = fd;
    owned_ = owned;
    eof_ = false;
  }
  void close();
  // For the debugger's replay: the bytes handed out so far by a memory
  // stream, and the same stream set back to hand out from `offset` on; every
  // byte handed out is also appended to `tee` when one is set.
  size_t memory_offset() const { return mem_pos_ - (len_ - pos_); }
  void seek_memory(size_t offset) {
    mem_pos_ = offset;
    pos_ = len_ = 0;
    eof_ = false;
  }
  void set_tee(std::string* tee) { tee_ = tee; }

 private:
  bool refill();
  std::string* tee_ = nullptr;
  int fd_ = -1;
  bool owned_ = false;
  const std::string* mem_ = nullptr;
  size_t mem_pos_ = 0;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  uint8_t buf_[1 << 14];
};

}  // namespace rf2
