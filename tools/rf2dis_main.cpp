// rf2dis: prints a program image in the text form of rf2asm.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "machine/streams.h"
#include "srcmap/srcmap.h"
#include "startup/output_file.h"
#include "startup/tool_cli.h"

// Turns the bytes of an image into assembler text, with source positions added when a source map
// is given. The options collected in main reach disassemble_file, which reads the image, tries the
// map and then chooses between the plain text and with_positions. A map that cannot be used costs
// only a warning: the plain text is written and the exit status does not change.
static const char kUsage[] =
    "usage: rf2dis [-l] [--map=FILE] [-o OUT] IMAGE\n"
    "Prints IMAGE (or standard input when IMAGE is -) in the text form of\n"
    "rf2asm; rf2asm of the output gives back exactly the same bytes, for any\n"
    "file. Bytes that are no instruction are shown as .bytes and .fill lines.\n"
    "  -l             listing: each line's offset and bytes as a trailing comment\n"
    "  --map=FILE     the image's source map (rf2c writes IMAGE.map): each\n"
    "                 instruction's source position as a comment, and a comment\n"
    "                 line with the source of each sentence\n"
    "  -o OUT         write the text to OUT (default and -: standard output);\n"
    "                 OUT is replaced only once it is complete\n"
    "  -h, --help     print this text\n"
    "  -V, --version  print the version\n"
    "IMAGE may have at most 1 MiB, the map 128 MiB.\n"
    "Exit status: 0 printed, 1 a file that cannot be read or written,\n"
    "64 a bad command line, 71 out of memory.\n"
    "The text form is described in docs/asm.md.\n";

// The text form with source positions from `map`: the listing's offsets
// tell each line's instruction; its bytes stay only with -l.
static std::string with_positions(const std::vector<uint8_t>& image, bool listing,
                                  const rf2::srcmap::SourceMap& map) {
  rf2::DisOptions options;
  options.listing = true;
  std::string text = rf2::disassemble(image, options);
  // Group 1 is the code without the blanks before the comment, group 2 the decimal offset. A line
  // "X   ; 12: 0A FF" gives "X" and "12". The pattern is static, so it is compiled only once.
  static const std::regex line_re(R"(^(.*?) *; +([0-9]+): [0-9A-F ]*$)");
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    // A last line without a newline ends at the end of the text; at then lies past the end and the
    // loop stops.
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    std::smatch m;
    // Lines without an offset comment have no place in the map and pass through unchanged.
    if (!std::regex_match(line, m, line_re)) {
      out += line + "\n";
      continue;
    }
    int32_t offset = int32_t(std::stol(m[2]));
    if (const rf2::srcmap::Function* f = map.function_at(offset)) {
      // Sentences are numbered from 1, and one gets its heading just above the line whose offset
      // equals its start. Where the map has no source text for that line, the heading ends with
      // the position.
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
    // The position is added only on the line where the instruction itself starts, and only if it
    // is known.
    if (i && i->offset == offset && i->pos.known()) {
      // Short code is padded so that the position comments line up: 25 characters get 15 blanks.
      // The test matters, since resize would cut longer code down to 40.
      if (code.size() < 40) code.resize(40, ' ');
      code += " ; " + map.where(i->pos);
    }
    out += code + "\n";
  }
  return out;
}

// Reads the source map at `path` into `map`; one warning line, and an empty
// map, when it cannot be read or belongs to another image.
static void read_map(const char* path, const std::vector<uint8_t>& image,
                     rf2::srcmap::SourceMap& map) {
  std::string text, why;
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) {
    why = std::strerror(errno);
  } else {
    // The result is not looked at here; the steps below take an empty why to mean that the text
    // was read.
    rf2::read_bounded(fd, rf2::srcmap::kMaxMapBytes, "the longest source map rf2dis reads", text,
                      why);
    ::close(fd);
  }
  // Clearing the map drops whatever a failed read left in it, and the empty map is what makes
  // disassemble_file fall back to the plain text.
  if (why.empty() && !rf2::srcmap::read(text, map, why))
    map = {};
  else if (why.empty() && !map.belongs_to(image.data(), image.size())) {
    why = "it belongs to another image";
    map = {};
  }
  if (!why.empty())
    std::fprintf(stderr, "rf2dis: warning: source map %s not used: %s\n", path, why.c_str());
}

static int disassemble_file(const rf2::ToolCommandLine& o, const rf2::DisOptions& dis,
                            const char* map_path) {
  std::string name, bytes, error;
  rf2::OutputTarget target;
  if (!rf2::read_tool_input("rf2dis", o, rf2::kMaxDisassembledBytes, "the longest file rf2dis reads",
                            name, bytes, target))
    return 1;
  std::vector<uint8_t> image(bytes.begin(), bytes.end());
  rf2::srcmap::SourceMap map;
  if (map_path) read_map(map_path, image, map);
  std::string text =
      map.empty() ? rf2::disassemble(image, dis) : with_positions(image, dis.listing, map);
  if (!rf2::write_output(target, text, error)) {
    std::fprintf(stderr, "rf2dis: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  rf2::DisOptions dis;
  const char* map_path = nullptr;
  // An empty name, as in "--map=", is not accepted as an option. map_path points into the argument
  // itself rather than to a copy, and the last --map given wins.
  auto own = [&](const char* a, std::string&) {
    if (!std::strcmp(a, "-l"))
      dis.listing = true;
    else if (!std::strncmp(a, "--map=", 6) && a[6])
      map_path = a + 6;
    else
      return false;
    return true;
  };
  auto usage = [](std::FILE* f) { std::fputs(kUsage, f); };
  return rf2::tool_main(
      "rf2dis", argc, argv, {"image", "no image named"}, own, usage,
      [&](const rf2::ToolCommandLine& cl) { return disassemble_file(cl, dis, map_path); });
}
