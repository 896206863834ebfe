// The hints that follow an error: the name the programmer probably meant,
// the EXTRN line that gives a built-in the name a program uses, and the one
// line that says a source is Refal-5 rather than Refal-2.
#include <algorithm>
#include <cctype>

#include "compiler/checks.h"
#include "isa/builtin_table.h"

namespace rf2::compiler {
namespace {

char fold(char c) { return char(std::tolower(uint8_t(c))); }

// The optimal string alignment distance of the case-folded strings: an
// insertion, a deletion, a change and a swap of two neighbours are one
// edit each. A distance above `bound` is given as bound + 1: the callers
// only ask whether a name is within so many edits, and the answer then
// comes from the lengths alone, or as soon as two rows of the table are
// all above the bound (no later row can come lower), so that a hint looked
// up among many names costs little for each.
size_t distance(std::string_view a, std::string_view b, size_t bound) {
  size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (gap > bound) return bound + 1;
  // The folded strings and rows i - 2, i - 1 and i of the table, kept from
  // call to call.
  static thread_local std::string fa, fb;
  static thread_local std::vector<size_t> before, last, row;
  fa.clear();
  fb.clear();
  for (char c : a) fa.push_back(fold(c));
  for (char c : b) fb.push_back(fold(c));
  before.assign(fb.size() + 1, 0);
  last.resize(fb.size() + 1);
  row.resize(fb.size() + 1);
  for (size_t j = 0; j <= fb.size(); ++j) last[j] = j;
  bool last_above = false;
  for (size_t i = 1; i <= fa.size(); ++i) {
    row[0] = i;
    size_t least = row[0];
    for (size_t j = 1; j <= fb.size(); ++j) {
      size_t cost = fa[i - 1] == fb[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && fa[i - 1] == fb[j - 2] && fa[i - 2] == fb[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
      least = std::min(least, row[j]);
    }
    if (least > bound && last_above) return bound + 1;
    last_above = least > bound;
    std::swap(before, last);
    std::swap(last, row);
  }
  return std::min(last[fb.size()], bound + 1);
}

// How many edits still make a name of this length "near": none for one or
// two characters (only case), then one edit in four characters or so.
size_t allowed_edits(size_t length) {
  return length <= 2 ? 0 : length <= 5 ? 1 : length <= 9 ? 2 : 3;
}

bool is_builtin(std::string_view name) {
  for (const auto& b : kBuiltins)
    if (name == b.mnemonic) return true;
  return false;
}

// Built-ins that other Refal systems call by other names.
struct OtherName {
  const char* name;  // compared without case
  const char* mnemonic;
};
constexpr OtherName kOtherNames[] = {
    {"card", "read-console"}, {"br", "store-entry"},  {"dg", "take-entry"},
    {"cp", "read-entry"},     {"symb", "to-decimal"}, {"chr", "to-char"},
};

}  // namespace

namespace {

// The nearest of the candidates of `first`, then of `then`.
std::string nearest_of(std::string_view name, const std::vector<std::string>& first,
                       const std::vector<std::string>& then) {
  std::string best;
  size_t best_d = allowed_edits(name.size()) + 1, best_exact = 0;
  for (size_t k = 0; k < first.size() + then.size(); ++k) {
    const std::string& c = k < first.size() ? first[k] : then[k - first.size()];
    if (c == name) continue;
    size_t d = distance(name, c, allowed_edits(name.size()));
    if (d > allowed_edits(name.size())) continue;
    // Among equally near names, the one nearer with case counted.
    size_t exact = 0;
    for (size_t k = 0; k < std::min(c.size(), name.size()); ++k) exact += c[k] != name[k];
    if (d < best_d || (d == best_d && exact < best_exact)) {
      best = c;
      best_d = d;
      best_exact = exact;
    }
  }
  return best;
}

}  // namespace

std::string nearest_name(std::string_view name, const std::vector<std::string>& candidates) {
  return nearest_of(name, candidates, {});
}

std::string unknown_function_hint(std::string_view name, const std::vector<std::string>& known) {
  std::string lower;
  for (char c : name) lower.push_back(fold(c));
  std::string extrn;
  for (const OtherName& o : kOtherNames)
    if (lower == o.name) extrn = o.mnemonic;
  static const std::vector<std::string> builtins = [] {
    std::vector<std::string> v;
    for (const auto& b : kBuiltins) v.push_back(b.mnemonic);
    return v;
  }();
  std::string near = nearest_of(name, known, builtins);
  if (extrn.empty() && !near.empty() && is_builtin(near) && distance(name, near, 0) == 0) extrn = near;
  if (!extrn.empty())
    return "did you mean '" + extrn + "'? To call the built-in " + extrn + " by the name " +
           std::string(name) + ", add the line '         EXTRN " + std::string(name) + "(" + extrn +
           ")'";
  if (near.empty()) return "";
  return "did you mean '" + near + "'?";
}

std::string unbound_variable_hint(const VarDecl& unbound,
                                  const std::vector<const VarDecl*>& bound) {
  const VarDecl* best = nullptr;
  size_t best_d = 0;
  for (const VarDecl* d : bound) {
    size_t dist;
    if (d->type != unbound.type) {
      // The same name under another type letter: one edit.
      if (distance(d->id, unbound.id, 0) != 0) continue;
      dist = 1;
    } else {
      dist = distance(d->id, unbound.id, allowed_edits(unbound.id.size()));
      if (dist > allowed_edits(unbound.id.size())) continue;
    }
    if (!best || dist < best_d) {
      best = d;
      best_d = dist;
    }
  }
  return best ? "did you mean '" + best->written + "'?" : "";
}

bool refal5_source(std::string_view source, Pos& where, std::string& message) {
  Pos keyword{}, brace{};
  std::string keyword_text;
  bool has_keyword = false, has_open = false, has_close = false, has_semicolon = false;
  int line = 1;
  size_t a = 0;
  while (a < source.size()) {
    size_t b = source.find('\n', a);
    if (b == std::string_view::npos) b = source.size();
    std::string_view l = source.substr(a, b - a);
    if (!l.empty() && l[0] != '*') {
      size_t i = 0;
      while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
      if (i < l.size() && l[i] == '$' && !has_keyword) {
        std::string w;
        for (size_t j = i + 1; j < l.size() && std::isalpha(uint8_t(l[j])); ++j)
          w.push_back(char(std::toupper(uint8_t(l[j]))));
        if (w == "ENTRY" || w == "EXTERN" || w == "EXTRN" || w == "EXTERNAL") {
          has_keyword = true;
          keyword = {line, int(i) + 1};
          keyword_text = "$" + w;
        }
      }
      bool quote = false;
      for (size_t j = 0; j < l.size(); ++j) {
        char c = l[j];
        if (quote && c == '\\') {
          ++j;  // an escaped character, \' among them
          continue;
        }
        if (c == '\'') quote = !quote;
        if (quote) continue;
        if ((c == '{' || c == '}') && !has_open && !has_close) brace = {line, int(j) + 1};
        if (c == '{') has_open = true;
        if (c == '}') has_close = true;
        if (c == ';') has_semicolon = true;
      }
    }
    a = b + 1;
    ++line;
  }
  // A stray brace alone is a typo; with its partner or with ';' it is the
  // block of a Refal-5 function.
  bool braces = (has_open || has_close) && ((has_open && has_close) || has_semicolon);
  if (!has_keyword && !braces) return false;
  where = has_keyword && (!braces || keyword.line <= brace.line) ? keyword : brace;
  std::string signs = has_keyword ? keyword_text : "";
  if (braces) signs += std::string(signs.empty() ? "" : " and ") + "braces";
  message = "this looks like Refal-5 source (" + signs +
            "): rf2c reads Refal-2, where a function is its name in the first column and its "
            "sentences, one a line, with no braces and no ';' (docs/refal2.md)";
  return true;
}

}  // namespace rf2::compiler
