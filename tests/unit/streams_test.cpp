// The buffered byte streams under the line-input and printing built-ins:
// bounded line reads, the end of input, reattaching a stream, file
// descriptors, and the order of buffered and large writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "machine/streams.h"

namespace rf2 {
namespace {

// These tests feed short in-memory strings, and once a pipe, through the input stream and compare
// each read with exact bytes and counts. Output tests write through a small buffer into a string
// and check its content at chosen moments. line_of serves the short reads: it fills its buffer
// with 0x55 first, so the zero found at buf[n] must have been written by get_line. It needs a size
// from 1 to 64.
std::string line_of(InStream& in, size_t size, size_t& n) {
  uint8_t buf[64];
  std::memset(buf, 0x55, sizeof buf);
  n = in.get_line(buf, size);
  EXPECT_EQ(buf[n], 0) << "a line read ends with a zero byte";
  return std::string(reinterpret_cast<char*>(buf), n);
}

TEST(InStream, LineReadStopsAfterLineFeedOrAtSizeLessOne) {
  const std::string text = "abc\ndefgh";
  InStream in(&text);
  size_t n;
  // Size 4 leaves room for three bytes: the line feed stays for the next read.
  EXPECT_EQ(line_of(in, 4, n), "abc");
  // The first read used its three bytes on "abc", so the line feed comes back as a line of its
  // own.
  EXPECT_EQ(line_of(in, 4, n), "\n");
  EXPECT_EQ(line_of(in, 4, n), "def");
  EXPECT_EQ(line_of(in, 4, n), "gh");
  EXPECT_EQ(line_of(in, 4, n), "");
  // A count of 0 marks the end of input; an empty line would still count 1 for its line feed.
  EXPECT_EQ(n, 0u);
}

TEST(InStream, SizesOneAndZeroReadNothing) {
  const std::string text = "q\n";
  InStream in(&text);
  size_t n;
  // Size 1 has room for the ending zero only.
  EXPECT_EQ(line_of(in, 1, n), "");
  uint8_t none = 0x55;
  EXPECT_EQ(in.get_line(&none, 0), 0u);
  EXPECT_EQ(none, 0x55) << "a buffer of size 0 is not written";
  // The whole line is still there, so neither of the two reads above consumed a byte.
  EXPECT_EQ(line_of(in, 8, n), "q\n");
}

TEST(InStream, ZeroAndCarriageReturnBytesAreKept) {
  // The length is given because the literal holds a zero byte, at which the plain constructor
  // would stop after "a".
  const std::string text("a\0b\r\nc", 6);
  InStream in(&text);
  size_t n;
  EXPECT_EQ(line_of(in, 16, n), std::string("a\0b\r\n", 5));
  EXPECT_EQ(in.get(), 'c');
}

TEST(InStream, LinesRunAcrossBufferRefills) {
  std::string text(20000, 'x');
  text += '\n';
  text += std::string(19999, 'y');
  InStream in(&text);
  std::string buf(40000, '\0');
  auto* p = reinterpret_cast<uint8_t*>(buf.data());
  ASSERT_EQ(in.get_line(p, buf.size()), 20001u);
  EXPECT_EQ(buf.substr(0, 20001), text.substr(0, 20001));
  // The last line has no line feed: the end of input stops it at 19999 bytes, and only the next
  // read returns 0.
  ASSERT_EQ(in.get_line(p, buf.size()), 19999u);
  EXPECT_EQ(buf.substr(0, 19999), std::string(19999, 'y'));
  EXPECT_EQ(in.get_line(p, buf.size()), 0u);
}

TEST(InStream, EndOfInputIsReportedAgainAndAgain) {
  // As a signed char 0xFF would be -1, the same value as the end of input.
  const std::string text = "\xFF";
  InStream in(&text);
  EXPECT_EQ(in.get(), 0xFF) << "bytes are 0 to 255, never negative";
  EXPECT_EQ(in.get(), -1);
  EXPECT_EQ(in.get(), -1);
  uint8_t buf[4];
  EXPECT_EQ(in.get_line(buf, sizeof buf), 0u);

  InStream none;  // no file behind it
  EXPECT_EQ(none.get(), -1);
  EXPECT_EQ(none.get_line(buf, sizeof buf), 0u);
  EXPECT_FALSE(none.is_terminal());
}

TEST(InStream, ReattachedMemoryIsReadFromItsStart) {
  const std::string first = "a long first text\n", second = "xy";
  InStream in(&first);
  uint8_t buf[64];
  ASSERT_EQ(in.get_line(buf, sizeof buf), first.size());
  // All 18 bytes of the first text are consumed here; a read position carried over would lie
  // beyond the two bytes of the second.
  in.attach_memory(&second);
  EXPECT_EQ(in.get(), 'x');
  EXPECT_EQ(in.get(), 'y');
  EXPECT_EQ(in.get(), -1);
}

TEST(InStream, ReadsAFileDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x\ny", 3), 3);
  // With the write end closed, the read after 'y' finds the end of input instead of blocking.
  close(fds[1]);
  InStream in(fds[0], true);
  EXPECT_FALSE(in.is_terminal());
  size_t n;
  EXPECT_EQ(line_of(in, 16, n), "x\n");
  EXPECT_EQ(in.get(), 'y');
  EXPECT_EQ(in.get(), -1);
  in.close();
  // The stream owned the descriptor: it is closed now.
  EXPECT_EQ(close(fds[0]), -1);
}

TEST(OutStream, BufferedAndLargeWritesKeepTheirOrder) {
  std::string out;
  const std::string big(70000, 'b');
  {
    OutStream s(&out);
    s.put('<');
    s.write("small");
    s.write(big.data(), big.size());  // larger than the buffer
    s.put('>');
    // The 6 bytes are '<' and "small". The '>' is still buffered, so the size is 70006 until the
    // stream is destroyed.
    EXPECT_EQ(out.size(), 6u + big.size()) << "a large write goes out with what came before";
  }  // destruction flushes the rest
  EXPECT_EQ(out, "<small" + big + ">");
}

TEST(OutStream, FillsItsBufferExactly) {
  std::string out;
  // Declared after the string it writes to, so it is destroyed first and its last flush still has
  // a target.
  OutStream s(&out);
  const std::string chunk(1000, 'c');
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    s.write(chunk.data(), chunk.size());
    // The changing digit after each 1000-byte chunk makes a lost, repeated or swapped piece
    // visible in the 40040 bytes.
    s.put(char('0' + i % 10));
    expected += chunk;
    expected += char('0' + i % 10);
  }
  s.flush();
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace rf2
