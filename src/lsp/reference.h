// The descriptions of the built-ins, the library functions and the
// directives, read from the tables of docs/refal2.md (built into the
// server), so that the hover text and the manual are one text.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace rf2::lsp {

struct RefEntry {
  std::string name;              // a mnemonic, a library function, a directive keyword
  std::string kind;              // "built-in function", "library function", "directive"
  std::string written;           // the first cell as written (`add1`, `add2`, `sub1`)
  std::string argument, result;  // functions: the two other cells
  std::string meaning;           // directives: the second cell
};

// Every entry of the tables; empty when the manual's tables are missing.
const std::vector<RefEntry>& reference();
const RefEntry* find_reference(std::string_view name, bool directive = false);
// The entry as Markdown, for hover and completion.
std::string markdown(const RefEntry& e);

// The manual, as built in.
std::string_view manual();

}  // namespace rf2::lsp
