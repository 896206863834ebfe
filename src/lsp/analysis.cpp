/*
 * Turns one source text into the tables an editor asks about: diagnostics, names, variables,
 * literals, comments and directives with their positions. analyze() hands the text to a Builder,
 * which compiles it for the diagnostics, parses it again for the tree, and scans the raw lines for
 * comments and directive keywords. The tree says where an element starts; the helpers then measure
 * its length on the source line. Names are gathered unsorted and sorted once, and only then are
 * indexes into them taken for directives and definitions.
 */
#include "lsp/analysis.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "compiler/ast.h"
#include "compiler/library.h"
#include "isa/builtin_table.h"
#include "lsp/document.h"

namespace rf2::lsp {

bool is_name_start(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool is_name_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; }

const std::vector<std::string>& builtin_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& b : kBuiltins) v.emplace_back(b.mnemonic);
    return v;
  }();
  return names;
}

const std::vector<std::string>& library_names() {
  static const std::vector<std::string> names = [] {
    compiler::Program prog;
    compiler::Diags d;
    compiler::parse(compiler::library_source(), prog, d);
    std::vector<std::string> v;
    for (const auto& f : prog.functions)
      if (f.name.rfind("rf2-", 0) != 0) v.push_back(f.name);
    return v;
  }();
  return names;
}

bool is_builtin(std::string_view name) {
  for (const auto& n : builtin_names())
    if (n == name) return true;
  return false;
}

bool is_library(std::string_view name) {
  for (const auto& n : library_names())
    if (n == name) return true;
  return false;
}

namespace {

// The compiler's diagnostics in the order of the source: all of them where
// the compiler gives warnings and notes beside its errors, else the errors.
template <typename O>
const auto& diagnostics_of(const O& out) {
  // The check depends on the template parameter, so a missing member makes it false; in a function
  // that is no template the same test would not compile.
  if constexpr (requires { out.diagnostics; })
    return out.diagnostics;
  else
    return out.errors;
}

// The protocol's severity of a compiler diagnostic (1 error, 2 warning,
// 3 information): the compiler's own where its diagnostics carry one, an
// error otherwise. A note, which explains the diagnostic before it, is
// information.
template <typename D>
int severity_of(const D& d) {
  if constexpr (requires { d.severity; }) {
    using S = decltype(d.severity);
    if constexpr (requires {
                    S::Warning;
                    S::Note;
                  }) {
      if (d.severity == S::Warning) return 2;
      if (d.severity == S::Note) return 3;
    }
  }
  (void)d;
  return 1;
}

// The name of the warning a diagnostic stands for, where the compiler names it.
template <typename D>
std::string code_of(const D& d) {
  if constexpr (requires { std::string(d.option); })
    return d.option;
  else
    return (void)d, std::string();
}

// Fills an Analysis that must outlive it. The string_views used below point into doc_, its own
// copy of the text, which must not change during run().
class Builder {
 public:
  Builder(std::string_view text, Analysis& a) : doc_(std::string(text)), a_(a) {}

  void run() {
    compiler::Output out = compiler::compile("", doc_.text());
    for (const auto& d : diagnostics_of(out))
      a_.diagnostics.push_back({d.line, d.column, severity_of(d), d.message, code_of(d)});
    compiler::Program prog;
    compiler::Diags diags;
    compiler::parse(doc_.text(), prog, diags);
    lexical();
    for (size_t f = 0; f < prog.functions.size(); ++f) function(prog.functions[f], int(f));
    lists(prog);
    // Sorting has to come after every push to names and before any index is stored: first_name and
    // definitions hold positions in this vector, which a later sort or insertion would make wrong.
    std::sort(a_.names.begin(), a_.names.end(), [](const NameOcc& x, const NameOcc& y) {
      return std::pair(x.at.line, x.at.col) < std::pair(y.at.line, y.at.col);
    });
    // Directive names, once sorted, follow their keyword on its line.
    for (auto& dir : a_.directives) {
      auto k = std::lower_bound(
          a_.names.begin(), a_.names.end(), dir.at, [](const NameOcc& n, const Span& at) {
            return std::pair(n.at.line, n.at.col) < std::pair(at.line, at.col);
          });
      // Stays on the keyword's physical line, so names on a continuation line are not counted.
      // `EXTRN F(G)` counts two, F and its mnemonic G.
      for (; k != a_.names.end() && k->at.line == dir.at.line; ++k) {
        if (k->role != Role::Declare && k->role != Role::Entry && k->role != Role::Mnemonic)
          continue;
        if (dir.first_name < 0) dir.first_name = int(k - a_.names.begin());
        ++dir.names;
      }
    }
    // The definition of each name: its label, else its first place in
    // EMPTY, SWAP or EXTRN.
    for (size_t k = 0; k < a_.names.size(); ++k) {
      const NameOcc& n = a_.names[k];
      if (n.role != Role::Define && n.role != Role::Declare) continue;
      auto [it, fresh] = a_.definitions.emplace(n.name, int(k));
      if (!fresh && n.role == Role::Define && a_.names[size_t(it->second)].role != Role::Define)
        it->second = int(k);
    }
  }

 private:
  Document doc_;
  Analysis& a_;
  std::set<std::pair<int, int>> strings_seen_;

  std::string_view line(int l) const { return doc_.line(size_t(l - 1)); }

  // The column (from 1) where `name` starts at or just after `col`.
  Span name_at(int l, int col, const std::string& name) const {
    // Accepts the name only at `from` or one byte later, otherwise keeps the given column. With
    // col 5, a match in column 5 or 6 is taken, while one in column 10 is dropped and the span
    // starts at 5.
    std::string_view s = line(l);
    size_t from = col > 0 ? size_t(col - 1) : 0;
    size_t k = s.find(name, from);
    if (k == std::string_view::npos || k > from + 1) k = from;
    return {l, int(k) + 1, int(name.size())};
  }

  // Comments, directive keywords, and the continuation lines of sentences.
  void lexical() {
    bool continued = false;
    for (size_t k = 0; k < doc_.line_count(); ++k) {
      std::string_view s = doc_.line(k);
      int l = int(k) + 1;
      // A continuation line is never read as a comment or a directive, even with '*' in column 1.
      // `continued` is cleared first, so an empty line ends the run.
      bool was_continued = continued;
      continued = false;
      if (s.empty()) continue;
      if (!was_continued && s[0] == '*') {
        a_.comments.push_back({l, 1, int(s.size())});
        continue;
      }
      continued = ends_with_plus(s);
      if (was_continued) continue;
      size_t i = 0;
      if (s[0] != ' ' && s[0] != '\t') {
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;  // the label
      }
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      size_t j = i;
      while (j < s.size() && is_name_char(uint8_t(s[j]))) ++j;
      std::string w(s.substr(i, j - i));
      for (char& c : w) c = char(std::toupper(uint8_t(c)));
      bool label_line = s[0] != ' ' && s[0] != '\t';
      bool keyword = label_line ? w == "START" && i > 0
                                : w == "START" || w == "END" || w == "ENTRY" || w == "EXTRN" ||
                                      w == "EMPTY" || w == "SWAP";
      if (!label_line && w.empty()) continue;
      // The word must end at a blank or the line's end, so `END(` is no directive. The -1 and 0
      // are filled in by run() once the names are sorted.
      if (keyword && (j == s.size() || s[j] == ' ' || s[j] == '\t')) {
        Span sp{l, int(i) + 1, int(j - i)};
        a_.keywords.push_back(sp);
        a_.directives.push_back({w, sp, -1, 0});
      }
    }
  }

  // A '+' counts only outside quotes, and blanks after it are ignored: `A + ` continues, `'+'`
  // does not. A doubled quote flips the flag twice and so changes nothing.
  static bool ends_with_plus(std::string_view s) {
    bool quote = false;
    char last = 0;
    for (char c : s) {
      if (c == '\'') quote = !quote;
      if (!quote && c != ' ' && c != '\t') last = c;
    }
    return !quote && last == '+';
  }

  int last_line(int from) const {
    int l = from;
    while (size_t(l) < doc_.line_count() && ends_with_plus(line(l))) ++l;
    return l;
  }

  void function(const compiler::Function& f, int index) {
    FunctionInfo fi;
    fi.name = f.name;
    fi.at = name_at(f.pos.line, f.pos.col, f.name);
    fi.last_line = fi.at.line;
    a_.names.push_back({f.name, fi.at, Role::Define, 0, -1});
    for (const auto& s : f.sentences) {
      // Taken before the push, so it is the index this sentence will have; its variables, calls
      // and labels refer back through it.
      int si = int(a_.sentences.size());
      if (fi.first_sentence < 0) fi.first_sentence = si;
      SentenceInfo info;
      info.function = index;
      info.at = {s.pos.line, s.pos.col, 0};
      info.last_line = last_line(s.pos.line);
      info.text = s.text;
      for (const auto& v : s.vars) info.vars.push_back({v.type, v.written});
      a_.sentences.push_back(std::move(info));
      fi.last_line = std::max(fi.last_line, a_.sentences.back().last_line);
      nodes(s.left, si, true);
      nodes(s.right, si, false);
    }
    a_.functions.push_back(std::move(fi));
  }

  void nodes(const std::vector<compiler::Node>& list, int si, bool left) {
    using compiler::NodeKind;
    for (const auto& n : list) {
      switch (n.kind) {
        case NodeKind::Char: string_at(n.pos); break;
        case NodeKind::Number: {
          std::string_view s = line(n.pos.line);
          size_t k = size_t(n.pos.col - 1);
          // The position is that of the opening slash and the length takes in both slashes: /12/
          // in column 3 gives k = 2, e = 5, length 4. Without a closing slash the span runs to the
          // line's end.
          size_t e = s.find('/', k + 1);
          if (e == std::string_view::npos) e = s.size() - 1;
          a_.numbers.push_back({n.pos.line, n.pos.col, int(e - k + 1)});
          break;
        }
        case NodeKind::Label: {
          // The tree uses one node kind for both forms, so the source character decides: a '/'
          // makes it a Label whose name starts one column later, anything else a Call.
          std::string_view s = line(n.pos.line);
          size_t k = size_t(n.pos.col - 1);
          bool slash = k < s.size() && s[k] == '/';
          Span at = name_at(n.pos.line, n.pos.col + (slash ? 1 : 0), n.name);
          a_.names.push_back({n.name, at, slash ? Role::Label : Role::Call, 0, si});
          break;
        }
        case NodeKind::Var: var_at(n, si, left); break;
        case NodeKind::Paren: nodes(n.kids, si, left); break;
        case NodeKind::Act:
          if (!n.angle) a_.keywords.push_back({n.pos.line, n.pos.col, 1});
          nodes(n.kids, si, left);
          break;
      }
    }
  }

  void string_at(compiler::Pos p) {
    if (!strings_seen_.insert({p.line, p.col}).second) return;
    std::string_view s = line(p.line);
    size_t k = size_t(p.col - 1);
    if (k >= s.size() || s[k] != '\'') return;
    // Looks for the closing quote, passing over backslash pairs and doubled quotes. For 'a''b' in
    // column 1, e stops at 5 and the length is 6.
    size_t e = k + 1;
    while (e < s.size()) {
      if (s[e] == '\\') {
        e += 2;
        continue;
      }
      if (s[e] == '\'') {
        if (e + 1 < s.size() && s[e + 1] == '\'') {
          e += 2;
          continue;
        }
        break;
      }
      ++e;
    }
    e = std::min(e, s.size() - 1);
    a_.strings.push_back({p.line, p.col, int(e - k + 1)});
  }

  // Measures the variable in the text: one type character, an optional specifier in parentheses,
  // then the index. `S(A).XY` in column 1 gives e = 7 and an index of 3 bytes at column 5; `S1`
  // gives an index of one byte at column 2.
  void var_at(const compiler::Node& n, int si, bool left) {
    std::string_view s = line(n.pos.line);
    size_t k = size_t(n.pos.col - 1);
    size_t e = std::min(k + 1, s.size());
    bool has_specifier = false;
    if (e < s.size() && s[e] == '(') {
      has_specifier = true;
      bool quote = false;
      while (e < s.size()) {
        char c = s[e++];
        if (quote && c == '\\') {
          ++e;
          continue;
        }
        if (c == '\'') quote = !quote;
        if (!quote && c == ')') break;
      }
    }
    size_t ix = std::min(e, s.size());
    if (ix < s.size() && s[ix] == '.') {
      e = ix + 1;
      while (e < s.size() && is_name_char(uint8_t(s[e]))) ++e;
    } else {
      e = std::min(ix + 1, s.size());
    }
    VarOcc v;
    v.sentence = si;
    v.var = n.var;
    v.at = {n.pos.line, n.pos.col, int(e - k)};
    v.index = {n.pos.line, int(ix) + 1, int(e - ix)};
    v.specifier = has_specifier;
    v.left = left;
    a_.vars.push_back(v);
  }

  void lists(const compiler::Program& prog) {
    // A name and its mnemonic become separate entries with the same list letter; they belong to no
    // sentence, hence -1.
    auto add = [&](const std::vector<compiler::NameRef>& list, Role role, char kind) {
      for (const auto& r : list) {
        a_.names.push_back({r.name, name_at(r.pos.line, r.pos.col, r.name), role, kind, -1});
        if (!r.mnemonic.empty())
          a_.names.push_back({r.mnemonic,
                              name_at(r.mnemonic_pos.line, r.mnemonic_pos.col, r.mnemonic),
                              Role::Mnemonic, kind, -1});
      }
    };
    add(prog.entries, Role::Entry, 0);
    add(prog.extrns, Role::Declare, 'X');
    add(prog.empties, Role::Declare, 'E');
    add(prog.swaps, Role::Declare, 'S');
  }
};

}  // namespace

Analysis analyze(std::string_view text) {
  Analysis a;
  Builder(text, a).run();
  return a;
}

}  // namespace rf2::lsp
