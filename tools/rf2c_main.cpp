// rf2c: compiles a Refal-2 program into a program image for rf2.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "compiler/compiler.h"

static const char kUsage[] =
    "usage: rf2c [-o OUT] [-S] FILE|-\n"
    "Compiles the Refal-2 program FILE (- for standard input) into a program\n"
    "image for rf2.\n"
    "  -o OUT     write to OUT (default: FILE with its extension replaced by\n"
    "             .img, or .r2s with -S; standard output for -)\n"
    "  -S         write the text form that rf2asm assembles to the same image\n"
    "  --no-map   write no source map (by default an image OUT gets its map\n"
    "             OUT.map beside it, for rf2's messages; see docs/srcmap.md)\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "Errors are printed as FILE:LINE:COLUMN: error: message; no output is\n"
    "written then. The language is described in docs/refal2.md.\n";

static bool read_all(std::FILE* f, std::string& out) {
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return !std::ferror(f);
}

// FILE with its extension (if any) replaced by `ext`.
static std::string with_extension(const std::string& path, const char* ext) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
                         ? path.substr(0, dot)
                         : path;
  return base + ext;
}

int main(int argc, char** argv) {
  const char* in_path = nullptr;
  const char* out_path = nullptr;
  bool text_form = false;
  bool no_map = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(a, "--version")) {
      std::puts("rf2c " RF2_VERSION);
      return 0;
    }
    if (!std::strcmp(a, "-S")) {
      text_form = true;
    } else if (!std::strcmp(a, "--no-map")) {
      no_map = true;
    } else if (!std::strcmp(a, "-o")) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "rf2c: -o needs a file name\n%s", kUsage);
        return 2;
      }
      out_path = argv[++i];
    } else if (a[0] == '-' && a[1] != 0) {
      std::fprintf(stderr, "rf2c: unknown option %s\n%s", a, kUsage);
      return 2;
    } else if (!in_path) {
      in_path = a;
    } else {
      std::fprintf(stderr, "rf2c: more than one source file\n%s", kUsage);
      return 2;
    }
  }
  if (!in_path) {
    std::fprintf(stderr, "rf2c: no source file\n%s", kUsage);
    return 2;
  }
  bool from_stdin = !std::strcmp(in_path, "-");
  std::string name = from_stdin ? "<stdin>" : in_path;
  std::string out_name;
  bool to_stdout = out_path ? !std::strcmp(out_path, "-") : from_stdin;
  if (out_path && !to_stdout)
    out_name = out_path;
  else if (!to_stdout)
    out_name = with_extension(in_path, text_form ? ".r2s" : ".img");
  if (!from_stdin && !out_name.empty() && out_name == in_path) {
    std::fprintf(stderr, "rf2c: the output %s would overwrite the source; give -o\n",
                 out_name.c_str());
    return 1;
  }
  std::FILE* f = from_stdin ? stdin : std::fopen(in_path, "rb");
  if (!f) {
    std::fprintf(stderr, "rf2c: cannot open %s: %s\n", in_path, std::strerror(errno));
    return 1;
  }
  std::string source;
  bool read_ok = read_all(f, source);
  if (!from_stdin) std::fclose(f);
  if (!read_ok) {
    std::fprintf(stderr, "rf2c: cannot read %s\n", name.c_str());
    return 1;
  }
  // The map goes beside an image written to a file; the text form and
  // standard output get none.
  bool with_map = !no_map && !text_form && !out_name.empty();
  rf2::compiler::Output r = rf2::compiler::compile(name, source, text_form, with_map);
  if (!r.ok) {
    for (const auto& e : r.errors)
      std::fprintf(stderr, "%s\n", rf2::compiler::format(name, e).c_str());
    return 1;
  }
  std::string bytes = text_form ? r.text : std::string(r.image.begin(), r.image.end());
  if (out_name.empty()) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "rf2c: cannot write standard output\n");
      return 1;
    }
    return 0;
  }
  std::FILE* o = std::fopen(out_name.c_str(), "wb");
  bool ok = o && std::fwrite(bytes.data(), 1, bytes.size(), o) == bytes.size();
  if (o) ok = std::fclose(o) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "rf2c: cannot write %s: %s\n", out_name.c_str(), std::strerror(errno));
    std::remove(out_name.c_str());
    return 1;
  }
  std::string map_name = rf2::srcmap::map_name(out_name);
  if (!with_map) {
    // A map left from an earlier compile would no longer belong to the image.
    if (!text_form) std::remove(map_name.c_str());
    return 0;
  }
  std::string map = rf2::srcmap::write(r.map);
  std::FILE* mf = std::fopen(map_name.c_str(), "wb");
  bool map_ok = mf && std::fwrite(map.data(), 1, map.size(), mf) == map.size();
  if (mf) map_ok = std::fclose(mf) == 0 && map_ok;
  if (!map_ok) {
    std::fprintf(stderr, "rf2c: cannot write the source map %s: %s\n", map_name.c_str(),
                 std::strerror(errno));
    std::remove(map_name.c_str());
    return 1;
  }
  return 0;
}
