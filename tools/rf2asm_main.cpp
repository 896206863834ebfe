// rf2asm: assembles the text form of a program image into its bytes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "machine/streams.h"

// The usage text; %d is the longest image rf2 loads.
static const char kUsage[] =
    "usage: rf2asm [-o OUT] [--no-limit] [FILE]\n"
    "Assembles the text form of a program image (FILE, or standard input when\n"
    "FILE is missing or -) into image bytes (OUT, or standard output).\n"
    "  -o OUT      write the image to OUT\n"
    "  --no-limit  accept images longer than the %d bytes rf2 loads\n"
    "  --help      print this text\n"
    "  --version   print the version\n"
    "Errors are printed as file:line: message; no image is written then.\n"
    "The text form is described in docs/asm.md.\n";

static void print_usage(std::FILE* f) { std::fprintf(f, kUsage, int(rf2::kMaxImage)); }

// Reads all of `f`; false on a read error.
static bool read_all(std::FILE* f, std::string& out) {
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return !std::ferror(f);
}

// Writes the image; a file that cannot be written completely is removed, so
// that no partial image is left behind.
static bool write_image(const char* path, const std::vector<uint8_t>& image) {
  if (!path) {
    std::fwrite(image.data(), 1, image.size(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
  }
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::remove(path);
  return ok;
}

int main(int argc, char** argv) {
  rf2::open_standard_descriptors();
  const char* in_path = nullptr;
  const char* out_path = nullptr;
  rf2::AsmOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--help")) {
      print_usage(stdout);
      return 0;
    }
    if (!std::strcmp(a, "--version")) {
      std::puts("rf2asm " RF2_VERSION);
      return 0;
    }
    if (!std::strcmp(a, "--no-limit")) {
      options.size_limit = 0;
    } else if (!std::strcmp(a, "-o")) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "rf2asm: -o needs a file name\n");
        print_usage(stderr);
        return 2;
      }
      out_path = argv[++i];
    } else if (a[0] == '-' && a[1] != 0) {
      std::fprintf(stderr, "rf2asm: unknown option %s\n", a);
      print_usage(stderr);
      return 2;
    } else if (!in_path) {
      in_path = a;
    } else {
      std::fprintf(stderr, "rf2asm: more than one input file\n");
      print_usage(stderr);
      return 2;
    }
  }
  bool from_stdin = !in_path || !std::strcmp(in_path, "-");
  std::string source;
  std::string name = from_stdin ? "<stdin>" : in_path;
  std::FILE* f = from_stdin ? stdin : std::fopen(in_path, "rb");
  if (!f) {
    std::fprintf(stderr, "rf2asm: cannot open %s: %s\n", in_path, std::strerror(errno));
    return 1;
  }
  bool read_ok = read_all(f, source);
  if (!from_stdin) std::fclose(f);
  if (!read_ok) {
    std::fprintf(stderr, "rf2asm: cannot read %s\n", name.c_str());
    return 1;
  }
  rf2::AsmResult r = rf2::assemble(source, name, options);
  if (!r.ok()) {
    for (const auto& e : r.errors) std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  if (!write_image(out_path, r.image)) {
    std::fprintf(stderr, "rf2asm: cannot write %s\n", out_path ? out_path : "standard output");
    return 1;
  }
  return 0;
}
