// rf2asm: assembles the text form of a program image into its bytes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "startup/output_file.h"
#include "startup/tool_cli.h"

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
    "FILE may have at most 64 MiB.\n"
    "The text form is described in docs/asm.md.\n";

// The image is written only when the whole text assembles: with one or more errors each goes to
// standard error on its own line and the function returns 1 before write_output, so the target
// filled in by read_tool_input is left unused.
static int assemble_file(const rf2::ToolCommandLine& o, const rf2::AsmOptions& assembler) {
  std::string name, source, error;
  rf2::OutputTarget target;
  if (!rf2::read_tool_input("rf2asm", o, rf2::kMaxTextFormBytes,
                            "the longest text form rf2asm reads", name, source, target))
    return 1;
  rf2::AsmResult r = rf2::assemble(source, name, assembler);
  if (!r.ok()) {
    for (const auto& e : r.errors) std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  // The image is copied by its iterator range, not as a C string, so zero bytes inside it do not
  // cut it short.
  if (!rf2::write_output(target, std::string(r.image.begin(), r.image.end()), error)) {
    std::fprintf(stderr, "rf2asm: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  rf2::AsmOptions assembler;
  // Returns true for an option it has taken and false for one it does not know. It changes
  // assembler through a reference, and the last callback reads that same object.
  auto own = [&](const char* a, std::string&) {
    if (std::strcmp(a, "--no-limit") != 0) return false;
    assembler.size_limit = 0;
    return true;
  };
  // Here kUsage is a printf format, so a literal percent sign in the text would have to be
  // doubled.
  auto usage = [](std::FILE* f) { std::fprintf(f, kUsage, int(rf2::kMaxImage)); };
  return rf2::tool_main(
      "rf2asm", argc, argv, {"input file", nullptr}, own, usage,
      [&](const rf2::ToolCommandLine& cl) { return assemble_file(cl, assembler); });
}
