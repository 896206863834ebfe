// rf2dis: prints a program image in the text form of rf2asm.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "asm/asm.h"
#include "machine/streams.h"

static const char kUsage[] =
    "usage: rf2dis [-l] IMAGE\n"
    "Prints IMAGE (or standard input when IMAGE is -) in the text form of\n"
    "rf2asm; rf2asm of the output gives back exactly the same bytes, for any\n"
    "file. Bytes that are no instruction are shown as .bytes and .fill lines.\n"
    "  -l         listing: each line's offset and bytes as a trailing comment\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "The text form is described in docs/asm.md.\n";

static bool read_all(std::FILE* f, std::vector<uint8_t>& out) {
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  return !std::ferror(f);
}

int main(int argc, char** argv) {
  rf2::open_standard_descriptors();
  const char* path = nullptr;
  rf2::DisOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(a, "--version")) {
      std::puts("rf2dis " RF2_VERSION);
      return 0;
    }
    if (!std::strcmp(a, "-l")) {
      options.listing = true;
    } else if (a[0] == '-' && a[1] != 0) {
      std::fprintf(stderr, "rf2dis: unknown option %s\n%s", a, kUsage);
      return 2;
    } else if (!path) {
      path = a;
    } else {
      std::fprintf(stderr, "rf2dis: more than one image\n%s", kUsage);
      return 2;
    }
  }
  if (!path) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  bool from_stdin = !std::strcmp(path, "-");
  std::FILE* f = from_stdin ? stdin : std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "rf2dis: cannot open %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  std::vector<uint8_t> image;
  bool ok = read_all(f, image);
  if (!from_stdin) std::fclose(f);
  if (!ok) {
    std::fprintf(stderr, "rf2dis: cannot read %s\n", path);
    return 1;
  }
  std::string text = rf2::disassemble(image, options);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
