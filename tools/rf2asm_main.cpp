// rf2asm: assembles the text form of a program image into its bytes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "machine/streams.h"
#include "startup/output_file.h"

// The usage text; %d is the longest image rf2 loads.
static const char kUsage[] =
    "usage: rf2asm [-o OUT] [--no-limit] [FILE]\n"
    "Assembles the text form of a program image (FILE, or standard input when\n"
    "FILE is missing or -) into image bytes (OUT, or standard output).\n"
    "  -o OUT         write the image to OUT (- for standard output); OUT is\n"
    "                 replaced only once it is complete\n"
    "  --no-limit     accept images longer than the %d bytes rf2 loads\n"
    "  -h, --help     print this text\n"
    "  -V, --version  print the version\n"
    "Errors are printed as FILE:LINE:COLUMN: error: message; no image is\n"
    "written then. Exit status: 0 assembled, 1 errors in the text or a file\n"
    "that cannot be read or written, 64 a bad command line, 71 out of memory.\n"
    "The text form is described in docs/asm.md.\n";

constexpr int kUsageStatus = 64;
constexpr int kNoMemoryStatus = 71;

struct Options {
  const char* in_path = nullptr;
  const char* out_path = nullptr;
  rf2::AsmOptions assembler;
  bool help = false;
  bool version = false;
};

// Reads the command line into `o`; false, with `error`, on a usage error.
static bool parse_command_line(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
      o.help = true;
      return true;
    }
    if (!std::strcmp(a, "-V") || !std::strcmp(a, "--version")) {
      o.version = true;
      return true;
    }
    if (!std::strcmp(a, "--no-limit")) {
      o.assembler.size_limit = 0;
    } else if (!std::strcmp(a, "-o")) {
      if (i + 1 >= argc) {
        error = "-o needs a file name";
        return false;
      }
      o.out_path = argv[++i];
    } else if (a[0] == '-' && a[1] != 0) {
      error = std::string("unknown option '") + a + "'";
      return false;
    } else if (!o.in_path) {
      o.in_path = a;
    } else {
      error = "more than one input file";
      return false;
    }
  }
  return true;
}

// Reads all of `f`; false on a read error.
static bool read_all(std::FILE* f, std::string& out) {
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return !std::ferror(f);
}

static int assemble_file(const Options& o) {
  bool from_stdin = !o.in_path || !std::strcmp(o.in_path, "-");
  std::string name = from_stdin ? "<stdin>" : o.in_path;
  std::FILE* f = from_stdin ? stdin : std::fopen(o.in_path, "rb");
  if (!f) {
    std::fprintf(stderr, "rf2asm: cannot open %s: %s\n", o.in_path, std::strerror(errno));
    return 1;
  }
  std::string error;
  rf2::OutputTarget target;
  if (!rf2::check_output(o.out_path ? o.out_path : "-", {fileno(f)}, target, error)) {
    std::fprintf(stderr, "rf2asm: %s\n", error.c_str());
    if (!from_stdin) std::fclose(f);
    return 1;
  }
  std::string source;
  bool read_ok = read_all(f, source);
  int reason = errno;
  if (!from_stdin) std::fclose(f);
  if (!read_ok) {
    std::fprintf(stderr, "rf2asm: cannot read %s: %s\n", name.c_str(), std::strerror(reason));
    return 1;
  }
  rf2::AsmResult r = rf2::assemble(source, name, o.assembler);
  if (!r.ok()) {
    for (const auto& e : r.errors) std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  if (!rf2::write_output(target, std::string(r.image.begin(), r.image.end()), error)) {
    std::fprintf(stderr, "rf2asm: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  rf2::open_standard_descriptors();
  Options o;
  std::string error;
  if (!parse_command_line(argc, argv, o, error)) {
    std::fprintf(stderr, "rf2asm: %s ('rf2asm --help' lists the options)\n", error.c_str());
    return kUsageStatus;
  }
  if (o.help) std::printf(kUsage, int(rf2::kMaxImage));
  if (o.version) std::puts("rf2asm " RF2_VERSION);
  if (o.help || o.version) return std::fflush(stdout) == 0 ? 0 : 1;
  try {
    return assemble_file(o);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "rf2asm: out of memory\n");
    return kNoMemoryStatus;
  }
}
