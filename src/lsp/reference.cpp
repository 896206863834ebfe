/*
 * Turns the tables of the embedded manual into entries that can be looked up by name and shown as
 * Markdown. read() walks the manual line by line, with the current "## " heading deciding whether
 * a table row counts and what kind it gets; cells() splits the row and names_of() finds the names
 * it describes. reference() does this once, and find_reference() searches the result.
 */
#include "lsp/reference.h"

#include <cctype>

// kRefal2Doc: docs/refal2.md as a string, generated at build time.
#include "lsp/refal2_doc.h"

namespace rf2::lsp {
namespace {

std::string trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// The cells of a table row "| a | b | c |"; a '|' inside backquotes is text.
std::vector<std::string> cells(std::string_view row) {
  // The loop starts after the leading '|', and text after the last '|' is dropped: "| `a|b` | c |"
  // gives two cells, `a|b` with its backquotes and c.
  std::vector<std::string> out;
  bool code = false;
  std::string cur;
  for (size_t k = 1; k < row.size(); ++k) {
    char c = row[k];
    if (c == '`') code = !code;
    if (c == '|' && !code) {
      out.push_back(trim(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return out;
}

// The names in backquotes at the start of each part of a cell:
// "`add1`, `add2`, `sub1`" gives three, "`ENTRY NAME`" gives ENTRY.
std::vector<std::string> names_of(const std::string& cell) {
  std::vector<std::string> out;
  size_t k = 0;
  while ((k = cell.find('`', k)) != std::string::npos) {
    size_t e = cell.find('`', k + 1);
    // A backquote without a partner ends the search; the names found so far are kept.
    if (e == std::string::npos) break;
    std::string inner = cell.substr(k + 1, e - k - 1);
    size_t sp = inner.find(' ');
    std::string word = inner.substr(0, sp);
    // "NAME START" is the START directive.
    if (sp != std::string::npos && word == "NAME") word = inner.substr(sp + 1);
    if (!word.empty()) out.push_back(word);
    k = e + 1;
  }
  return out;
}

std::vector<RefEntry> read() {
  std::vector<RefEntry> out;
  std::string_view doc = manual();
  std::string section;
  bool header_seen = false;
  size_t k = 0;
  while (k < doc.size()) {
    size_t e = doc.find('\n', k);
    if (e == std::string_view::npos) e = doc.size();
    std::string_view line = doc.substr(k, e - k);
    k = e + 1;
    if (line.rfind("## ", 0) == 0) {
      section = std::string(line.substr(3));
      header_seen = false;
      continue;
    }
    const char* kind = section == "Built-in functions"  ? "built-in function"
                       : section == "Library functions" ? "library function"
                       : section == "Directives"        ? "directive"
                                                        : nullptr;
    if (!kind || line.empty() || line[0] != '|') continue;
    // Each "## " heading clears this flag, so the header row of the next section's table is
    // skipped as well.
    if (!header_seen) {  // the header row, then the rule row
      if (line.find("---") != std::string_view::npos) header_seen = true;
      continue;
    }
    std::vector<std::string> c = cells(line);
    bool directive = std::string_view(kind) == "directive";
    if (c.size() < (directive ? 2u : 3u)) continue;
    // A row naming several functions gives one entry for each, all with the full first cell in
    // `written`.
    for (const auto& name : names_of(c[0])) {
      RefEntry r;
      r.name = name;
      r.kind = kind;
      r.written = c[0];
      if (directive) {
        r.meaning = c[1];
      } else {
        r.argument = c[1];
        r.result = c[2];
      }
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace

// sizeof counts the terminating zero byte of the string, which the view leaves out.
std::string_view manual() { return std::string_view(kRefal2Doc, sizeof kRefal2Doc - 1); }

const std::vector<RefEntry>& reference() {
  static const std::vector<RefEntry> entries = read();
  return entries;
}

// Directives match in any letter case, functions only as written. The pointer stays valid, as the
// entries live in a static const vector; null means that no entry of that kind has the name.
const RefEntry* find_reference(std::string_view name, bool directive) {
  std::string upper(name);
  for (char& c : upper) c = char(std::toupper(uint8_t(c)));
  for (const auto& e : reference()) {
    bool d = e.kind == "directive";
    if (d != directive) continue;
    if (d ? e.name == upper : e.name == name) return &e;
  }
  return nullptr;
}

std::string markdown(const RefEntry& e) {
  std::string s = "**" + e.written + "**: " + e.kind + "\n\n";
  if (e.kind == "directive") return s + e.meaning;
  return s + "- argument: " + e.argument + "\n- result: " + e.result;
}

}  // namespace rf2::lsp
