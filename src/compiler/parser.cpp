// The reader of Refal-2 source: physical lines joined into logical ones at a
// trailing '+', labels, directives, and sentences turned into trees, with a
// source position on everything so that errors name the line and column.
#include <cctype>
#include <cstdio>
#include <map>

#include "compiler/ast.h"
#include "compiler/checks.h"

namespace rf2::compiler {
namespace {

const char kBareCarriageReturn[] =
    "a carriage return (0x0D) alone ends no line: lines end with LF or CR LF";

// Each character carries its physical position, so an error in a joined logical line still points
// at the line and column where the character was typed.
struct LChar {
  unsigned char c;
  Pos pos;
};

// These take unsigned char because the <cctype> functions are undefined for negative values. A
// name may hold '-' but not begin with it, and a one-character index is a letter or digit, never
// '_'.
bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool name_start(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool name_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; }
bool index_char(unsigned char c) { return std::isalnum(c) != 0; }

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

// ---- sentence tokens ---------------------------------------------------

enum class T {
  Chars,
  Number,
  Label,
  LParen,
  RParen,
  KOpen,
  AngleOpen,
  Dot,
  AngleClose,
  Equals,
  Var
};

// One token of a sentence. Which fields count depends on `kind`; an activation opened by '<'
// already includes its function name, while one opened by K does not.
struct Tok {
  T kind;
  Pos pos;
  std::string text;  // Chars: the bytes; Label, AngleOpen: the name; Var: as written
  int32_t number = 0;
  char vtype = 0;   // Var: 'S', 'W', 'E', 'V'
  std::string vid;  // Var: index or name
  bool has_char_set = false;
  CharSet char_set;
  Pos char_set_pos;
};

// Splits the characters of one logical line, from `from` on, into tokens. It keeps a reference to
// the line, which must outlive it. A bad token is reported and stepped over, so one run can report
// several errors.
class SentenceLexer {
 public:
  SentenceLexer(const std::vector<LChar>& s, size_t from, Diags& d) : s_(s), i_(from), diags_(d) {}

  // Tokens of the rest of the line; false when any was malformed.
  bool run(std::vector<Tok>& out) {
    bool ok = true;
    while (true) {
      while (i_ < s_.size() && is_blank(s_[i_].c)) ++i_;
      if (i_ >= s_.size()) break;
      if (!token(out)) {
        ok = false;
        // Go on after the bad token, to report later errors of the line too.
        if (i_ < s_.size() && !skip_to_blank_) ++i_;
        // The flag serves one failure. token() sets it when it has already moved past the bad
        // text; otherwise the step above moves on by one character, so the loop cannot stall on
        // the same spot.
        skip_to_blank_ = false;
      }
    }
    return ok;
  }

 private:
  // Gives 0 past the end, which a zero byte in the source gives as well; more() tells the two
  // apart.
  unsigned char at(size_t k) const { return k < s_.size() ? s_[k].c : 0; }
  bool more(size_t k) const { return k < s_.size(); }
  // Past the end this is the column after the last character, so an error about something missing
  // still has a place.
  Pos pos(size_t k) const {
    if (k < s_.size()) return s_[k].pos;
    Pos p = s_.empty() ? Pos{} : s_.back().pos;
    p.col += 1;
    return p;
  }
  // Returns false so that a caller can report and give up in one statement.
  bool fail(size_t k, const std::string& msg) {
    diags_.error(pos(k), msg);
    return false;
  }

  // One quoted text from the opening quote at i_; the bytes go to `out`.
  bool quoted(std::string& out) {
    // A bad escape only clears `ok`: reading goes on to the closing quote, so the rest of the text
    // is not taken for elements.
    size_t open = i_++;
    bool ok = true;
    while (true) {
      // Reported at the opening quote, and the rest of the line is dropped, as it cannot be told
      // what was meant to be inside.
      if (!more(i_)) {
        i_ = s_.size();
        return fail(open, "unterminated quote: a quoted text ends on its own line");
      }
      unsigned char c = at(i_);
      if (c == '\'') {
        // A doubled quote stands for one quote character, so 'it''s' gives it's. continuation()
        // follows the same quoting rules and must change together with this.
        if (at(i_ + 1) == '\'' && more(i_ + 1)) {
          out.push_back('\'');
          i_ += 2;
          continue;
        }
        ++i_;
        return ok;
      }
      if (c == '\\') {
        unsigned char e = at(i_ + 1);
        if (!more(i_ + 1)) {
          ++i_;
          continue;  // reported as unterminated next round
        }
        switch (e) {
          case 'n':
            out.push_back('\n');
            i_ += 2;
            continue;
          case 'r':
            out.push_back('\r');
            i_ += 2;
            continue;
          case 't':
            out.push_back('\t');
            i_ += 2;
            continue;
          case '\\':
            out.push_back('\\');
            i_ += 2;
            continue;
          case '\'':
            out.push_back('\'');
            i_ += 2;
            continue;
          case 'x':
            // Exactly two digits are taken: \x41 gives the byte 0x41, and a third digit would be
            // an ordinary character.
            if (std::isxdigit(at(i_ + 2)) && more(i_ + 2) && std::isxdigit(at(i_ + 3)) &&
                more(i_ + 3)) {
              out.push_back(
                  char(std::stoi(std::string{char(at(i_ + 2)), char(at(i_ + 3))}, nullptr, 16)));
              i_ += 4;
              continue;
            }
            fail(i_, "\\x needs two hexadecimal digits");
            ok = false;
            // Only the backslash and the x are skipped; what follows is read as ordinary text.
            i_ += 2;
            continue;
          default:
            fail(i_, std::string("unknown escape \\") + char(e) +
                         " (the escapes are \\n \\r \\t \\\\ \\' and \\xHH)");
            ok = false;
            i_ += 2;
            continue;
        }
      }
      out.push_back(char(c));
      ++i_;
    }
  }

  // Takes the longest run of name characters and may return an empty string, so callers look at
  // the first character beforehand.
  std::string read_name() {
    std::string n;
    while (more(i_) && name_char(at(i_))) n.push_back(char(at(i_++)));
    return n;
  }

  // Reads a character set such as (^'ab'D) with i_ at '('. The items are united in one set, here
  // a, b and the ten digits; '^' is only recorded in `negated`, and the bits are not inverted
  // here.
  bool specifier(Tok& t) {
    size_t open = i_++;  // at '('
    t.has_char_set = true;
    t.char_set_pos = pos(open);
    bool first = true, ok = true;
    while (true) {
      while (more(i_) && is_blank(at(i_))) ++i_;
      if (!more(i_)) return fail(open, "unterminated specifier: ')' is missing");
      unsigned char c = at(i_);
      if (c == ')') {
        ++i_;
        return ok;
      }
      // '^' counts only as the first item; later it falls through to the error below.
      if (c == '^' && first) {
        t.char_set.negated = true;
        ++i_;
      } else if (c == '\'') {
        std::string chars;
        // After a bad quoted text the items up to ')' are still read, and the specifier as a whole
        // then fails.
        if (!quoted(chars)) ok = false;
        for (char ch : chars) t.char_set.set.set(uint8_t(ch));
      } else if (c == 'D' || c == 'd') {
        // The classes cover ASCII only, whatever the locale.
        for (int k = '0'; k <= '9'; ++k) t.char_set.set.set(k);
        ++i_;
      } else if (c == 'L' || c == 'l') {
        for (int k = 'A'; k <= 'Z'; ++k) t.char_set.set.set(k);
        for (int k = 'a'; k <= 'z'; ++k) t.char_set.set.set(k);
        ++i_;
      } else {
        fail(i_,
             "bad specifier: it holds quoted characters and the classes D and L, "
             "after an optional ^");
        // Skip to the closing parenthesis.
        while (more(i_) && at(i_) != ')') ++i_;
        // Past the ')' as well, so that it is not reported again as a bracket with nothing open.
        if (more(i_)) ++i_;
        return false;
      }
      first = false;
    }
  }

  // Reads the token at i_, which must be a non-blank character, and appends it to `out`. On a
  // malformed token nothing is appended, the error is already reported and false is returned.
  bool token(std::vector<Tok>& out) {
    Tok t;
    t.pos = pos(i_);
    unsigned char c = at(i_);
    switch (c) {
      case '\'': {
        t.kind = T::Chars;
        if (!quoted(t.text)) return false;
        out.push_back(t);
        return true;
      }
      case '/': {
        size_t open = i_++;
        std::string body;
        while (more(i_) && at(i_) != '/' && !is_blank(at(i_))) body.push_back(char(at(i_++)));
        if (!more(i_) || at(i_) != '/') {
          // Without a second slash the extent of the name is unknown, so everything up to the next
          // blank counts as the bad token.
          i_ = open + 1;
          skip_to_blank_ = true;
          while (more(i_) && !is_blank(at(i_))) ++i_;
          return fail(open, "'/' opens a function name or a number, and a second '/' ends it");
        }
        ++i_;
        if (body.empty()) return fail(open, "nothing between the slashes");
        // A lone '-' leaves no digits after the sign, so it is not a number, and it fails the name
        // test below too.
        size_t k = body[0] == '-' ? 1 : 0;
        bool digits = k < body.size();
        for (size_t j = k; j < body.size(); ++j)
          if (!std::isdigit(uint8_t(body[j]))) digits = false;
        if (digits) {
          // The length is tested first: std::stol throws on a value that does not fit a long, and
          // at most six digits always fit. /32767/ passes, while /32768/ fails on the range.
          if (body.size() - k > 6 || std::stol(body) < -32768 || std::stol(body) > 32767)
            return fail(open, "number " + body +
                                  " out of range: a number in the source lies in -32768..32767");
          t.kind = T::Number;
          t.number = int32_t(std::stol(body));
          out.push_back(t);
          return true;
        }
        // The body is not empty here, so body[0] is valid. The name keeps its case as written.
        bool name_ok = name_start(uint8_t(body[0]));
        for (char ch : body)
          if (!name_char(uint8_t(ch))) name_ok = false;
        if (!name_ok)
          return fail(open, "'" + body + "' between slashes is no function name or number");
        t.kind = T::Label;
        t.text = body;
        out.push_back(t);
        return true;
      }
      case '(':
        t.kind = T::LParen;
        ++i_;
        out.push_back(t);
        return true;
      case ')':
        t.kind = T::RParen;
        ++i_;
        out.push_back(t);
        return true;
      case '.':
        t.kind = T::Dot;
        ++i_;
        out.push_back(t);
        return true;
      case '>':
        t.kind = T::AngleClose;
        ++i_;
        out.push_back(t);
        return true;
      case '=':
        t.kind = T::Equals;
        ++i_;
        out.push_back(t);
        return true;
      case '<': {
        ++i_;
        // No blank may come between '<' and the name. i_ has already moved on, hence i_ - 1 for
        // the position of '<'.
        if (!more(i_) || !name_start(at(i_)))
          return fail(i_ - 1, "'<' must be followed directly by a function name");
        t.kind = T::AngleOpen;
        t.text = read_name();
        out.push_back(t);
        return true;
      }
      case '*':
        // Most likely a comment after the code: the rest of the line is
        // not read as elements, each an error of its own.
        fail(i_, "no element begins with '*' (a comment is a line of its own)");
        i_ = s_.size();
        return false;
      default: break;
    }
    size_t start = i_;
    // The whole run of digits is skipped, so that 123 gives one error and not three.
    if (std::isdigit(c)) {
      skip_to_blank_ = true;
      while (more(i_) && std::isdigit(at(i_))) ++i_;
      return fail(start, "a number is written between slashes, as /12/");
    }
    // strip_cr() has already removed the carriage return of a CR LF ending, so one met here stands
    // inside the line.
    if (c == '\r') return fail(i_, kBareCarriageReturn);
    if (!std::isalpha(c)) {
      char buf[64];
      std::snprintf(
          buf, sizeof buf,
          (c >= 0x20 && c < 0x7F) ? "unexpected character '%c'" : "unexpected byte 0x%02X", c);
      fail(i_, buf);
      // What Refal-5 writes there.
      if (c == ';') diags_.note(pos(i_), "a sentence ends with its line; Refal-2 has no ';'");
      if (c == '"') {
        diags_.note(pos(i_), "characters are quoted with ' in Refal-2: 'abc'");
        // The text up to the closing '"' is not read as elements.
        size_t close = i_ + 1;
        while (more(close) && at(close) != '"') ++close;
        i_ = more(close) ? close + 1 : close;
        skip_to_blank_ = true;
      }
      return false;
    }
    // The letters that open an activation or a variable are accepted in either case.
    unsigned char u = uint8_t(std::toupper(c));
    if (u == 'K') {
      t.kind = T::KOpen;
      ++i_;
      out.push_back(t);
      return true;
    }
    if (u == 'E' || u == 'V' || u == 'W' || u == 'T' || u == 'S') {
      ++i_;
      t.kind = T::Var;
      // T is another letter for W: T1 and W1 share a type and an index, so var_index() treats them
      // as the same variable.
      t.vtype = u == 'T' ? 'W' : char(u);
      if (more(i_) && at(i_) == '(') {
        if (!specifier(t)) return false;
      }
      // The dot needs a name character right behind it. E.1 and E1 both get the index "1" and are
      // therefore one variable.
      if (more(i_) && at(i_) == '.' && more(i_ + 1) && name_char(at(i_ + 1))) {
        ++i_;
        t.vid = read_name();
        t.text = std::string(1, char(c)) + "." + t.vid;
      } else if (more(i_) && index_char(at(i_))) {
        // Just one character is the index: in E12 the variable is E1, and the 2 is then reported
        // as a bare number.
        t.vid = std::string(1, char(at(i_++)));
        t.text = std::string(1, char(c)) + t.vid;
      } else {
        return fail(start, std::string("variable ") + char(c) +
                               " without an index: write one letter or digit after it, "
                               "or a dot and a name");
      }
      out.push_back(t);
      return true;
    }
    // The whole word is skipped, so that an unquoted name gives one error and not one for each
    // letter.
    skip_to_blank_ = true;
    while (more(i_) && name_char(at(i_))) ++i_;
    return fail(start, std::string("unexpected '") + char(c) +
                           "': a function name stands between slashes (/NAME/) or after '<'");
  }

  const std::vector<LChar>& s_;
  size_t i_;
  Diags& diags_;
  bool skip_to_blank_ = false;
};

// ---- the tree of a sentence --------------------------------------------

class TreeBuilder {
 public:
  // Turns the tokens of one sentence into two trees. Variables are numbered across both parts, so
  // a builder serves a single sentence; once build() has succeeded, the caller takes the table out
  // of vars_.
  TreeBuilder(Diags& d) : diags_(d) {}

  // Builds the left and right parts of `s` from the tokens; false on an error.
  bool build(const std::vector<Tok>& toks, Sentence& s, Pos line_pos) {
    // The initial value, one past the last token, means that no '=' has been found.
    size_t eq = toks.size();
    int count = 0;
    for (size_t k = 0; k < toks.size(); ++k)
      if (toks[k].kind == T::Equals) {
        if (count++ == 0)
          eq = k;
        else {
          diags_.error(toks[k].pos, "a second '=' in one sentence");
          return false;
        }
      }
    if (eq == toks.size()) {
      diags_.error(line_pos, "a sentence needs '=' between its left and its right part");
      return false;
    }
    bool ok = part(toks, 0, eq, s.left);
    // part() stands before `&& ok` so that the right part is read, and its errors reported, even
    // when the left one failed. The left part has to come first because var_index() takes a
    // specifier from the first occurrence it meets.
    ok = part(toks, eq + 1, toks.size(), s.right) && ok;
    return ok;
  }

 private:
  bool part(const std::vector<Tok>& toks, size_t from, size_t to, std::vector<Node>& out) {
    std::vector<Node> root;
    // A stack of the open brackets and activations; each holds its content.
    std::vector<Node> stack;
    // Looks up the innermost open node on each call. A reference kept across a push or pop of
    // `stack` could dangle.
    auto top = [&]() -> std::vector<Node>& { return stack.empty() ? root : stack.back().kids; };
    for (size_t k = from; k < to; ++k) {
      const Tok& t = toks[k];
      Node n;
      n.pos = t.pos;
      switch (t.kind) {
        case T::Chars:
          // One node for each byte, all at the position of the opening quote: 'ab' gives two nodes
          // and '' gives none.
          for (char ch : t.text) {
            n.kind = NodeKind::Char;
            n.value = uint8_t(ch);
            top().push_back(n);
          }
          break;
        case T::Number:
          n.kind = NodeKind::Number;
          n.value = t.number;
          top().push_back(n);
          break;
        case T::Label:
          n.kind = NodeKind::Label;
          n.name = t.text;
          top().push_back(n);
          break;
        case T::Var:
          n.kind = NodeKind::Var;
          n.var = var_index(t);
          n.has_char_set = t.has_char_set;
          top().push_back(n);
          break;
        case T::LParen:
          if (!room(stack.size(), t.pos)) return false;
          n.kind = NodeKind::Paren;
          stack.push_back(n);
          break;
        case T::KOpen:
          if (!room(stack.size(), t.pos)) return false;
          n.kind = NodeKind::Act;
          stack.push_back(n);
          break;
        case T::AngleOpen: {
          if (!room(stack.size(), t.pos)) return false;
          n.kind = NodeKind::Act;
          n.angle = true;
          // The name after '<' becomes the first child, so <F E1> has the same shape as K/F/ E1.
          // and differs only in `angle`. The column is one further because the name follows '<'
          // directly.
          Node label;
          label.kind = NodeKind::Label;
          label.pos = t.pos;
          label.pos.col += 1;
          label.name = t.text;
          n.kids.push_back(label);
          stack.push_back(n);
          break;
        }
        case T::RParen:
        case T::Dot:
        case T::AngleClose: {
          const char* what = t.kind == T::RParen ? "')'" : t.kind == T::Dot ? "'.'" : "'>'";
          if (stack.empty()) {
            diags_.error(t.pos,
                         std::string(what) + (t.kind == T::RParen ? " with no '(' open"
                                                                  : " with no activation open"));
            return false;
          }
          Node& o = stack.back();
          // Each closing sign fits one kind of opening: ')' a bracket, '.' an activation opened by
          // K, '>' one opened by '<'.
          bool match = t.kind == T::RParen ? o.kind == NodeKind::Paren
                       : t.kind == T::Dot  ? o.kind == NodeKind::Act && !o.angle
                                           : o.kind == NodeKind::Act && o.angle;
          if (!match) {
            const char* need = o.kind == NodeKind::Paren ? "')'" : o.angle ? "'>'" : "'.'";
            diags_.error(t.pos, std::string(what) + " where " + need + " must close the " +
                                    (o.kind == NodeKind::Paren ? "'('"
                                     : o.angle                 ? "'<'"
                                                               : "'K'") +
                                    " of column " + std::to_string(o.pos.col));
            return false;
          }
          // The node must be moved out and popped before top() is called, so that top() gives its
          // parent's content and not its own.
          Node done = std::move(stack.back());
          stack.pop_back();
          top().push_back(std::move(done));
          break;
        }
        case T::Equals: break;
      }
    }
    if (!stack.empty()) {
      // Only the innermost open bracket is reported, even when several are left open.
      const Node& o = stack.back();
      diags_.error(o.pos, o.kind == NodeKind::Paren
                              ? "'(' is never closed in its part of the sentence"
                          : o.angle ? "'<' is never closed by '>' in its part of the sentence"
                                    : "'K' is never closed by '.' in its part of the sentence");
      return false;
    }
    out = std::move(root);
    return true;
  }

  // The passes over a sentence recurse into its brackets, so their depth
  // is bounded well within any stack.
  static constexpr size_t kMaxDepth = 1000;
  // `depth` counts the nodes already open, so the 1000th nested one is still accepted and the next
  // is refused.
  bool room(size_t depth, Pos p) {
    if (depth < kMaxDepth) return true;
    diags_.error(
        p, "brackets and activations nested more than " + std::to_string(kMaxDepth) + " deep");
    return false;
  }

  // Returns the variable's index in vars_, adding it at its first occurrence. Type and index make
  // the key: the type letter has been folded to upper case, the index has not, so ea and Ea are
  // one variable but Ea and EA are two.
  int var_index(const Tok& t) {
    std::string key = std::string(1, t.vtype) + t.vid;
    auto it = index_.find(key);
    if (it != index_.end()) return it->second;
    VarDecl d;
    d.type = t.vtype;
    d.id = t.vid;
    d.written = t.text;
    // The specifier of a variable stands on its first occurrence, which is
    // in the left part when the variable is bound at all.
    if (t.has_char_set) {
      // Only the occurrence that creates the entry stores a set. A specifier on a later one is not
      // merged; it stays marked on the node, where check_sentence() reports it.
      d.has_char_set = true;
      d.char_set = t.char_set;
      d.char_set_pos = t.char_set_pos;
    }
    vars_.push_back(d);
    index_[key] = int(vars_.size() - 1);
    return int(vars_.size() - 1);
  }

 public:
  // Handed over to Sentence::vars after build(); the `var` of a node is an index into this list.
  std::vector<VarDecl> vars_;

 private:
  std::map<std::string, int> index_;
  Diags& diags_;
};

// Checks of one sentence that need no names: what may stand in a left part,
// variables bound on the left, specifiers on first occurrences only.
void check_sentence(Sentence& s, Diags& diags) {
  // `seen` is filled by the walk over the left part and read by the walk over the right, so the
  // order of the two calls matters. Both number the nodes through `seq`, in the order of the text.
  std::vector<bool> seen(s.vars.size(), false);
  int seq = 0;
  // A lambda cannot name itself, so it is passed to itself as `self` in order to recurse.
  auto walk_left = [&](auto&& self, std::vector<Node>& nodes) -> void {
    for (Node& n : nodes) {
      n.seq = seq++;
      if (n.kind == NodeKind::Act) {
        diags.error(n.pos, "an activation in the left part of a sentence");
        // The content of a misplaced activation is not visited, so variables that stand only there
        // do not count as bound.
        continue;
      }
      if (n.kind == NodeKind::Var) {
        VarDecl& d = s.vars[size_t(n.var)];
        if (n.has_char_set) {
          if (seen[size_t(n.var)]) {
            diags.error(n.pos,
                        "a specifier stands on the first occurrence of " + d.written + " only");
          }
        }
        // Set after the specifier test, so that the first occurrence may carry one and any later
        // one may not.
        seen[size_t(n.var)] = true;
      }
      if (n.kind == NodeKind::Paren) self(self, n.kids);
    }
  };
  walk_left(walk_left, s.left);
  auto walk_right = [&](auto&& self, std::vector<Node>& nodes) -> void {
    for (Node& n : nodes) {
      n.seq = seq++;
      if (n.kind == NodeKind::Var) {
        const VarDecl& d = s.vars[size_t(n.var)];
        if (!seen[size_t(n.var)]) {
          diags.error(n.pos, "variable " + d.written + " is not bound in the left part");
          // Only variables bound on the left are offered to the hint; another unbound name would
          // be no help.
          std::vector<const VarDecl*> bound;
          for (size_t k = 0; k < s.vars.size(); ++k)
            if (seen[k]) bound.push_back(&s.vars[k]);
          std::string hint = unbound_variable_hint(d, bound);
          // Tested only for bound variables, so an unbound one with a specifier gives a single
          // error.
          if (!hint.empty()) diags.note(n.pos, hint);
        } else if (n.has_char_set) {
          diags.error(n.pos,
                      "a specifier in the right part (it belongs on the first "
                      "occurrence of " +
                          d.written + " in the left part)");
        }
      }
      if (n.kind == NodeKind::Act) {
        // What stands first must give a label when the activation's turn
        // comes: a label, a variable, or an activation evaluated before.
        if (n.kids.empty() || n.kids[0].kind == NodeKind::Char ||
            n.kids[0].kind == NodeKind::Number || n.kids[0].kind == NodeKind::Paren) {
          diags.error(n.pos,
                      "an activation must begin with a function name, a variable or an "
                      "activation");
        }
      }
      if (n.kind == NodeKind::Paren || n.kind == NodeKind::Act) self(self, n.kids);
    }
  };
  walk_right(walk_right, s.right);
}

// ---- lines -----------------------------------------------------------------

class Parser {
 public:
  // Goes through the source line by line and fills `prog`. Lines are kept as views into `src`, so
  // its text must stay alive during run().
  Parser(std::string_view src, Program& prog, Diags& d) : src_(src), prog_(prog), diags_(d) {}

  // Blank lines and comments are dropped, continued lines are joined, and each result goes to
  // logical(). The index k counts physical lines from 0, whereas reported positions count from 1.
  void run() {
    split_lines();
    size_t k = 0;
    while (k < lines_.size()) {
      const std::string_view line = lines_[k];
      // Filters out empty lines too, which makes line[0] below valid.
      if (is_blank_line(line)) {
        ++k;
        continue;
      }
      // Recognised only where a logical line may begin: a '+' at the end of a comment continues
      // nothing, and a '*' line after a continued line is joined like any other.
      if (line[0] == '*') {
        // A file whose lines end with CR alone is one line to the reader:
        // behind a comment, the rest of it would vanish unseen.
        size_t cr = line.find('\r');
        if (cr != std::string_view::npos && !is_blank_line(line.substr(cr + 1)))
          diags_.error({int(k) + 1, int(cr) + 1}, kBareCarriageReturn);
        ++k;
        continue;
      }
      // END in any case and at any indentation stops the reading; nothing after it is looked at.
      if (upper(trim(line)) == "END") return;
      // Join continuation lines.
      std::vector<LChar> chars;
      size_t next = k;
      while (true) {
        std::string_view l = lines_[next];
        int ln = int(next) + 1;  // physical line number
        size_t plus = continuation(l);
        size_t n = plus == std::string_view::npos ? l.size() : plus;
        for (size_t j = 0; j < n; ++j) chars.push_back({uint8_t(l[j]), {ln, int(j) + 1}});
        ++next;
        if (plus == std::string_view::npos) break;
        // The '+' is replaced by a blank, so that words on either side of the line break stay
        // apart: AB+ followed by CD reads as AB CD.
        chars.push_back({' ', {ln, int(plus) + 1}});
        // A '+' on the last line has nothing to join, and the line ends there.
        if (next >= lines_.size()) break;
      }
      // A '+' alone, or continued onto blank lines, leaves nothing but
      // blanks: that is a blank line as well. Every other logical line has
      // a non-blank character, which the readers below rely on.
      bool blank = true;
      for (const LChar& ch : chars) blank = blank && is_blank(ch.c);
      if (!blank) logical(chars);
      k = next;
    }
  }

 private:
  static bool is_blank_line(std::string_view l) {
    for (char c : l)
      if (!is_blank(uint8_t(c))) return false;
    return true;
  }
  static std::string trim(std::string_view l) {
    size_t a = 0, b = l.size();
    while (a < b && is_blank(uint8_t(l[a]))) ++a;
    while (b > a && is_blank(uint8_t(l[b - 1]))) --b;
    return std::string(l.substr(a, b - a));
  }

  // The position of a continuing '+' (the last non-blank character of the
  // line, outside quotes), or npos.
  static size_t continuation(std::string_view l) {
    // Tracks the last non-blank character and whether it stood outside quotes. In 'a+' the last
    // one is the closing quote, so nothing continues; in 'a' + the sign is found. A line that ends
    // inside an open quote is never continued.
    bool in_quote = false;
    size_t last = std::string_view::npos;
    bool last_outside = false;
    for (size_t j = 0; j < l.size(); ++j) {
      unsigned char c = uint8_t(l[j]);
      if (in_quote) {
        last = j;
        last_outside = false;
        // The character after a backslash is skipped, so that \' does not close the quote.
        if (c == '\\' && j + 1 < l.size()) {
          ++j;
          last = j;
        } else if (c == '\'') {
          if (j + 1 < l.size() && l[j + 1] == '\'') {
            ++j;
            last = j;
          } else {
            in_quote = false;
          }
        }
        continue;
      }
      if (c == '\'') {
        in_quote = true;
        last = j;
        last_outside = false;
        continue;
      }
      if (!is_blank(c)) {
        last = j;
        last_outside = true;
      }
    }
    if (!in_quote && last != std::string_view::npos && last_outside && l[last] == '+') return last;
    return std::string_view::npos;
  }

  void split_lines() {
    // A final line feed adds no empty line: "a\nb" and "a\nb\n" both give two lines. An empty
    // source gives none.
    size_t a = 0;
    while (a <= src_.size()) {
      size_t b = src_.find('\n', a);
      if (b == std::string_view::npos) {
        if (a < src_.size()) lines_.push_back(strip_cr(src_.substr(a)));
        break;
      }
      lines_.push_back(strip_cr(src_.substr(a, b - a)));
      a = b + 1;
    }
  }
  static std::string_view strip_cr(std::string_view l) {
    // Takes off one carriage return at most; any other stays in the line to be reported.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
  }

  // Expects the word in upper case, so callers pass it through upper() first.
  static bool is_directive(const std::string& w) {
    return w == "START" || w == "END" || w == "ENTRY" || w == "EXTRN" || w == "EMPTY" ||
           w == "SWAP";
  }

  // The name-character word at chars[i], or "".
  static std::string word_at(const std::vector<LChar>& c, size_t i) {
    std::string w;
    while (i < c.size() && name_char(c[i].c)) w.push_back(char(c[i++].c));
    return w;
  }

  // One logical line; it holds a non-blank character.
  void logical(const std::vector<LChar>& c) {
    // The first column decides: a non-blank there begins a function name, and after a blank comes
    // a directive or a further sentence of the current function.
    size_t i = 0;
    if (!is_blank(c[0].c)) {
      // A label.
      if (!name_start(c[0].c)) {
        diags_.error(c[0].pos,
                     "a line that begins in its first column begins with a function "
                     "name (or '*' for a comment)");
        return;
      }
      std::string name;
      while (i < c.size() && name_char(c[i].c)) name.push_back(char(c[i++].c));
      if (i < c.size() && !is_blank(c[i].c)) {
        diags_.error(c[i].pos, "a blank must follow the function name " + name);
        // The function is there all the same, with the sentence that
        // follows: its uses and its next lines are not errors of their own.
        prog_.functions.push_back({name, c[0].pos, {}});
        current_ = int(prog_.functions.size() - 1);
        seen_function_ = true;
        sentence(c, i);
        return;
      }
      while (i < c.size() && is_blank(c[i].c)) ++i;
      std::string w = upper(word_at(c, i));
      size_t after = i + w.size();
      // The word counts as a directive only when a blank or the end follows it; otherwise the text
      // is read as a sentence.
      bool word_alone = after >= c.size() || is_blank(c[after].c);
      if (w == "START" && word_alone) {
        start_directive(c, after, c[0].pos);
        return;
      }
      if (is_directive(w) && word_alone) {
        diags_.error(c[i].pos, "only START may follow a function name; " + w +
                                   " stands on a line of its own, after a blank");
        return;
      }
      Function f;
      f.name = name;
      f.pos = c[0].pos;
      prog_.functions.push_back(f);
      // Kept as an index because the vector of functions may move its elements as it grows.
      current_ = int(prog_.functions.size() - 1);
      seen_function_ = true;
      // The name may stand alone on its line; its sentences then follow on lines that begin with a
      // blank.
      if (i < c.size()) sentence(c, i);
      return;
    }
    while (i < c.size() && is_blank(c[i].c)) ++i;
    std::string w = upper(word_at(c, i));
    size_t after = i + w.size();
    bool word_ends = after >= c.size() || is_blank(c[after].c);
    if (is_directive(w) && word_ends) {
      directive(c, after, w, c[i].pos);
      return;
    }
    // Without a current function the sentence has no owner, and sentence() would index the list
    // with -1.
    if (current_ < 0) {
      diags_.error(c[i].pos, "a sentence before the first function name");
      return;
    }
    sentence(c, i);
  }

  // Serves START both after a name and on a line of its own; a name before it is not recorded as a
  // function.
  void start_directive(const std::vector<LChar>& c, size_t i, Pos p) {
    while (i < c.size() && is_blank(c[i].c)) ++i;
    if (i < c.size()) diags_.error(c[i].pos, "nothing may follow START");
    if (seen_function_ || seen_start_)
      diags_.error(p, "START belongs on the first line of the program");
    seen_start_ = true;
  }

  // The names of a directive: separated by commas or blanks; EXTRN names may
  // carry a mnemonic in parentheses.
  void directive(const std::vector<LChar>& c, size_t i, const std::string& w, Pos p) {
    // A lone END has already stopped run(), so here something else stood on the line with it.
    if (w == "END") {
      diags_.error(p, "END stands alone on its line");
      return;
    }
    if (w == "START") {
      start_directive(c, i, p);
      return;
    }
    // Names are collected here first and reach `prog_` only when the whole list has been read, so
    // a malformed list adds none of them.
    std::vector<NameRef> names;
    // True at the start and after a comma, when another comma would have no name before it. Blanks
    // leave it as it is, so A B and A , B read alike, while A,,B is an error.
    bool expect_name = true;
    while (true) {
      while (i < c.size() && (is_blank(c[i].c) || c[i].c == ',')) {
        if (c[i].c == ',') {
          if (expect_name) {
            diags_.error(c[i].pos, "a name is missing before ','");
            return;
          }
          expect_name = true;
        }
        ++i;
      }
      if (i >= c.size()) break;
      if (!name_start(c[i].c)) {
        diags_.error(c[i].pos, "a function name was expected in the list of " + w);
        return;
      }
      NameRef r;
      r.pos = c[i].pos;
      while (i < c.size() && name_char(c[i].c)) r.name.push_back(char(c[i++].c));
      if (i < c.size() && c[i].c == '(') {
        if (w != "EXTRN") {
          diags_.error(c[i].pos, "only EXTRN gives a name a mnemonic in parentheses");
          return;
        }
        ++i;
        // When the line ends right after '(', the position of the '(' itself is used.
        r.mnemonic_pos = i < c.size() ? c[i].pos : c[i - 1].pos;
        while (i < c.size() && name_char(c[i].c)) r.mnemonic.push_back(char(c[i++].c));
        if (i >= c.size() || c[i].c != ')' || r.mnemonic.empty()) {
          diags_.error(r.mnemonic_pos, "a built-in's mnemonic and ')' were expected after '('");
          return;
        }
        ++i;
      }
      if (i < c.size() && !is_blank(c[i].c) && c[i].c != ',') {
        diags_.error(c[i].pos, "',' or a blank must separate the names of " + w);
        return;
      }
      names.push_back(r);
      expect_name = false;
    }
    if (names.empty()) {
      diags_.error(p, w + " needs at least one name");
      return;
    }
    if (w == "ENTRY") {
      // The surplus is reported at the second name, and the first is recorded all the same.
      if (names.size() > 1) diags_.error(names[1].pos, "ENTRY names one function");
      prog_.entries.push_back(names[0]);
      return;
    }
    auto& list = w == "EXTRN" ? prog_.extrns : w == "EMPTY" ? prog_.empties : prog_.swaps;
    list.insert(list.end(), names.begin(), names.end());
  }

  // Lexes, builds and checks one sentence, then adds it to the current function. `i` must be
  // inside the line. A sentence with a bad token or a bad structure is dropped, while one that
  // fails only check_sentence() is still added.
  void sentence(const std::vector<LChar>& c, size_t i) {
    Sentence s;
    s.pos = c[i].pos;
    // The text of the joined line, where a blank stands for each continuing '+'.
    for (size_t j = i; j < c.size(); ++j) s.text.push_back(char(c[j].c));
    while (!s.text.empty() && is_blank(uint8_t(s.text.back()))) s.text.pop_back();
    std::vector<Tok> toks;
    if (!SentenceLexer(c, i, diags_).run(toks)) return;
    TreeBuilder tb(diags_);
    if (!tb.build(toks, s, s.pos)) return;
    // Must come before check_sentence(), which looks up the variables of the nodes in s.vars.
    s.vars = std::move(tb.vars_);
    check_sentence(s, diags_);
    prog_.functions[size_t(current_)].sentences.push_back(std::move(s));
  }

  std::string_view src_;
  Program& prog_;
  Diags& diags_;
  std::vector<std::string_view> lines_;
  // Index of the function that receives the sentences; -1 until the first name is read.
  int current_ = -1;
  bool seen_function_ = false;
  bool seen_start_ = false;
};

}  // namespace

// Reports problems through `diags` alone and returns nothing; `prog` then holds whatever could be
// read, possibly only part of the source.
void parse(std::string_view source, Program& prog, Diags& diags) {
  Parser(source, prog, diags).run();
}

}  // namespace rf2::compiler
