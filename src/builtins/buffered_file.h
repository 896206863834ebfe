// The buffered-file layer under the file built-ins: one file block per open
// file, a 4096-byte buffer in front of the POSIX descriptor, so that the
// platform is called once per buffer and not once per byte.
//
// A block is either read ('r') or written ('w', 'a'), never both:
// - reading: `position` is the index of the next byte to hand out, `count`
//   the number of valid bytes, `base` the file offset of buffer[0];
// - writing: `position` is the number of bytes waiting, `count` stays 0.
// Reading never goes beyond the size the file had when it was opened.
#pragma once
#include <cstddef>
#include <cstdint>

#include "machine/limits.h"

namespace rf2 {

struct FileBlock {
  uint8_t buffer[kFileBlock];
  int32_t position = 0;
  int32_t count = 0;
  int fd = -1;
  int64_t size_at_open = 0;
  int64_t base = 0;
  char mode = 0;              // 'r', 'w' or 'a'
  bool write_failed = false;  // a write of the bytes waiting has failed

  FileBlock() = default;
  FileBlock(const FileBlock&) = delete;
  FileBlock& operator=(const FileBlock&) = delete;
  ~FileBlock();  // a block still open is no longer watched (see streams.h)

  bool writing() const { return mode == 'w' || mode == 'a'; }
};

// Results of file_read_byte besides a byte 0..255.
constexpr int kEndOfFile = -1;
constexpr int kReadError = -2;

// Results of file_seek and file_close besides their success.
constexpr int kSeekFailed = -1;   // the platform refused the offset
constexpr int kFlushFailed = -2;  // the bytes waiting could not be written

// Opens `name` for mode 'r' (read only), 'w' (write only, created or
// emptied) or 'a' (write only, created or kept, every write at the end).
// Created files get mode 0666 less the umask. Returns the descriptor, or -1
// when the mode is none of these or the platform refuses; an open that a
// signal interrupts is tried again unless a stop has been requested. A block
// being written is watched, so that a second stop signal still writes its
// waiting bytes.
int file_open(const char* name, char mode, FileBlock& f);

// The next byte, kEndOfFile at the size at open (or beyond it), kReadError
// when the platform fails or the block is being written.
int file_read_byte(FileBlock& f);

// Appends n bytes; a full buffer is written when the next byte arrives.
// Returns 0, or -1 when a write fails or the block is being read.
int file_write_bytes(const uint8_t* bytes, size_t n, FileBlock& f);
int file_write_byte(uint8_t byte, FileBlock& f);

// Makes the next read or write happen at `offset` from the file's start.
// Reading: an offset within the buffered bytes only moves the position.
// Writing: the bytes waiting are written first, so that none is lost.
int file_seek(int64_t offset, FileBlock& f);

// Writes the bytes waiting and closes the descriptor, also when that write
// fails. Returns the platform's close result (0 or -1), or kFlushFailed when
// the bytes waiting could not be written; errno then tells why.
int file_close(FileBlock& f);

}  // namespace rf2
