// rf2c: compiles a Refal-2 program into a program image for rf2.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "compiler/compiler.h"
#include "srcmap/srcmap.h"
#include "startup/output_file.h"
#include "startup/tool_cli.h"

static const char kUsage[] =
    "usage: rf2c [-o OUT] [-S] [--no-map] [-W...] FILE|-\n"
    "Compiles the Refal-2 program FILE (- for standard input) into a program\n"
    "image for rf2.\n"
    "  -o OUT         write to OUT (default: FILE with its extension replaced by\n"
    "                 .img, or .r2s with -S; standard output for FILE - or OUT -)\n"
    "  -S             write the text form that rf2asm assembles to the same image\n"
    "  -Wall, -Wextra      report the warnings of these sets as well\n"
    "  -Wname, -Wno-name   report, or do not report, one warning\n"
    "  -Werror        make the warnings errors\n"
    "  --no-map       write no source map (by default an image OUT gets its map\n"
    "                 OUT.map beside it, for rf2's messages; see docs/srcmap.md)\n"
    "  -h, --help     print this text\n"
    "  -V, --version  print the version\n"
    "Errors are printed as FILE:LINE:COLUMN: error: message; no output is\n"
    "written then. Warnings (FILE:LINE:COLUMN: warning: message [-Wname])\n"
    "change nothing in the output. OUT is replaced only once it is complete;\n"
    "it may not be the source or an existing file that is no regular file. A\n"
    "source may have at most 16 MiB. Exit status: 0 compiled, 1 errors in the\n"
    "source or a file that cannot be read or written, 64 a bad command line,\n"
    "71 out of memory. The language is described in docs/refal2.md.\n";

// The diagnostics (errors, warnings and notes), in the order of the source,
// on standard error.
// Standard error is unbuffered: the lines go out 64 KiB at a time, not one
// write each (a source full of errors has millions).
static void print_diagnostics(const std::string& name, const rf2::compiler::Output& r) {
  std::string lines;
  for (const auto& d : r.diagnostics) {
    lines += rf2::compiler::format(name, d);
    lines += '\n';
    if (lines.size() >= 65536) {
      std::fwrite(lines.data(), 1, lines.size(), stderr);
      lines.clear();
    }
  }
  std::fwrite(lines.data(), 1, lines.size(), stderr);
}

static void print_usage(std::FILE* f) {
  std::fputs(kUsage, f);
  std::fputs("The warnings, and the set each belongs to:\n", f);
  std::fputs(rf2::compiler::warning_list().c_str(), f);
}

// What rf2c's own options ask for.
struct Options {
  bool text_form = false;
  bool no_map = false;
  rf2::compiler::Warnings warnings;
};

// FILE with its extension (if any) replaced by `ext`.
static std::string with_extension(const std::string& path, const char* ext) {
  // Only a dot inside the last path component counts. "a.d/prog" has its slash at 3 and its dot at
  // 1, so it becomes "a.d/prog.img". In "src/.x" the dot directly follows the slash and belongs to
  // the name, giving "src/.x.img".
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
                         ? path.substr(0, dot)
                         : path;
  return base + ext;
}

// The source map beside the image, written as the image is. Without a map
// (--no-map), a map that an earlier compile left there is removed, as it no
// longer belongs to the image: only a regular file, the tools' own kind.
static int write_map(const std::string& map_name, bool with_map, const std::string& map) {
  if (!with_map) {
    struct stat st;
    if (::lstat(map_name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(map_name.c_str());
    return 0;
  }
  std::string error;
  rf2::OutputTarget target;
  if (!rf2::check_output(map_name, {}, target, error) || !rf2::write_output(target, map, error)) {
    std::fprintf(stderr, "rf2c: cannot write the source map: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

static int compile_file(const rf2::ToolCommandLine& cl, const Options& o) {
  std::string error;
  bool from_stdin = !std::strcmp(cl.input, "-");
  std::string name = from_stdin ? "<stdin>" : cl.input;
  std::string out_name = cl.output    ? cl.output
                         : from_stdin ? "-"
                                      : with_extension(cl.input, o.text_form ? ".r2s" : ".img");
  int fd = from_stdin ? 0 : ::open(cl.input, O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "rf2c: cannot open %s: %s\n", cl.input, std::strerror(errno));
    return 1;
  }
  std::string source;
  if (!rf2::compiler::read_source(fd, source, error)) {
    std::fprintf(stderr, "rf2c: cannot read %s: %s\n", name.c_str(), error.c_str());
    return 1;
  }
  // The source stays open, so that the output is compared with its file.
  rf2::OutputTarget target;
  bool out_ok = rf2::check_output(out_name, {fd}, target, error);
  if (!from_stdin) ::close(fd);
  if (!out_ok) {
    std::fprintf(stderr, "rf2c: %s\n", error.c_str());
    return 1;
  }
  // The map goes beside an image written to a file; the text form and
  // standard output get none.
  bool with_map = !o.no_map && !o.text_form && !target.to_stdout && !target.discard;
  std::string bytes, map;
  try {
    rf2::compiler::Options options;
    options.text_form = o.text_form;
    options.source_map = with_map;
    options.warnings = o.warnings;
    rf2::compiler::Output r = rf2::compiler::compile(name, source, options);
    print_diagnostics(name, r);
    if (!r.ok) return 1;
    if (o.text_form)
      bytes = std::move(r.text);
    else
      bytes.assign(r.image.begin(), r.image.end());
    if (with_map) map = rf2::srcmap::write(r.map);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "rf2c: out of memory compiling %s\n", name.c_str());
    return rf2::kToolNoMemoryStatus;
  }
  if (!rf2::write_output(target, bytes, error)) {
    std::fprintf(stderr, "rf2c: %s\n", error.c_str());
    return 1;
  }
  if (o.text_form || target.to_stdout || target.discard) return 0;
  return write_map(rf2::srcmap::map_name(out_name), with_map, map);
}

int main(int argc, char** argv) {
  Options o;
  auto own = [&](const char* a, std::string& error) {
    if (a[0] == '-' && a[1] == 'W')
      rf2::compiler::warning_option(a, o.warnings, error);
    else if (!std::strcmp(a, "-S"))
      o.text_form = true;
    else if (!std::strcmp(a, "--no-map"))
      o.no_map = true;
    else
      return false;
    return true;
  };
  return rf2::tool_main("rf2c", argc, argv, {"source file", "no source file"}, own, print_usage,
                        [&](const rf2::ToolCommandLine& cl) { return compile_file(cl, o); });
}
