// The warnings: sentences that can never be reached, endless recursion,
// activations that no sentence can match, functions nothing calls and
// variables nothing uses. Each check reads the resolved tree and nothing
// else; a check that cannot decide says nothing (a warning is always true).
#include <functional>

#include "compiler/checks.h"

namespace rf2::compiler {
namespace {

bool is_symbol(const Node& n) {
  return n.kind == NodeKind::Char || n.kind == NodeKind::Number || n.kind == NodeKind::Label;
}

bool same_label(const Node& a, const Node& b) {
  return a.entity >= 0 && b.entity >= 0 ? a.entity == b.entity : a.name == b.name;
}

// Two pieces of one sentence's text that stand for the same value whatever
// the variables hold.
bool same_nodes(const std::vector<Node>& a, size_t af, const std::vector<Node>& b, size_t bf,
                size_t len);
bool same_node(const Node& a, const Node& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case NodeKind::Char:
    case NodeKind::Number: return a.value == b.value;
    case NodeKind::Label: return same_label(a, b);
    case NodeKind::Var: return a.var == b.var;
    case NodeKind::Paren:
    case NodeKind::Act:
      return a.kids.size() == b.kids.size() && same_nodes(a.kids, 0, b.kids, 0, a.kids.size());
  }
  return false;
}
bool same_nodes(const std::vector<Node>& a, size_t af, const std::vector<Node>& b, size_t bf,
                size_t len) {
  for (size_t k = 0; k < len; ++k)
    if (!same_node(a[af + k], b[bf + k])) return false;
  return true;
}

// ---- one pattern covers another ------------------------------------------

// Whether every argument that the specific pattern matches is matched by
// the general one as well. The general pattern is matched against the
// specific one's text, whose variables stand for any value of their type:
// an E variable of the general pattern takes any piece of it, an S
// variable only a symbol or an S variable, and so on. The search gives up
// (answers no) after a bounded number of steps.
class Cover {
 public:
  // `budget` is shared by every comparison of a compile, so that a program
  // of many long sentences costs a bounded time.
  Cover(const Sentence& general, const Sentence& specific, long& budget)
      : g_(general), s_(specific), bound_(general.vars.size()), budget_(budget) {}

  bool run() {
    // The search recurses once for each item, so long patterns are left
    // alone (as are the sentences that would use them up).
    if (size(g_.left) > kItems || size(s_.left) > kItems || budget_ <= 0) return false;
    bool covered = seq(g_.left, 0, s_.left, 0, [] { return true; }) && steps_ <= kSteps;
    budget_ -= steps_;
    return covered;
  }

 private:
  using Cont = std::function<bool()>;
  struct Binding {
    const std::vector<Node>* seq = nullptr;
    size_t from = 0, len = 0;
  };
  static constexpr int kSteps = 20000;
  static constexpr size_t kItems = 200;

  static size_t size(const std::vector<Node>& nodes) {
    size_t n = nodes.size();
    for (const Node& m : nodes)
      if (n <= kItems) n += size(m.kids);
    return n;
  }

  // The specific item `n` is a value the general variable `d` allows.
  bool allows(const VarDecl& d, const Node& n) const {
    if (d.type == 'S' && !(is_symbol(n) || (n.kind == NodeKind::Var && var(n).type == 'S')))
      return false;
    if (d.type == 'W' && n.kind == NodeKind::Var && var(n).type != 'S' && var(n).type != 'W')
      return false;
    if (!d.has_char_set) return true;
    const CharSet& cs = d.char_set;
    if (n.kind == NodeKind::Char) return cs.set.test(uint8_t(n.value)) != cs.negated;
    if (n.kind != NodeKind::Var) return cs.negated;  // a number, a label, a bracket
    const VarDecl& v = var(n);
    if (!v.has_char_set) return false;
    if (!cs.negated) return !v.char_set.negated && (v.char_set.set & ~cs.set).none();
    if (!v.char_set.negated) return (v.char_set.set & cs.set).none();
    return (cs.set & ~v.char_set.set).none();
  }
  const VarDecl& var(const Node& n) const { return s_.vars[size_t(n.var)]; }

  bool seq(const std::vector<Node>& g, size_t gi, const std::vector<Node>& s, size_t si,
           const Cont& k) {
    if (++steps_ > kSteps) return false;
    if (gi == g.size()) return si == s.size() && k();
    const Node& n = g[gi];
    auto next = [&](size_t used) { return seq(g, gi + 1, s, si + used, k); };
    if (n.kind != NodeKind::Var) {
      if (si >= s.size()) return false;
      const Node& m = s[si];
      if (n.kind == NodeKind::Paren)
        return m.kind == NodeKind::Paren && seq(n.kids, 0, m.kids, 0, [&] { return next(1); });
      return m.kind == n.kind &&
             (n.kind == NodeKind::Label ? same_label(n, m) : n.value == m.value) && next(1);
    }
    Binding& b = bound_[size_t(n.var)];
    if (b.seq) {
      if (si + b.len > s.size() || !same_nodes(*b.seq, b.from, s, si, b.len)) return false;
      return next(b.len);
    }
    const VarDecl& d = g_.vars[size_t(n.var)];
    auto bind = [&](size_t len) {
      b = {&s, si, len};
      bool ok = next(len);
      b = {};
      return ok;
    };
    if (d.type == 'S' || d.type == 'W') return si < s.size() && allows(d, s[si]) && bind(1);
    // E or V: every length in turn, as long as each item is allowed; a V
    // variable needs a piece that cannot be empty.
    bool nonempty = false;
    for (size_t len = 0; si + len <= s.size(); ++len) {
      if (len > 0) {
        const Node& m = s[si + len - 1];
        if (!allows(d, m)) return false;
        if (!(m.kind == NodeKind::Var && var(m).type == 'E')) nonempty = true;
      }
      if ((d.type == 'E' || nonempty) && bind(len)) return true;
      if (steps_ > kSteps) return false;
    }
    return false;
  }

  const Sentence& g_;
  const Sentence& s_;
  std::vector<Binding> bound_;
  long& budget_;
  int steps_ = 0;
};

// A variable of the left part that can match nothing at all: an S, W or V
// variable whose positive set is empty (written "()").
const VarDecl* matches_nothing(const Sentence& s) {
  for (const VarDecl& d : s.vars)
    if (d.type != 'E' && d.has_char_set && !d.char_set.negated && d.char_set.set.none()) return &d;
  return nullptr;
}

// ---- an argument no sentence can match --------------------------------------

// False only when no value of the argument `a` (a right-part text of the
// caller, whose variables and activations may hold anything their type
// allows) can match the pattern `p`: it compares the items that have a
// fixed place, from the left end and from the right end.
class MayMatch {
 public:
  // `budget` bounds the items compared in a compile; once it is used up,
  // every argument may match.
  MayMatch(const Sentence& caller, const Sentence& callee, long& budget)
      : c_(caller), f_(callee), budget_(budget) {}

  bool run(const std::vector<Node>& a, size_t af, size_t at, const std::vector<Node>& p) {
    return range(a, af, at, p, 0, p.size());
  }

 private:
  // An item of unknown length: an E or V variable, an activation.
  static bool open(const Node& n, const Sentence& s) {
    return n.kind == NodeKind::Act ||
           (n.kind == NodeKind::Var &&
            (s.vars[size_t(n.var)].type == 'E' || s.vars[size_t(n.var)].type == 'V'));
  }
  // An item that may stand for no element at all.
  static bool may_be_empty(const Node& n, const Sentence& s) {
    return n.kind == NodeKind::Act ||
           (n.kind == NodeKind::Var && s.vars[size_t(n.var)].type == 'E');
  }

  // Whether the single item `x` of the argument can be the single item `y`
  // of the pattern.
  bool item(const Node& x, const Node& y) {
    if (--budget_ < 0) return true;
    if (y.kind == NodeKind::Var) {
      const VarDecl& d = f_.vars[size_t(y.var)];
      bool symbol_only = d.type == 'S';
      if (x.kind == NodeKind::Paren)
        return !symbol_only && !(d.has_char_set && !d.char_set.negated);
      if (x.kind == NodeKind::Var) return true;  // an S or W variable: it may fit
      if (!d.has_char_set) return true;
      if (x.kind == NodeKind::Char)
        return d.char_set.set.test(uint8_t(x.value)) != d.char_set.negated;
      return d.char_set.negated;  // a number or a label
    }
    if (x.kind == NodeKind::Var) {
      const VarDecl& v = c_.vars[size_t(x.var)];
      if (v.type == 'W') return true;
      // An S variable: a symbol, of its set if it has one.
      if (y.kind == NodeKind::Paren) return false;
      if (!v.has_char_set) return true;
      if (y.kind == NodeKind::Char)
        return v.char_set.set.test(uint8_t(y.value)) != v.char_set.negated;
      return v.char_set.negated;
    }
    if (x.kind != y.kind) return false;
    switch (x.kind) {
      case NodeKind::Char:
      case NodeKind::Number: return x.value == y.value;
      case NodeKind::Label: return same_label(x, y);
      case NodeKind::Paren: return range(x.kids, 0, x.kids.size(), y.kids, 0, y.kids.size());
      default: return true;
    }
  }

  bool range(const std::vector<Node>& a, size_t af, size_t at, const std::vector<Node>& p,
             size_t pf, size_t pt) {
    // From the left end, then from the right end, while both items have a
    // fixed length.
    while (af < at && pf < pt && !open(a[af], c_) && !open(p[pf], f_)) {
      if (!item(a[af], p[pf])) return false;
      ++af, ++pf;
    }
    while (af < at && pf < pt && !open(a[at - 1], c_) && !open(p[pt - 1], f_)) {
      if (!item(a[at - 1], p[pt - 1])) return false;
      --at, --pt;
    }
    // What is left on one side must be able to be empty when the other side
    // is used up.
    if (af == at) {
      for (size_t k = pf; k < pt; ++k)
        if (!(p[k].kind == NodeKind::Var && f_.vars[size_t(p[k].var)].type == 'E')) return false;
    }
    if (pf == pt) {
      for (size_t k = af; k < at; ++k)
        if (!may_be_empty(a[k], c_)) return false;
    }
    return true;
  }

  const Sentence& c_;
  const Sentence& f_;
  long& budget_;
};

// ---- the checks ---------------------------------------------------------

std::string nth(size_t k) { return "sentence " + std::to_string(k + 1); }

class Checker {
 public:
  Checker(const ProgramView& v, Diags& d) : v_(v), diags_(d) {}

  void run() {
    const Program& prog = *v_.prog;
    for (size_t k = 0; k < prog.functions.size(); ++k) {
      if (v_.entity_of[k] < 0) continue;
      const Function& f = prog.functions[k];
      sentences(f, v_.entity_of[k]);
      for (const Sentence& s : f.sentences) {
        calls(s, s.right);
        unused_variables(s);
      }
    }
    entry_argument();
    unused_functions();
  }

 private:
  void warn(WarningId w, Pos p, std::string message) {
    diags_.warning(p, kWarningTable[w].name, std::move(message));
  }

  void sentences(const Function& f, int id) {
    for (size_t j = 0; j < f.sentences.size(); ++j) {
      const Sentence& s = f.sentences[j];
      if (const VarDecl* d = matches_nothing(s)) {
        warn(
            kUnreachableSentence, s.pos,
            nth(j) + " of " + f.name + " matches no argument: " + d->written + " has an empty set");
        continue;
      }
      for (size_t i = 0; i < j; ++i) {
        if (matches_nothing(f.sentences[i]) || !Cover(f.sentences[i], s, cover_budget_).run())
          continue;
        warn(kUnreachableSentence, s.pos,
             nth(j) + " of " + f.name + " is never reached: " + nth(i) +
                 " takes every argument it matches");
        diags_.note(f.sentences[i].pos, nth(i) + " of " + f.name + ", which matches first");
        break;
      }
      recursion(f, id, s);
    }
  }

  // The first activation evaluated in the right part is the function's own,
  // with the left part as its argument: each step makes the same one again.
  void recursion(const Function& f, int id, const Sentence& s) {
    const Node* first = first_activation(s.right);
    if (!first || first->kids.empty() || first->kids[0].kind != NodeKind::Label ||
        first->kids[0].entity != id)
      return;
    if (first->kids.size() - 1 != s.left.size() ||
        !same_nodes(first->kids, 1, s.left, 0, s.left.size()))
      return;
    warn(kInfiniteRecursion, first->pos,
         "this activates " + f.name +
             " again with the argument just matched, before anything else: once this sentence "
             "is reached the run cannot end normally");
  }

  // The activation whose step comes first: the leftmost innermost one.
  static const Node* first_activation(const std::vector<Node>& nodes) {
    for (const Node& n : nodes) {
      if (n.kind == NodeKind::Paren || n.kind == NodeKind::Act) {
        if (const Node* inner = first_activation(n.kids)) return inner;
        if (n.kind == NodeKind::Act) return &n;
      }
    }
    return nullptr;
  }

  const Function* callee(const Node& act) const {
    if (act.kids.empty() || act.kids[0].kind != NodeKind::Label) return nullptr;
    int e = act.kids[0].entity;
    if (e < 0 || size_t(e) >= v_.function_of.size()) return nullptr;
    const Function* f = v_.function_of[size_t(e)];
    // A function without sentences fails on purpose.
    return f && !f->sentences.empty() ? f : nullptr;
  }

  void calls(const Sentence& s, const std::vector<Node>& nodes) {
    for (const Node& n : nodes) {
      if (n.kind == NodeKind::Paren || n.kind == NodeKind::Act) calls(s, n.kids);
      if (n.kind != NodeKind::Act) continue;
      const Function* f = callee(n);
      if (!f) continue;
      bool any = false;
      for (const Sentence& p : f->sentences)
        if (!matches_nothing(p) &&
            MayMatch(s, p, match_budget_).run(n.kids, 1, n.kids.size(), p.left)) {
          any = true;
          break;
        }
      if (!any)
        warn(kRecognitionImpossible, n.pos,
             "no sentence of " + f->name +
                 " can match the argument of this activation: its step would end the run "
                 "(recognition impossible)");
    }
  }

  void entry_argument() {
    if (v_.entry < 0 || size_t(v_.entry) >= v_.function_of.size()) return;
    const Function* f = v_.function_of[size_t(v_.entry)];
    if (!f || f->sentences.empty()) return;
    Sentence none;
    std::vector<Node> empty;
    for (const Sentence& p : f->sentences)
      if (!matches_nothing(p) && MayMatch(none, p, match_budget_).run(empty, 0, 0, p.left)) return;
    warn(kRecognitionImpossible, f->pos,
         "no sentence of " + f->name +
             ", the entry function, matches the empty argument the run begins with");
  }

  void unused_variables(const Sentence& s) {
    std::vector<int> uses(s.vars.size(), 0);
    std::vector<Pos> first(s.vars.size());
    std::function<void(const std::vector<Node>&)> count = [&](const std::vector<Node>& nodes) {
      for (const Node& n : nodes) {
        if (n.kind == NodeKind::Var && uses[size_t(n.var)]++ == 0) first[size_t(n.var)] = n.pos;
        count(n.kids);
      }
    };
    count(s.left);
    count(s.right);
    for (size_t k = 0; k < s.vars.size(); ++k)
      if (uses[k] == 1)
        warn(kUnusedVariable, first[k],
             "variable " + s.vars[k].written + " is bound but never used");
  }

  // Functions that no function the run can reach names: from the entry,
  // through every label written in a sentence.
  void unused_functions() {
    const Program& prog = *v_.prog;
    std::vector<int> index_of(v_.function_of.size(), -1);
    for (size_t k = 0; k < prog.functions.size(); ++k)
      if (v_.entity_of[k] >= 0) index_of[size_t(v_.entity_of[k])] = int(k);
    std::vector<std::vector<int>> names(prog.functions.size());  // functions each one names
    std::function<void(size_t, const std::vector<Node>&)> walk = [&](size_t from,
                                                                     const std::vector<Node>& ns) {
      for (const Node& n : ns) {
        if (n.kind == NodeKind::Label && n.entity >= 0 && size_t(n.entity) < index_of.size() &&
            index_of[size_t(n.entity)] >= 0)
          names[from].push_back(index_of[size_t(n.entity)]);
        walk(from, n.kids);
      }
    };
    for (size_t k = 0; k < prog.functions.size(); ++k)
      for (const Sentence& s : prog.functions[k].sentences) {
        walk(k, s.left);
        walk(k, s.right);
      }
    std::vector<bool> reached(prog.functions.size(), false);
    std::vector<int> todo;
    if (v_.entry >= 0 && size_t(v_.entry) < index_of.size() && index_of[size_t(v_.entry)] >= 0)
      todo.push_back(index_of[size_t(v_.entry)]);
    while (!todo.empty()) {
      int k = todo.back();
      todo.pop_back();
      if (reached[size_t(k)]) continue;
      reached[size_t(k)] = true;
      for (int m : names[size_t(k)]) todo.push_back(m);
    }
    for (size_t k = 0; k < prog.functions.size(); ++k) {
      if (reached[k] || v_.entity_of[k] < 0) continue;
      const Function* by = nullptr;
      for (size_t m = 0; m < prog.functions.size() && !by; ++m)
        if (m != k)
          for (int t : names[m])
            if (size_t(t) == k) by = &prog.functions[m];
      const Function& f = prog.functions[k];
      warn(kUnusedFunction, f.pos,
           by ? "function " + f.name +
                    " is never used: only functions that are never used name "
                    "it (" +
                    by->name + ")"
              : "function " + f.name + " is never used");
    }
  }

  const ProgramView& v_;
  Diags& diags_;
  long cover_budget_ = 5'000'000;   // search steps for the unreached sentences
  long match_budget_ = 20'000'000;  // items compared for the activations
};

}  // namespace

void find_warnings(const ProgramView& view, Diags& diags) { Checker(view, diags).run(); }

}  // namespace rf2::compiler
