// The disassembler's text assembles back to exactly the bytes it came from:
// for every image the end-to-end cases and the examples build, and for
// random byte strings, both plain and structured like code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "asm/asm.h"
#include "isa/opcodes.h"
#include "support/case_file.h"
#include "support/process.h"

namespace rf2 {
namespace {

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    s += buf;
  }
  return s;
}

// Checks the round trip in both text forms; on a mismatch returns a message
// that shows the bytes and the text.
std::string round_trip_failure(const std::vector<uint8_t>& image) {
  for (bool listing : {false, true}) {
    DisOptions dis;
    dis.listing = listing;
    std::string text = disassemble(image, dis);
    AsmOptions options;
    options.size_limit = 0;
    AsmResult back = assemble(text, "<dis>", options);
    if (!back.ok() || back.image != image)
      return std::string(listing ? "listing" : "plain") + " text of " + hex(image) + "\n" +
             (back.ok() ? "gives " + hex(back.image) : back.errors[0]) + "\n" + text;
  }
  return {};
}

TEST(RoundTrip, EveryCaseAndExampleImage) {
  int images = 0;
  for (const char* dir : {"/tests/cases", "/examples"}) {
    std::string root = std::string(RF2_SOURCE_DIR) + dir;
    if (!std::filesystem::exists(root)) continue;
    std::vector<std::string> paths;
    for (auto& e : std::filesystem::recursive_directory_iterator(root))
      if (e.path().extension() == ".r2s") paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      std::string text, error;
      ASSERT_TRUE(testing::read_file(path, text)) << path;
      // A case file that does not parse or assemble is the case runner's
      // failure to report; the round trip needs the image.
      std::vector<testing::Case> cases = testing::parse_case_file(path, text, error);
      for (const auto& c : cases) {
        AsmOptions options;
        options.size_limit = 0;
        AsmResult img = assemble(c.source, path, options);
        if (!img.ok()) continue;
        ++images;
        std::string failure = round_trip_failure(img.image);
        EXPECT_TRUE(failure.empty()) << path << " case " << c.name << ": " << failure;
      }
    }
  }
  EXPECT_GT(images, 0) << "no image found under " << RF2_SOURCE_DIR;
}

TEST(RoundTrip, RandomBytes) {
  std::mt19937 rng(0x52463221u);
  for (int n = 0; n < 3000; ++n) {
    // Short strings hit the image end in every way; some lean on the opcode
    // bytes so that instructions, rather than raw bytes, dominate.
    size_t length = rng() % (n % 10 == 0 ? 2000 : 64);
    std::vector<uint8_t> image(length);
    for (auto& b : image)
      b = rng() % 2 ? kOps[rng() % kOpCount].byte : uint8_t(rng());
    std::string failure = round_trip_failure(image);
    ASSERT_TRUE(failure.empty()) << failure;
  }
}

// Random images made of whole instructions: descriptors with clashing and
// awkward names, stubs, cell definitions, and label operands that point at
// other instructions, at bytes inside instructions and past the end.
class CodeGenerator {
 public:
  explicit CodeGenerator(uint32_t start) : rng_(start) {}

  std::vector<uint8_t> image() {
    img_.clear();
    starts_.clear();
    fixups_.clear();
    int count = int(rng_() % 40);
    for (int i = 0; i < count; ++i) piece();
    for (const auto& f : fixups_) patch(f);
    // Now and then cut the image short, inside an instruction or not.
    if (!img_.empty() && rng_() % 8 == 0) img_.resize(rng_() % img_.size());
    return img_;
  }

 private:
  struct Fixup {
    size_t at;      // operand position
    size_t opcode;  // its instruction's opcode offset
    bool distance;  // a one-byte distance, else a 16-bit offset
  };

  uint8_t byte() { return uint8_t(rng_()); }
  void emit(uint8_t b) { img_.push_back(b); }

  void descriptor() {
    static const char* const names[] = {"GO", "F", "F", "F_2", "L0", "L12", "x y", "",
                                        "\x8F\x90", "name", "a-b", "9x", "end", "F-"};
    std::string name = names[rng_() % (sizeof names / sizeof names[0])];
    emit('0');
    emit(uint8_t(name.size()));
    for (char c : name) emit(uint8_t(c));
  }

  void offset_operand(bool distance) {
    fixups_.push_back({img_.size(), starts_.back(), distance});
    emit(0);
    if (!distance) emit(0);
  }

  void piece() {
    starts_.push_back(img_.size());
    switch (rng_() % 20) {
      case 0: case 1: descriptor(); return;
      case 2:  // a built-in stub
        descriptor();
        emit(0x00);
        emit(rng_() % 2 ? uint8_t(rng_() % 80) : uint8_t(8));
        return;
      case 3:  // a cell definition, with or without its descriptor
        emit('1');
        if (rng_() % 4) descriptor();
        emit('2');
        for (int k = 0; k < 4; ++k) emit(rng_() % 4 ? 0 : byte());
        return;
      case 4: emit(byte()); return;  // a stray byte
      default: instruction(kOps[rng_() % kOpCount]); return;
    }
  }

  void instruction(const OpInfo& op) {
    emit(op.byte);
    switch (op.operands) {
      case Operands::None: return;
      case Operands::Symbol: {
        static const uint8_t tags[] = {0, 2, 2, 4, 1, 7};
        uint8_t tag = tags[rng_() % 6];
        emit(tag);
        if (tag == 2) return offset_operand(false);
        emit(byte());
        emit(rng_() % 2 ? 0 : byte());
        return;
      }
      case Operands::Chars:
      case Operands::Name: {
        uint8_t n = uint8_t(rng_() % 6);
        emit(n);
        for (int k = 0; k < n; ++k) emit(byte());
        return;
      }
      case Operands::Index: emit(byte()); return;
      case Operands::TwoIndexes: emit(byte()); emit(byte()); return;
      case Operands::Distance: return offset_operand(true);
      case Operands::CodeOffset: return offset_operand(false);
      case Operands::SetTest: {
        static const uint8_t kinds[] = {'t', 'u', 'z', 0, 'q'};
        emit(uint8_t(rng_() % 4));
        emit(kinds[rng_() % 5]);
        emit(byte());
        return;
      }
      case Operands::Builtin: emit(byte()); return;
      case Operands::Slot:
        for (int k = 0; k < 4; ++k) emit(rng_() % 2 ? 0 : byte());
        return;
    }
  }

  // Points the operand at an instruction start mostly, else anywhere.
  void patch(const Fixup& f) {
    size_t target = rng_() % (img_.size() + 8);
    if (rng_() % 4 && !starts_.empty()) target = starts_[rng_() % starts_.size()];
    if (f.distance) {
      int64_t d = int64_t(target) - int64_t(f.opcode);
      img_[f.at] = d >= 0 && d <= 255 ? uint8_t(d) : byte();
    } else {
      uint16_t v = rng_() % 16 ? uint16_t(target) : uint16_t(rng_());
      img_[f.at] = uint8_t(v);
      img_[f.at + 1] = uint8_t(v >> 8);
    }
  }

  std::mt19937 rng_;
  std::vector<uint8_t> img_;
  std::vector<size_t> starts_;
  std::vector<Fixup> fixups_;
};

TEST(RoundTrip, RandomCode) {
  CodeGenerator gen(0x0C0DEu);
  // Each form of the text must turn up, or the generator tests less than it
  // seems to.
  const char* forms[] = {".func ", ".stub ", ".cell ", "  name \"", ".bytes ", " /L", ":\n"};
  int seen[7] = {};
  for (int n = 0; n < 3000; ++n) {
    std::vector<uint8_t> image = gen.image();
    std::string failure = round_trip_failure(image);
    ASSERT_TRUE(failure.empty()) << failure;
    std::string text = disassemble(image);
    for (int k = 0; k < 7; ++k) seen[k] += text.find(forms[k]) != std::string::npos;
  }
  for (int k = 0; k < 7; ++k) EXPECT_GT(seen[k], 0) << "no text with " << forms[k];
}

}  // namespace
}  // namespace rf2
