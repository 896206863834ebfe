// The buffered-file layer: when bytes reach the platform, what a read takes
// from the buffer rather than from the file, and the cases where the file
// block has to protect the program's bytes (seek while writing, close after a
// failed write, reads past the size at open).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "builtins/buffered_file.h"
#include "support/process.h"

namespace rf2 {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Bytes of the file on disk now, whatever the block still holds.
int64_t disk_size(const std::string& path) {
  struct stat st;
  // -1 for a file that cannot be examined keeps it distinct from an empty one, which gives 0.
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Reads until the first negative result, so an error ends the string just as end of file does; use
// it where only the bytes matter.
std::string read_all(FileBlock& f) {
  std::string s;
  for (int b; (b = file_read_byte(f)) >= 0;) s.push_back(char(b));
  return s;
}

// Returns the layer's own result, 0 when the bytes were accepted, which may only mean that they
// wait in the buffer.
int write_string(const std::string& s, FileBlock& f) {
  return file_write_bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size(), f);
}

// Repeats a to z. As 4096 is not a multiple of 26, data shifted by one buffer length does not
// match the original.
std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(char('a' + i % 26));
  return s;
}

// Gives each test its own directory and one block on the heap. Members are built in order, so dir
// must stay before path, which is made from it.
class BufferedFile : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<FileBlock> f = std::make_unique<FileBlock>();
  std::string path = dir.file("data");
};

// Pins the moment of the platform write: filling the buffer does not trigger it, the byte that no
// longer fits does. The last byte then goes out at close.
TEST_F(BufferedFile, FullBufferIsWrittenOnlyWhenTheNextByteArrives) {
  ASSERT_GE(file_open(path.c_str(), 'w', *f), 0);
  std::string bytes = pattern(4097);
  ASSERT_EQ(file_write_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), 4096, *f), 0);
  EXPECT_EQ(disk_size(path), 0) << "the 4096th byte still waits in the buffer";
  ASSERT_EQ(file_write_byte(uint8_t(bytes[4096]), *f), 0);
  EXPECT_EQ(disk_size(path), 4096) << "the full buffer went out for the 4097th byte";
  EXPECT_EQ(file_close(*f), 0);
  std::string back;
  ASSERT_TRUE(read_file(path, back));
  EXPECT_EQ(back, bytes);
}

TEST_F(BufferedFile, ExactlyOneBufferIsWrittenAtClose) {
  ASSERT_GE(file_open(path.c_str(), 'w', *f), 0);
  std::string bytes = pattern(4096);
  ASSERT_EQ(write_string(bytes, *f), 0);
  // Nothing may be on disk yet, so the bytes read back below must have been written by the close.
  EXPECT_EQ(disk_size(path), 0);
  EXPECT_EQ(file_close(*f), 0);
  std::string back;
  ASSERT_TRUE(read_file(path, back));
  EXPECT_EQ(back, bytes);
}

// The platform is read once per 4096 bytes: after the first byte, changing
// the file on disk shows only from byte 4097 on.
TEST_F(BufferedFile, ReadsComeFromTheBufferUntilItIsUsedUp) {
  ASSERT_TRUE(write_file(path, std::string(5000, 'a')));
  ASSERT_GE(file_open(path.c_str(), 'r', *f), 0);
  EXPECT_EQ(file_read_byte(*f), 'a');
  // Rewrites the same file in place, so the open descriptor sees the new bytes at its next
  // platform read. The size stays 5000, which keeps byte 4096 within the size at open.
  ASSERT_TRUE(write_file(path, std::string(5000, 'b')));
  for (int i = 1; i < 4096; ++i) ASSERT_EQ(file_read_byte(*f), 'a') << "byte " << i;
  EXPECT_EQ(file_read_byte(*f), 'b') << "byte 4096 comes from a second read";
  EXPECT_EQ(file_close(*f), 0);
}

// Changing the file behind the buffer makes a platform read visible: lower-case letters can only
// come from the buffer.
TEST_F(BufferedFile, SeekInsideTheBufferMakesNoPlatformCall) {
  ASSERT_TRUE(write_file(path, "hello world"));
  ASSERT_GE(file_open(path.c_str(), 'r', *f), 0);
  EXPECT_EQ(file_read_byte(*f), 'h');
  EXPECT_EQ(file_read_byte(*f), 'e');
  ASSERT_TRUE(write_file(path, "HELLO WORLD"));
  // The descriptor's offset stays after the bytes read ahead; a seek that
  // went to the platform would read the new bytes.
  EXPECT_EQ(file_seek(0, *f), 0);
  EXPECT_EQ(file_read_byte(*f), 'h');
  // Offset 11 is just past the last buffered byte. It is a valid place to seek to, and the read
  // there reports end of file.
  EXPECT_EQ(file_seek(11, *f), 0);
  EXPECT_EQ(file_read_byte(*f), kEndOfFile);
  EXPECT_EQ(file_close(*f), 0);
}

TEST_F(BufferedFile, SeekBeyondTheBufferRefillsFromTheNewOffset) {
  std::string bytes = pattern(10000);
  ASSERT_TRUE(write_file(path, bytes));
  ASSERT_GE(file_open(path.c_str(), 'r', *f), 0);
  EXPECT_EQ(file_read_byte(*f), bytes[0]);
  // 9000 lies outside the first 4096 bytes, so the buffer has to be filled anew from there.
  EXPECT_EQ(file_seek(9000, *f), 0);
  EXPECT_EQ(read_all(*f), bytes.substr(9000));
  // The buffer has moved on to the end of the file, so going back needs a refill as well. Bytes
  // 4095 and 4096 are the two sides of the first buffer boundary.
  EXPECT_EQ(file_seek(4095, *f), 0);
  EXPECT_EQ(file_read_byte(*f), bytes[4095]);
  EXPECT_EQ(file_read_byte(*f), bytes[4096]);
  EXPECT_EQ(file_close(*f), 0);
}

// The size taken at open is the limit for the life of the block, even when the file grows from 3
// to 6 bytes meanwhile.
TEST_F(BufferedFile, ReadingStopsAtTheSizeAtOpen) {
  ASSERT_TRUE(write_file(path, "abc"));
  ASSERT_GE(file_open(path.c_str(), 'r', *f), 0);
  EXPECT_EQ(f->size_at_open, 3);
  ASSERT_TRUE(write_file(path, "abcdef"));
  EXPECT_EQ(read_all(*f), "abc");
  // Beyond the size at open the refill would ask for a negative count; the
  // bytes the file has gained since are not read either.
  EXPECT_EQ(file_seek(4, *f), 0);
  EXPECT_EQ(file_read_byte(*f), kEndOfFile);
  EXPECT_EQ(file_seek(100, *f), 0);
  EXPECT_EQ(file_read_byte(*f), kEndOfFile);
  EXPECT_EQ(file_close(*f), 0);
}

TEST_F(BufferedFile, SeekWhileWritingWritesTheWaitingBytesFirst) {
  ASSERT_GE(file_open(path.c_str(), 'w', *f), 0);
  ASSERT_EQ(write_string("abcdef", *f), 0);
  EXPECT_EQ(file_seek(2, *f), 0);
  // The seek itself put the six bytes on disk, before any later write or close. Had they stayed in
  // the buffer, they could have gone to the new offset.
  EXPECT_EQ(disk_size(path), 6);
  ASSERT_EQ(write_string("XY", *f), 0);
  EXPECT_EQ(file_close(*f), 0);
  std::string back;
  ASSERT_TRUE(read_file(path, back));
  // X and Y replace c and d at offsets 2 and 3; the rest is kept.
  EXPECT_EQ(back, "abXYef");
}

TEST_F(BufferedFile, AFileBeingWrittenGivesNoBytesToRead) {
  ASSERT_GE(file_open(path.c_str(), 'w', *f), 0);
  ASSERT_EQ(write_string("waiting", *f), 0);
  // The test asks only for a negative result, not for a particular code.
  EXPECT_LT(file_read_byte(*f), 0);
  EXPECT_EQ(f->position, 7) << "the bytes waiting are untouched";
  EXPECT_EQ(file_close(*f), 0);
  std::string back;
  ASSERT_TRUE(read_file(path, back));
  EXPECT_EQ(back, "waiting");
}

// The refusal comes from the write call itself, not later from the close, and it leaves the read
// position alone.
TEST_F(BufferedFile, AFileBeingReadRefusesWritesAtOnce) {
  ASSERT_TRUE(write_file(path, "abc"));
  ASSERT_GE(file_open(path.c_str(), 'r', *f), 0);
  EXPECT_EQ(file_write_byte('z', *f), -1);
  EXPECT_EQ(file_read_byte(*f), 'a');
  EXPECT_EQ(file_close(*f), 0);
  std::string back;
  ASSERT_TRUE(read_file(path, back));
  EXPECT_EQ(back, "abc");
}

TEST_F(BufferedFile, AppendWritesAfterTheOldEnd) {
  ASSERT_TRUE(write_file(path, "old\n"));
  ASSERT_GE(file_open(path.c_str(), 'a', *f), 0);
  EXPECT_EQ(f->size_at_open, 4);
  // The block starts at offset 4, the old size, so positions count from the start of the file and
  // not from the appended part.
  EXPECT_EQ(f->base, 4);
  ASSERT_EQ(write_string("new", *f), 0);
  // The seek succeeds and sends out the waiting bytes, but the next write still lands at the end,
  // so the old text is not overwritten.
  EXPECT_EQ(file_seek(0, *f), 0);
  ASSERT_EQ(write_string("!", *f), 0);
  EXPECT_EQ(file_close(*f), 0);
  std::string back;
  ASSERT_TRUE(read_file(path, back));
  EXPECT_EQ(back, "old\nnew!");
}

TEST_F(BufferedFile, WriteTruncatesAndCreates) {
  ASSERT_TRUE(write_file(path, "old contents"));
  ASSERT_GE(file_open(path.c_str(), 'w', *f), 0);
  EXPECT_EQ(f->size_at_open, 0);
  EXPECT_EQ(file_close(*f), 0);
  EXPECT_EQ(disk_size(path), 0);
  std::string fresh = dir.file("fresh");
  // The block is opened again after its close; append mode creates a file that does not exist.
  ASSERT_GE(file_open(fresh.c_str(), 'a', *f), 0);
  EXPECT_EQ(file_close(*f), 0);
  EXPECT_EQ(disk_size(fresh), 0);
}

TEST_F(BufferedFile, OpenFailsForAMissingFileOrAnUnknownMode) {
  EXPECT_EQ(file_open(dir.file("missing").c_str(), 'r', *f), -1);
  ASSERT_TRUE(write_file(path, "x"));
  EXPECT_EQ(file_open(path.c_str(), 'x', *f), -1);
  // Write mode creates a missing file but not the directories leading to it.
  EXPECT_EQ(file_open(dir.file("no/such/dir").c_str(), 'w', *f), -1);
}

// /dev/full accepts the open and refuses every write.
TEST_F(BufferedFile, CloseAfterAFailedWriteStillClosesTheDescriptor) {
  int fd = file_open("/dev/full", 'w', *f);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write_string("lost", *f), 0) << "the bytes only wait in the buffer";
  EXPECT_EQ(file_close(*f), kFlushFailed);
  // This holds only while nothing opens another file between the close and the check, as the
  // system could give out the same number again.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
  EXPECT_EQ(errno, EBADF);
}

// Covers the three places where waiting bytes go out: a write to a full buffer, a seek and a
// close. After a failure the bytes stay in the buffer, so the close that follows tries again and
// fails too.
TEST_F(BufferedFile, FailedWritesAreReported) {
  ASSERT_GE(file_open("/dev/full", 'w', *f), 0);
  ASSERT_EQ(write_string(pattern(4096), *f), 0);
  EXPECT_EQ(file_write_byte('x', *f), -1) << "the full buffer cannot go out";
  EXPECT_EQ(file_close(*f), kFlushFailed);
  // The same block can be opened again although its last close reported a failure.
  ASSERT_GE(file_open("/dev/full", 'w', *f), 0);
  ASSERT_EQ(write_string("x", *f), 0);
  EXPECT_EQ(file_seek(0, *f), kFlushFailed) << "a seek writes the waiting byte first";
  EXPECT_EQ(file_close(*f), kFlushFailed) << "the byte is still waiting";
}

}  // namespace
}  // namespace rf2
