// rf2dis: prints a program image in the text form of rf2asm.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "srcmap/srcmap.h"

static const char kUsage[] =
    "usage: rf2dis [-l] IMAGE\n"
    "Prints IMAGE (or standard input when IMAGE is -) in the text form of\n"
    "rf2asm; rf2asm of the output gives back exactly the same bytes, for any\n"
    "file. Bytes that are no instruction are shown as .bytes and .fill lines.\n"
    "  -l         listing: each line's offset and bytes as a trailing comment\n"
    "  --map=FILE the image's source map (rf2c writes IMAGE.map): each\n"
    "             instruction's source position as a comment, and a comment\n"
    "             line with the source of each sentence\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "The text form is described in docs/asm.md.\n";

static bool read_all(std::FILE* f, std::vector<uint8_t>& out) {
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  return !std::ferror(f);
}

// The text form with source positions from `map`: the listing's offsets
// tell each line's instruction; its bytes stay only with -l.
static std::string with_positions(const std::vector<uint8_t>& image, bool listing,
                                  const rf2::srcmap::SourceMap& map) {
  rf2::DisOptions options;
  options.listing = true;
  std::string text = rf2::disassemble(image, options);
  static const std::regex line_re(R"(^(.*?) *; +([0-9]+): [0-9A-F ]*$)");
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    std::smatch m;
    if (!std::regex_match(line, m, line_re)) {
      out += line + "\n";
      continue;
    }
    int32_t offset = int32_t(std::stol(m[2]));
    if (const rf2::srcmap::Function* f = map.function_at(offset)) {
      for (size_t k = 0; k < f->sentences.size(); ++k) {
        const rf2::srcmap::Sentence& s = f->sentences[k];
        if (s.start != offset) continue;
        const std::string* src = map.line_text(s.pos.file, s.pos.line);
        out += "; sentence " + std::to_string(k + 1) + " of " + f->name + ", " + map.where(s.pos) +
               (src ? ": " + *src : "") + "\n";
      }
    }
    std::string code = listing ? line : std::string(m[1]);
    const rf2::srcmap::Instruction* i = map.instruction_at(offset);
    if (i && i->offset == offset && i->pos.known()) {
      if (code.size() < 40) code.resize(40, ' ');
      code += " ; " + map.where(i->pos);
    }
    out += code + "\n";
  }
  return out;
}

int main(int argc, char** argv) {
  const char* path = nullptr;
  const char* map_path = nullptr;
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
    } else if (!std::strncmp(a, "--map=", 6) && a[6]) {
      map_path = a + 6;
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
  rf2::srcmap::SourceMap map;
  if (map_path) {
    std::FILE* mf = std::fopen(map_path, "rb");
    std::vector<uint8_t> bytes;
    std::string why;
    if (!mf) {
      why = std::strerror(errno);
    } else {
      if (!read_all(mf, bytes)) why = "cannot read it";
      std::fclose(mf);
    }
    if (why.empty() && !rf2::srcmap::read(std::string(bytes.begin(), bytes.end()), map, why))
      map = {};
    else if (why.empty() && !map.belongs_to(image.data(), image.size())) {
      why = "it belongs to another image";
      map = {};
    }
    if (!why.empty())
      std::fprintf(stderr, "rf2dis: warning: source map %s not used: %s\n", map_path, why.c_str());
  }
  std::string text =
      map.empty() ? rf2::disassemble(image, options) : with_positions(image, options.listing, map);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
