// The code of one sentence: the pattern compiler (matching instructions that
// find the standard match of the left part) and the construction compiler
// (the replacement, moving what it can and copying the rest).
//
// Matching works on holes: stretches of the pattern whose place in the
// argument lies between two elements recorded in the element table. A hole
// is taken apart from both ends as long as an end is rigid (a symbol, a
// string, a bracketed term, an S or W variable, a variable whose value is
// known); a hole left with one unknown E or V variable takes the rest
// whole. When every hole is blocked by unknown E or V variables at both
// ends, the leftmost of them in the text is opened ('J'/'j' with its 'K'),
// so that the values found are the standard ones: shortest first, the
// leftmost variable varying slowest.
#include "compiler/codegen.h"

#include <algorithm>

#include "machine/limits.h"

namespace rf2::compiler {
namespace {

// A longer stretch is split over several instructions: 500 characters of a left part become 240,
// 240 and 20.
constexpr size_t kChunk = 240;  // longest string or set in one instruction

Ins op(uint8_t byte) {
  Ins i;
  i.op = byte;
  return i;
}

class SentenceCompiler {
 public:
  SentenceCompiler(const Sentence& s, std::vector<Ins>& out, Diags& diags, const std::string& where,
                   bool comments)
      : s_(s), out_(out), diags_(diags), where_(where), records_(s.vars.size()),
        comments_(comments) {}

  bool run() {
    match();
    if (failed_) return false;
    int matched_top = t_;
    moves_left_.assign(s_.vars.size(), 0);
    count_right(s_.right);
    build(s_.right);
    at_ = s_.pos;
    emit(op(0x5A));
    int top = matched_top + (any_move_ ? 1 : 0);
    if (top > kTableEntries) {
      diags_.error(s_.pos, where_ + " needs " + std::to_string(top) +
                               " element table entries; a sentence has " +
                               std::to_string(kTableEntries) +
                               " (split the pattern over more "
                               "functions)");
      return false;
    }
    return true;
  }

  int opens() const { return opens_; }
  std::vector<std::vector<int>> take_records() { return std::move(records_); }

 private:
  struct Hole {
    const std::vector<Node>* list;
    int lo, hi;
    int left;   // entry of the element left of the hole; -1: not recorded (B1 at the label)
    int right;  // entry for the right border, as 'D' takes it
    Pos where;  // the bracket it lies in, or the sentence: for the instructions of the whole hole
    bool alive = true;
  };

  // ---- helpers ----------------------------------------------------------

  const VarDecl& decl(const Node& n) const { return s_.vars[size_t(n.var)]; }
  bool bound(const Node& n) const { return !records_[size_t(n.var)].empty(); }

  // The answer changes as matching goes on: an E or V variable is open until one occurrence has a
  // recorded value, and from then on its other occurrences are rigid. So match() asks again on
  // each round.
  bool rigid(const Node& n) const {
    if (n.kind != NodeKind::Var) return true;
    char ty = decl(n).type;
    return ty == 'S' || ty == 'W' || bound(n);
  }
  bool open_var(const Node& n) const { return n.kind == NodeKind::Var && !rigid(n); }

  // There are three ways to go on without guessing: an empty hole, a lone open variable, or a
  // rigid end. E1 'A' E2 offers none of them; once E1 has been opened, 'A' is a rigid left end.
  bool has_work(const Hole& h) const {
    if (h.lo == h.hi) return true;
    const auto& l = *h.list;
    if (h.hi - h.lo == 1 && open_var(l[size_t(h.lo)])) return true;
    return rigid(l[size_t(h.lo)]) || rigid(l[size_t(h.hi - 1)]);
  }

  int order(const Hole& h) const { return h.lo < h.hi ? (*h.list)[size_t(h.lo)].seq : -1; }

  // Comments are made only for the text form.
  // Every instruction records the source element it is made for (at_).
  template <typename F>
  void emit(Ins i, F&& comment) {
    if (comments_) i.comment = comment();
    i.pos = at_;
    out_.push_back(std::move(i));
  }
  void emit(Ins i) {
    i.pos = at_;
    out_.push_back(std::move(i));
  }

  std::string entries(int a, int n) const {
    std::string s;
    for (int k = 0; k < n; ++k) s += "[" + std::to_string(a + k) + "]";
    return s;
  }

  // The set test of a specifier on the value recorded with its last entry at
  // k. A hop may stand between its instructions: its push and pop leave the
  // backtrack stack and the set-test registers as they were.
  void set_test(const VarDecl& d, char kind, int k) {
    if (!d.has_char_set) return;
    if (d.char_set.negated && d.char_set.set.none()) return;  // no set: every value holds
    std::string chars;
    for (int c = 0; c < 256; ++c)
      if (d.char_set.set.test(size_t(c))) chars.push_back(char(c));
    // Only a negated set may be spread over several instructions: 250 excluded characters become
    // 240 and 10, while 250 allowed ones are an error.
    if (!d.char_set.negated && chars.size() > kChunk) {
      diags_.error(d.char_set_pos, "a specifier allows at most " + std::to_string(kChunk) +
                                       " characters (this one " + std::to_string(chars.size()) +
                                       "); a negated one may exclude any number");
      failed_ = true;
      return;
    }
    // The kind letter tells how the value was found: 't' for an S or W variable, 'z' for one that
    // took a whole hole or the whole content of a bracket, 'u' for one just opened.
    Ins b = op(0x96);
    b.a = d.char_set.negated ? 2 : 1;
    b.b = kind;
    b.c = k;
    emit(b, [&] { return std::string("specifier of " + d.written); });
    size_t at = 0;
    // The body runs once even for an empty set that is not negated, so at least one set
    // instruction stands between 0x96 and 0x98.
    do {
      Ins c = op(0xE9);
      c.bytes = chars.substr(at, kChunk);
      emit(c);
      at += kChunk;
    } while (at < chars.size());
    emit(op(0x98));
  }

  // ---- matching ---------------------------------------------------------

  void match() {
    holes_.push_back({&s_.left, 0, int(s_.left.size()), -1, 2, s_.pos});
    cur_ = 0;
    while (!failed_) {
      bool any = false;
      for (const Hole& h : holes_) any = any || h.alive;
      if (!any) break;
      if (cur_ >= 0 && holes_[size_t(cur_)].alive && has_work(holes_[size_t(cur_)])) {
        step(size_t(cur_));
        continue;
      }
      int pick = -1;
      for (size_t k = 0; k < holes_.size(); ++k) {
        const Hole& h = holes_[k];
        if (!h.alive || !has_work(h)) continue;
        if (pick < 0 || order(h) < order(holes_[size_t(pick)])) pick = int(k);
      }
      if (pick >= 0) {
        switch_to(size_t(pick));
        continue;
      }
      for (size_t k = 0; k < holes_.size(); ++k) {
        const Hole& h = holes_[k];
        if (!h.alive) continue;
        if (pick < 0 || order(h) < order(holes_[size_t(pick)])) pick = int(k);
      }
      switch_to(size_t(pick));
      open(size_t(pick));
    }
  }

  void switch_to(size_t h) {
    if (cur_ == int(h)) return;
    if (cur_ >= 0 && holes_[size_t(cur_)].alive && holes_[size_t(cur_)].left < 0) {
      // Record the left border before leaving: 'M' with no characters
      // records B1 in its second entry.
      emit(op(0x4D), [&] { return std::string("record the left border " + entries(t_ + 1, 1)); });
      holes_[size_t(cur_)].left = t_ + 1;
      t_ += 2;
    }
    at_ =
        holes_[h].lo < holes_[h].hi ? (*holes_[h].list)[size_t(holes_[h].lo)].pos : holes_[h].where;
    Ins d = op(0x44);
    d.a = holes_[h].left;
    d.b = holes_[h].right;
    emit(d);
    cur_ = int(h);
  }

  // Finished holes stay in the list, so the indexes of the others remain valid. With cur_ cleared,
  // the next switch_to() has to emit a 'D'.
  void kill(size_t h) {
    holes_[h].alive = false;
    if (cur_ == int(h)) cur_ = -1;
  }

  // `entry` is the last entry of the value, for an S variable its only one. Repeated W, E and V
  // occurrences add further entries, each a separate piece of the argument that build() can move;
  // repeated S occurrences add none.
  void bind(const Node& n, int entry) { records_[size_t(n.var)].push_back(entry); }

  void step(size_t hi) {
    Hole& h = holes_[hi];
    const auto& l = *h.list;
    if (h.lo == h.hi) {
      at_ = h.where;
      emit(op(0x42));
      kill(hi);
      return;
    }
    if (h.hi - h.lo == 1 && open_var(l[size_t(h.lo)])) {
      const Node& n = l[size_t(h.lo)];
      const VarDecl& d = decl(n);
      at_ = n.pos;
      emit(op(d.type == 'V' ? 0x67 : 0x47),
           [&] { return std::string(d.written + " " + entries(t_, 2)); });
      bind(n, t_ + 1);
      t_ += 2;
      set_test(d, 'z', t_ - 1);
      h.lo = h.hi;
      kill(hi);
      return;
    }
    if (rigid(l[size_t(h.lo)])) {
      left_op(hi);
      return;
    }
    right_op(hi);
  }

  void left_op(size_t hi) {
    Hole& h = holes_[hi];
    const auto& l = *h.list;
    const Node& n = l[size_t(h.lo)];
    at_ = n.pos;
    switch (n.kind) {
      case NodeKind::Char: {
        size_t run = 0;
        while (h.lo + int(run) < h.hi && l[size_t(h.lo) + run].kind == NodeKind::Char) ++run;
        if (run == 1) {
          Ins a = op(0x41);
          a.a = 0;
          a.b = n.value;
          emit(a, [&] { return std::string(entries(t_, 1)); });
          h.left = t_++;
          ++h.lo;
          return;
        }
        size_t take = std::min(run, kChunk);
        Ins m = op(0x4D);
        for (size_t k = 0; k < take; ++k) m.bytes.push_back(char(l[size_t(h.lo) + k].value));
        emit(m, [&] { return std::string(entries(t_, 2)); });
        h.left = t_ + 1;
        t_ += 2;
        h.lo += int(take);
        return;
      }
      case NodeKind::Number:
      case NodeKind::Label: {
        Ins a = op(0x41);
        a.a = n.kind == NodeKind::Number ? 4 : 2;
        a.b = n.value;
        a.entity = n.kind == NodeKind::Label ? n.entity : -1;
        emit(a, [&] { return std::string(entries(t_, 1)); });
        h.left = t_++;
        ++h.lo;
        return;
      }
      case NodeKind::Paren: {
        emit(op(0x91), [&] {
          return std::string("( ... ) " + entries(t_, 2) + ", inside " + entries(t_ + 2, 2));
        });
        int lb = t_;
        t_ += 4;
        h.left = lb + 1;
        ++h.lo;
        if (n.kids.size() == 1 && open_var(n.kids[0]) && decl(n.kids[0]).type == 'E') {
          const VarDecl& d = decl(n.kids[0]);
          bind(n.kids[0], lb + 3);
          if (comments_) out_.back().comment += ": " + d.written;
          set_test(d, 'z', lb + 3);
        } else {
          holes_.push_back({&n.kids, 0, int(n.kids.size()), lb, lb + 1, n.pos});
        }
        return;
      }
      case NodeKind::Var: {
        const VarDecl& d = decl(n);
        if (d.type == 'S') {
          if (bound(n)) {
            Ins f = op(0x46);
            f.a = records_[size_t(n.var)][0];
            emit(f, [&] { return std::string(d.written + " again " + entries(t_, 1)); });
          } else {
            emit(op(0x45), [&] { return std::string(d.written + " " + entries(t_, 1)); });
            bind(n, t_);
            set_test(d, 't', t_);
          }
          h.left = t_++;
          ++h.lo;
          return;
        }
        if (!bound(n)) {  // a W variable
          emit(op(0x49), [&] { return std::string(d.written + " " + entries(t_, 2)); });
          bind(n, t_ + 1);
          set_test(d, 't', t_ + 1);
        } else {
          Ins hh = op(0x48);
          hh.a = records_[size_t(n.var)][0];
          emit(hh, [&] { return std::string(d.written + " again " + entries(t_, 2)); });
          bind(n, t_ + 1);
        }
        h.left = t_ + 1;
        t_ += 2;
        ++h.lo;
        return;
      }
      case NodeKind::Act: return;
    }
  }

  void right_op(size_t hi) {
    Hole& h = holes_[hi];
    const auto& l = *h.list;
    const Node& n = l[size_t(h.hi - 1)];
    at_ = n.pos;
    switch (n.kind) {
      case NodeKind::Char: {
        size_t run = 0;
        while (h.hi - 1 - int(run) >= h.lo && l[size_t(h.hi - 1) - run].kind == NodeKind::Char)
          ++run;
        if (run == 1) {
          Ins a = op(0x61);
          a.a = 0;
          a.b = n.value;
          emit(a, [&] { return std::string(entries(t_, 1)); });
          h.right = t_++;
          --h.hi;
          return;
        }
        size_t take = std::min(run, kChunk);
        Ins m = op(0x6D);
        for (size_t k = size_t(h.hi) - take; k < size_t(h.hi); ++k)
          m.bytes.push_back(char(l[k].value));
        emit(m, [&] { return std::string(entries(t_, 2)); });
        h.right = t_;
        t_ += 2;
        h.hi -= int(take);
        return;
      }
      case NodeKind::Number:
      case NodeKind::Label: {
        Ins a = op(0x61);
        a.a = n.kind == NodeKind::Number ? 4 : 2;
        a.b = n.value;
        a.entity = n.kind == NodeKind::Label ? n.entity : -1;
        emit(a, [&] { return std::string(entries(t_, 1)); });
        h.right = t_++;
        --h.hi;
        return;
      }
      case NodeKind::Paren: {
        emit(op(0x63), [&] { return std::string("( ... ) " + entries(t_, 2)); });
        holes_.push_back({&n.kids, 0, int(n.kids.size()), t_, t_ + 1, n.pos});
        holes_[hi].right = t_;
        holes_[hi].hi--;
        t_ += 2;
        return;
      }
      case NodeKind::Var: {
        const VarDecl& d = decl(n);
        if (d.type == 'S') {
          if (bound(n)) {
            Ins f = op(0x66);
            f.a = records_[size_t(n.var)][0];
            emit(f, [&] { return std::string(d.written + " again " + entries(t_, 1)); });
          } else {
            emit(op(0x65), [&] { return std::string(d.written + " " + entries(t_, 1)); });
            bind(n, t_);
            set_test(d, 't', t_);
          }
          h.right = t_++;
          --h.hi;
          return;
        }
        if (!bound(n)) {
          emit(op(0x69), [&] { return std::string(d.written + " " + entries(t_, 2)); });
          bind(n, t_ + 1);
          set_test(d, 't', t_ + 1);
        } else {
          Ins hh = op(0x68);
          hh.a = records_[size_t(n.var)][0];
          emit(hh, [&] { return std::string(d.written + " again " + entries(t_, 2)); });
          bind(n, t_ + 1);
        }
        h.right = t_;
        t_ += 2;
        --h.hi;
        return;
      }
      case NodeKind::Act: return;
    }
  }

  void open(size_t hi) {
    Hole& h = holes_[hi];
    const Node& n = (*h.list)[size_t(h.lo)];
    const VarDecl& d = decl(n);
    at_ = n.pos;
    Ins j = op(d.type == 'V' ? 0x6A : 0x4A);
    j.glue = true;
    emit(j, [&] { return std::string(d.written + " " + entries(t_, 2) + ", shortest first"); });
    emit(op(0x4B));
    bind(n, t_ + 1);
    h.left = t_ + 1;
    t_ += 2;
    ++h.lo;
    ++opens_;
    set_test(d, 'u', t_ - 1);
  }

  // ---- construction -----------------------------------------------------

  void count_right(const std::vector<Node>& nodes) {
    for (const Node& n : nodes) {
      if (n.kind == NodeKind::Var) moves_left_[size_t(n.var)]++;
      if (n.kind == NodeKind::Paren || n.kind == NodeKind::Act) count_right(n.kids);
    }
  }

  void build(const std::vector<Node>& nodes, size_t from = 0) {
    for (size_t k = from; k < nodes.size(); ++k) {
      const Node& n = nodes[k];
      at_ = n.pos;
      switch (n.kind) {
        case NodeKind::Char: {
          Ins y = op(0x79);
          while (k < nodes.size() && nodes[k].kind == NodeKind::Char && y.bytes.size() < kChunk)
            y.bytes.push_back(char(nodes[k++].value));
          --k;
          emit(y);
          break;
        }
        case NodeKind::Number: {
          Ins y = op(0x59);
          y.a = 4;
          y.b = n.value;
          emit(y);
          break;
        }
        case NodeKind::Label: {
          Ins y = op(0x59);
          y.a = 2;
          y.entity = n.entity;
          emit(y);
          break;
        }
        case NodeKind::Paren:
          emit(op(0x55));
          build(n.kids);
          at_ = n.pos;
          emit(op(0x54));
          break;
        case NodeKind::Act:
          if (n.kids[0].kind == NodeKind::Label) {
            Ins s = op(0x73);
            s.entity = n.kids[0].entity;
            emit(s);
            build(n.kids, 1);
          } else {
            emit(op(0x53));
            build(n.kids);
          }
          at_ = n.pos;
          emit(op(0x52));
          break;
        case NodeKind::Var: {
          const VarDecl& d = decl(n);
          const std::vector<int>& rec = records_[size_t(n.var)];
          int& left = moves_left_[size_t(n.var)];
          if (d.type == 'S') {
            Ins x = op(0x58);
            x.a = rec[0];
            emit(x, [&] { return std::string(d.written); });
            --left;
            break;
          }
          // The last occurrences move, as many as the left part recorded
          // values; the others copy. A move takes constant time, a copy the
          // length of the value.
          if (left <= int(rec.size())) {
            int r = rec[rec.size() - size_t(left)];
            emit(op(0x76));
            Ins v = op(0x56);
            v.a = r;
            emit(v, [&] { return std::string(d.written + " moved"); });
            any_move_ = true;
          } else {
            Ins w = op(0x57);
            w.a = rec[0];
            emit(w, [&] { return std::string(d.written + " copied"); });
          }
          --left;
          break;
        }
      }
    }
  }

  const Sentence& s_;
  std::vector<Ins>& out_;
  Diags& diags_;
  std::string where_;
  std::vector<std::vector<int>> records_;  // per variable: the entries of its values
  std::vector<Hole> holes_;
  std::vector<int> moves_left_;
  Pos at_;  // the element the next instruction is made for
  int cur_ = -1;
  // Entries 0 to 2 are taken before matching starts, so the pattern's own elements are recorded
  // from 3 on.
  int t_ = 3;
  int opens_ = 0;
  bool any_move_ = false;
  bool failed_ = false;
  bool comments_;
};

}  // namespace

bool compile_sentence(const Sentence& s, bool last, int next_label, std::vector<Ins>& out,
                      int& label_counter, Diags& diags, const std::string& where, bool comments,
                      std::vector<std::vector<int>>* records) {
  std::vector<Ins> code;
  if (!last) {
    Ins l = op(0x4C);
    l.pos = s.pos;
    l.label = next_label;
    l.comment = "the next sentence, when this one fails";
    code.push_back(l);
  }
  SentenceCompiler sc(s, code, diags, where, comments);
  if (!sc.run()) return false;
  if (records) *records = sc.take_records();
  bool hops = false;
  if (!last) {
    size_t before = code.size();
    if (!place_hops(code, label_counter)) {
      diags.error(s.pos, where + " cannot be laid out: an alternative cannot reach past it");
      return false;
    }
    hops = code.size() != before;
  }
  // The sentinel, this sentence's alternative, one per open variable, and a
  // jump over a hop for a moment.
  int depth = 1 + (last ? 0 : 1) + sc.opens() + (hops ? 1 : 0);
  if (depth > kBacktrackEntries) {
    diags.error(s.pos, where + " needs " + std::to_string(depth - 1) +
                           " backtrack entries; a sentence may push at most " +
                           std::to_string(kBacktrackEntries - 1) +
                           " (it opens too many E and V variables)");
    return false;
  }
  out.insert(out.end(), std::make_move_iterator(code.begin()), std::make_move_iterator(code.end()));
  return true;
}

}  // namespace rf2::compiler
