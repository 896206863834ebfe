// The source map's lookups and its text format (docs/srcmap.md): one record
// a line, a keyword and its fields separated by blanks, names and source
// text in double quotes.
#include "srcmap/srcmap.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace rf2::srcmap {

uint64_t digest(const uint8_t* data, size_t size) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) {
    // The byte goes in before the multiplication, the order that makes this the 1a variant;
    // swapped, the digest would no longer match maps already written. The product wraps modulo
    // 2^64, as unsigned arithmetic does, and empty input gives the starting value of h.
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

std::string map_name(const std::string& image_path) { return image_path + ".map"; }

// The length is compared first, so an image of another size is turned down without hashing it.
bool SourceMap::belongs_to(const uint8_t* image, size_t size) const {
  return size == image_length && digest(image, size) == image_digest;
}

const Function* SourceMap::function_at(int32_t offset) const {
  auto it = std::upper_bound(functions.begin(), functions.end(), offset,
                             [](int32_t o, const Function& f) { return o < f.start; });
  if (it == functions.begin()) return nullptr;
  --it;
  return offset < it->end ? &*it : nullptr;
}

// Labels hold the offset of a descriptor, so an offset in the middle of a function gives null here
// although function_at() finds the function.
const Function* SourceMap::function_named_at(int32_t offset) const {
  const Function* f = function_at(offset);
  return f && f->start == offset ? f : nullptr;
}

// A linear search with an exclusive end. Bytes of the function that lie in no sentence, such as
// its descriptor, give null.
const Sentence* SourceMap::sentence_at(const Function& f, int32_t offset) const {
  for (const Sentence& s : f.sentences)
    if (offset >= s.start && offset < s.end) return &s;
  return nullptr;
}

const Instruction* SourceMap::instruction_at(int32_t offset) const {
  auto it = std::upper_bound(instructions.begin(), instructions.end(), offset,
                             [](int32_t o, const Instruction& i) { return o < i.offset; });
  if (it == instructions.begin()) return nullptr;
  --it;
  // A length of 0 counts as 1, so an instruction whose length has not been filled in is still
  // found at its own offset.
  return offset < it->offset + std::max(it->length, 1) ? &*it : nullptr;
}

// A binary search on the pair (file, line), so lines must be in that order. The pointer leads into
// the map and lasts until its lines change.
const std::string* SourceMap::line_text(int32_t file, int32_t line) const {
  auto it = std::lower_bound(lines.begin(), lines.end(), std::make_pair(file, line),
                             [](const SourceLine& l, const std::pair<int32_t, int32_t>& k) {
                               return std::make_pair(l.file, l.line) < k;
                             });
  if (it == lines.end() || it->file != file || it->line != line) return nullptr;
  return &it->text;
}

// A file index outside the list prints as "?", and a position without a line prints as the file
// name alone. Position {0, 12, 5} in a program a.ref gives "a.ref:12:5"; a column of 0 is left
// out.
std::string SourceMap::where(const Position& p, bool with_col) const {
  std::string s = p.file >= 0 && size_t(p.file) < files.size() ? files[size_t(p.file)] : "?";
  if (!p.known()) return s;
  s += ":" + std::to_string(p.line);
  if (with_col && p.col > 0) s += ":" + std::to_string(p.col);
  return s;
}

// The views point into the caller's text, which must outlive them. A final line break opens no
// further line, while a blank line in the middle is kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(at, end - at);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    at = end + 1;
  }
  return out;
}

// ---- the text form ------------------------------------------------------------

namespace {

// read() compares the whole first line with this, so a change here makes it refuse the maps
// written before.
const char* kMagic = "rf2-source-map 1";

// These words are the record keywords read() turns back into a Kind; the two must change together.
const char* kind_word(Kind k) {
  switch (k) {
    case Kind::Function: return "function";
    case Kind::Library: return "library";
    case Kind::Empty: return "empty";
    case Kind::Stub: return "stub";
  }
  return "function";
}

// The inverse of the quoted branch of split(). Line breaks are escaped with the other control
// bytes, which keeps a record on one line; bytes from 0x80 up go through unchanged.
void quote(std::string& out, std::string_view s) {
  out += '"';
  for (size_t k = 0; k < s.size(); ++k) {
    // The bytes that stand for themselves go in runs.
    size_t run = k;
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // for a control character.
    while (run < s.size() && static_cast<unsigned char>(s[run]) >= 0x20 && s[run] != '"' &&
           s[run] != '\\' && s[run] != 0x7F)
      ++run;
    if (run > k) {
      out.append(s.data() + k, run - k);
      // The loop's own ++k then lands on the byte that ended the run.
      k = run - 1;
      continue;
    }
    char ch = s[k];
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += '"';
}

// Appends numbers without temporaries: a map has a record for every
// instruction, and writing it must cost the compile little.
char* put_num(char* at, int64_t v) {
  // The short path below handles 0 to 99999999, which fit its eight digits; the rest goes to
  // to_chars. No terminator is written: the result points just past the last digit, and the caller
  // provides the room.
  if (v < 0 || v >= 100000000) return std::to_chars(at, at + 24, v).ptr;
  static const char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[8];
  char* end = digits + sizeof digits;
  char* p = end;
  uint32_t u = uint32_t(v);
  // Digits are laid down from the right, two per division. For 12345 the first round stores 45 and
  // leaves 123, the second stores 23 and leaves 1, and the single digit 1 is put in front.
  while (u >= 100) {
    uint32_t r = u % 100;
    u /= 100;
    *--p = pairs[2 * r + 1];
    *--p = pairs[2 * r];
  }
  if (u >= 10) {
    *--p = pairs[2 * u + 1];
    *--p = pairs[2 * u];
  } else {
    *--p = char('0' + u);
  }
  while (p < end) *at++ = *p++;
  return at;
}

// The fixed buffer bounds how many values one call may pass: a 64-bit number takes up to 20
// characters and its blank one more, so nine are sure to fit.
void put_nums(std::string& out, std::initializer_list<int64_t> vs) {
  char buf[200];
  char* at = buf;
  for (int64_t v : vs) {
    *at++ = ' ';
    at = put_num(at, v);
  }
  out.append(buf, size_t(at - buf));
}

void put_pos(std::string& out, const Position& p) { put_nums(out, {p.file, p.line, p.col}); }

// The fields of one record line.
struct Fields {
  std::vector<std::string> list;
  bool ok = true;
};

// Turns a record line into its fields with quotes and escapes removed. A quoted empty string still
// counts as a field, so the field counts read() checks hold for empty names and empty source
// lines.
Fields split(std::string_view line) {
  Fields f;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::string v;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // An escaped quote is consumed here and so does not end the field. \x takes the two
        // characters after it as one byte, \x09 becoming a tab; after another backslash the next
        // character stands for itself.
        if (c == '\\' && i < line.size()) {
          char e = line[i++];
          if (e == 'x' && i + 2 <= line.size()) {
            v += char(std::strtol(std::string(line.substr(i, 2)).c_str(), nullptr, 16));
            i += 2;
          } else {
            v += e;
          }
          continue;
        }
        v += c;
      }
      // The line ran out before the closing quote; read() reports this instead of using the
      // partial field.
      if (!closed) f.ok = false;
    } else {
      while (i < line.size() && line[i] != ' ') v += line[i++];
    }
    f.list.push_back(std::move(v));
  }
  return f;
}

bool number(const std::string& s, int64_t& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtoll(s.c_str(), &end, 10);
  // The whole field must be used up: "12x" stops at the x and is refused. Values beyond 64 bits
  // come back as the largest or smallest one, which the range check in read() turns down.
  return *end == '\0';
}

}  // namespace

// The order of records carries meaning: a sentence belongs to the function record before it and a
// variable to the sentence before it, and read() rebuilds the nesting from that alone.
std::string write(const SourceMap& map) {
  std::string out = kMagic;
  // An estimate that saves reallocations; the string still grows past it when needed.
  out.reserve(map.instructions.size() * 24 + map.lines.size() * 48 + 4096);
  char buf[64];
  // The leading line break ends the first line. The digest is padded with zeros to 16 digits
  // because read() refuses another width.
  std::snprintf(buf, sizeof buf, "\nimage %u %016llx\n", map.image_length,
                (unsigned long long)map.image_digest);
  out += buf;
  for (const std::string& f : map.files) {
    out += "file ";
    quote(out, f);
    out += '\n';
  }
  for (const Function& f : map.functions) {
    out += kind_word(f.kind);
    put_nums(out, {f.start, f.end});
    put_pos(out, f.pos);
    out += ' ';
    quote(out, f.name);
    // The owner is the optional last field; read() knows it is there by counting eight fields
    // instead of seven.
    if (!f.owner.empty()) {
      out += ' ';
      quote(out, f.owner);
    }
    out += '\n';
    for (const Sentence& s : f.sentences) {
      out += "sentence";
      put_nums(out, {s.start, s.match_end, s.end});
      put_pos(out, s.pos);
      out += '\n';
      for (const Variable& v : s.vars) {
        out += "var ";
        out += v.type;
        out += ' ';
        quote(out, v.name);
        // One call per entry, since a variable may have more entries than the buffer of put_nums()
        // holds.
        for (int32_t e : v.entries) put_nums(out, {e});
        out += '\n';
      }
    }
  }
  // An instruction's length is the distance to the next one (the last
  // one's to the end of the image); its file is its function's.
  size_t from = out.size();
  out.resize(from + map.instructions.size() * 48);  // "ins" and three numbers of 11 bytes at most
  char* at = out.data() + from;
  for (const Instruction& i : map.instructions) {
    std::memcpy(at, "ins ", 4);
    at = put_num(at + 4, i.offset);
    *at++ = ' ';
    at = put_num(at, i.pos.line);
    *at++ = ' ';
    at = put_num(at, i.pos.col);
    *at++ = '\n';
  }
  // Cuts off the unused rest of the room reserved above. The longest record takes 4 + 11 + 1 + 11
  // + 1 + 11 + 1 = 40 bytes of its 48.
  out.resize(size_t(at - out.data()));
  for (const SourceLine& l : map.lines) {
    out += "line";
    put_nums(out, {l.file, l.line});
    out += ' ';
    quote(out, l.text);
    out += '\n';
  }
  return out;
}

// Works in three steps: parse the records, check the offsets against the image and their
// functions, then fill in what the text leaves out. The failure paths leave the map empty, so a
// caller never sees half of one.
bool read(std::string_view text, SourceMap& map, std::string& error) {
  map = SourceMap{};
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.empty() || lines[0] != kMagic) {
    error =
        "line 1: not an rf2 source map (it does not begin with \"" + std::string(kMagic) + "\")";
    return false;
  }
  bool have_image = false;
  for (size_t n = 1; n < lines.size(); ++n) {
    auto bad = [&](const std::string& why) {
      error = "line " + std::to_string(n + 1) + ": " + why;
      map = SourceMap{};
      return false;
    };
    if (lines[n].empty()) continue;
    Fields f = split(lines[n]);
    if (!f.ok) return bad("a quoted field is not closed");
    const auto& v = f.list;
    const std::string& key = v[0];
    std::vector<int64_t> num;
    // Every field but the quoted ones (named by position) is a number.
    auto numbers = [&](size_t from, size_t to) {
      num.clear();
      for (size_t k = from; k < to; ++k) {
        int64_t x;
        // The range check makes the casts to int32_t below exact. Results are counted from `from`:
        // num[0] is field v[from]. Callers test the field count first, so v[k] exists.
        if (!number(v[k], x) || x < INT32_MIN || x > INT32_MAX) return false;
        num.push_back(x);
      }
      return true;
    };
    auto pos = [&](size_t k) {
      return Position{int32_t(num[k]), int32_t(num[k + 1]), int32_t(num[k + 2])};
    };
    if (key == "image") {
      int64_t len;
      if (v.size() != 3 || !number(v[1], len) || len < 0 || v[2].size() != 16)
        return bad("an image record is: image LENGTH DIGEST");
      char* end = nullptr;
      map.image_length = uint32_t(len);
      map.image_digest = std::strtoull(v[2].c_str(), &end, 16);
      if (*end) return bad("the digest is 16 hexadecimal digits");
      have_image = true;
    } else if (key == "file") {
      if (v.size() != 2) return bad("a file record is: file \"NAME\"");
      map.files.push_back(v[1]);
    } else if (key == "function" || key == "library" || key == "empty" || key == "stub") {
      if (v.size() < 7 || v.size() > 8 || !numbers(1, 6))
        return bad("a function record is: " + key +
                   " START END FILE LINE COL \"NAME\" [\"OWNER\"]");
      Function fn;
      fn.kind = key == "function"  ? Kind::Function
                : key == "library" ? Kind::Library
                : key == "empty"   ? Kind::Empty
                                   : Kind::Stub;
      fn.start = int32_t(num[0]);
      fn.end = int32_t(num[1]);
      fn.pos = pos(2);
      fn.name = v[6];
      if (v.size() == 8) fn.owner = v[7];
      // function_at() needs this order. A function may start exactly where the last one ended:
      // after 10..20 a start of 20 is accepted and 19 refused.
      if (!map.functions.empty() && fn.start < map.functions.back().end)
        return bad("functions are listed by their offsets, without overlap");
      map.functions.push_back(std::move(fn));
    } else if (key == "sentence") {
      if (map.functions.empty()) return bad("a sentence before any function");
      if (v.size() != 7 || !numbers(1, 7))
        return bad("a sentence record is: sentence START MATCH_END END FILE LINE COL");
      Sentence s;
      s.start = int32_t(num[0]);
      s.match_end = int32_t(num[1]);
      s.end = int32_t(num[2]);
      s.pos = pos(3);
      map.functions.back().sentences.push_back(std::move(s));
    } else if (key == "var") {
      if (map.functions.empty() || map.functions.back().sentences.empty())
        return bad("a variable before any sentence");
      if (v.size() < 3 || v[1].size() != 1 || !numbers(3, v.size()))
        return bad("a variable record is: var TYPE \"NAME\" ENTRY...");
      Variable var;
      var.type = v[1][0];
      var.name = v[2];
      for (int64_t e : num) var.entries.push_back(int32_t(e));
      map.functions.back().sentences.back().vars.push_back(std::move(var));
    } else if (key == "ins") {
      if (v.size() != 4 || !numbers(1, 4))
        return bad("an instruction record is: ins OFFSET LINE COL");
      // Length and file are not in the record; both are filled in at the end of read(), once the
      // following instruction and the functions are known.
      Instruction i{int32_t(num[0]), 0, {0, int32_t(num[1]), int32_t(num[2])}};
      if (!map.instructions.empty() && i.offset <= map.instructions.back().offset)
        return bad("instructions are listed by their offsets");
      map.instructions.push_back(i);
    } else if (key == "line") {
      if (v.size() != 4 || !numbers(1, 3)) return bad("a line record is: line FILE LINE \"TEXT\"");
      SourceLine l{int32_t(num[0]), int32_t(num[1]), v[3]};
      // The pairs must rise strictly, so a repeated line is refused too and line_text() can search
      // by halves.
      if (!map.lines.empty() && std::make_pair(l.file, l.line) <=
                                    std::make_pair(map.lines.back().file, map.lines.back().line))
        return bad("lines are listed by file and line");
      map.lines.push_back(std::move(l));
    } else {
      return bad("unknown record '" + key + "'");
    }
  }
  if (!have_image) {
    error = "the map names no image";
    map = SourceMap{};
    return false;
  }
  // Every offset lies in the image, every sentence in its function: the
  // readers index the image with them.
  int32_t length = int32_t(map.image_length);
  auto inside = [&](int32_t from, int32_t to, int32_t lo, int32_t hi) {
    return lo <= from && from <= to && to <= hi;
  };
  for (const Function& f : map.functions) {
    bool ok = inside(f.start, f.end, 0, length);
    // The second test puts match_end between the sentence's start and end: the record 120 150 140
    // fails, as its matching would end after its code.
    for (const Sentence& s : f.sentences)
      ok = ok && inside(s.start, s.end, f.start, f.end) && inside(s.match_end, s.end, s.start, s.end);
    if (!ok) {
      error = "function " + f.name + ": an offset outside the image or its function";
      map = SourceMap{};
      return false;
    }
  }
  // The offsets rise strictly, so checking the first and the last covers those between.
  if (!map.instructions.empty() &&
      (map.instructions.front().offset < 0 || map.instructions.back().offset >= length)) {
    error = "an instruction outside the image";
    map = SourceMap{};
    return false;
  }
  for (size_t k = 0; k < map.instructions.size(); ++k) {
    Instruction& i = map.instructions[k];
    int32_t next = k + 1 < map.instructions.size() ? map.instructions[k + 1].offset
                                                   : int32_t(map.image_length);
    // Instructions at 10 and 13 in an image of 20 bytes get lengths 3 and 7. One that lies in no
    // function keeps file 0.
    i.length = std::max(next - i.offset, 0);
    if (const Function* f = map.function_at(i.offset)) i.pos.file = f->pos.file;
  }
  return true;
}

}  // namespace rf2::srcmap
