// Byte streams of a run: program output, the input file and the console.
// Each is backed either by a file descriptor or by memory, so that tests and
// the fuzzer run the whole interpreter in one process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace rf2 {

// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null (for
// reading or writing as the stream goes), so that no file opened later takes
// the place of a standard stream and receives what was meant for it. Ends
// the process with status 71 when /dev/null cannot be opened. Every tool
// calls it first thing in main.
void open_standard_descriptors();

// Called from a signal handler that stops the run. From then on a system
// call that a signal interrupts is not restarted: a read ends its input, an
// open fails; and a write waits at most kStopWriteWaitMs for a descriptor
// that takes no bytes (a full pipe nobody reads), then gives up.
void interrupt_io();
// True once interrupt_io has been called, until resume_io (a new run).
bool io_interrupted();
void resume_io();
constexpr int kStopWriteWaitMs = 500;

// Writes all n bytes to the descriptor, going on after a short write or an
// interrupted one, and waiting for a descriptor set non-blocking to take
// bytes; false when the platform reports a failed write or writes nothing,
// or after a stop request when the descriptor takes no bytes in time, with
// errno telling why.
bool write_all(int fd, const void* bytes, size_t n);

// The reason of a failed write as the messages give it: the platform's
// text, or, for a write given up after a stop request, that the descriptor
// took no bytes in time.
std::string write_error_text(int err);

// Reads all that is open on `fd` into `text`, reading at most one byte more
// than `limit` (a whole number of MiB), so that an endless input (/dev/zero)
// or a huge one is refused promptly. False, with `reason`, when it cannot be
// read, in the words of the system ("Is a directory", "Cannot allocate
// memory"), or is longer than `limit`: "longer than 16 MiB (16777216
// bytes), " followed by `longest` ("the longest source the compiler reads").
// Each of rf2c, rf2asm and rf2dis reads its input this way, and rf2 its
// source and source maps.
bool read_bounded(int fd, size_t limit, const char* longest, std::string& text,
                  std::string& reason);

// Buffers whose waiting bytes a second stop signal writes out before rf2
// ends at once: `*count` bytes at `bytes` for the descriptor `*fd`. Every
// descriptor-backed output stream is watched; the file layer watches its
// blocks being written. The watched memory must stay valid until unwatched.
void watch_waiting_bytes(const int* fd, const char* bytes, const size_t* count);
void watch_waiting_bytes(const int* fd, const uint8_t* bytes, const int32_t* count);
void unwatch_waiting_bytes(const void* bytes);
// From a signal handler: writes the waiting bytes of every watched buffer,
// giving up on a descriptor that does not take them at once (a full pipe).
// Async-signal-safe: it calls poll and write only.
void write_waiting_bytes_now();

class OutStream {
 public:
  OutStream() = default;
  explicit OutStream(int fd);
  explicit OutStream(std::string* mem) : mem_(mem) {}
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;
  ~OutStream();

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
  bool is_terminal() const;
  int fd() const { return fd_; }
  // The reason of the first write to the descriptor that failed, or 0.
  // After a failure the stream drops its bytes: the run goes on, and its
  // end reports the loss.
  int error() const { return error_; }
  // True when nothing was written yet or the last byte written was a line
  // feed: after a flush, whether the descriptor stands at a line start.
  bool at_line_start() const { return at_line_start_; }
  void set_at_line_start() { at_line_start_ = true; }

 private:
  void write_out(const char* s, size_t n);
  int fd_ = -1;
  std::string* mem_ = nullptr;
  size_t len_ = 0;
  int error_ = 0;
  bool at_line_start_ = true;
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
