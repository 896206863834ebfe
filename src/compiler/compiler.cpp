// The compiler's driver: names and what they stand for (the program's
// functions, EMPTY functions, SWAP cells, built-in stubs, library
// functions), the checks that need them, and the order of the code in the
// image: the entry function first, with the cell definitions right after
// its descriptor.
#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "compiler/ast.h"
#include "compiler/checks.h"
#include "compiler/code.h"
#include "compiler/codegen.h"
#include "compiler/library.h"
#include "isa/builtin_table.h"
#include "isa/opcodes.h"

namespace rf2::compiler {
namespace {

// Turns source text into an image, its text form and an optional source map, with one Driver
// object per compile. The source is parsed, its names are entered in scope_, the entry is chosen,
// and labels in the trees are resolved to indices in entities_; code is made after that. Resolving
// a label is also what brings in a built-in stub or a library function, so entities_ grows while
// the trees are walked. Problems collect in diags_, and an error there holds back warnings and
// code. The end of the file has the public entry points, the message format and the warning
// options.
enum class EKind { Function, Empty, Cell, Stub };

// An entity is known by its index in entities_: scope_, stubs_, cells_, Node::entity and
// Block::entity all hold that index, so entities are appended and never removed or reordered. `fn`
// stays null for the kinds without sentences.
struct Entity {
  EKind kind;
  std::string name;
  Pos pos;
  Function* fn = nullptr;  // Function: its sentences
  bool library = false;
  int builtin = -1;        // Stub: the built-in number
  std::string owner = {};  // a library function: the public one it was included for
};

// Matches the whole mnemonic exactly. The result -1 means no such built-in, and callers test for a
// negative number.
int builtin_number(const std::string& mnemonic) {
  for (const auto& b : kBuiltins)
    if (mnemonic == b.mnemonic) return b.number;
  return -1;
}

const char* builtin_mnemonic(int number) {
  for (const auto& b : kBuiltins)
    if (b.number == number) return b.mnemonic;
  return "";
}

// The library, parsed once per process and never changed afterwards: a
// compile copies the functions it includes, whose trees it then fills in.
struct ParsedLibrary {
  Program prog;
  std::vector<Diagnostic> errors;
  std::map<std::string, int> scope;  // function name -> index in prog.functions
};

const ParsedLibrary& parsed_library() {
  // A local static is initialised once, even when several threads compile at the same time. Its
  // parse errors are kept beside the tree because each compile has its own Diags and must report
  // them again.
  static const ParsedLibrary lib = [] {
    ParsedLibrary l;
    Diags d;
    parse(library_source(), l.prog, d);
    l.errors = d.list();
    for (size_t k = 0; k < l.prog.functions.size(); ++k) l.scope[l.prog.functions[k].name] = int(k);
    return l;
  }();
  return lib;
}

class Driver {
 public:
  // Both texts are kept as views, so the caller's file name and source must outlive run().
  Driver(std::string_view file_name, std::string_view source, const Options& options)
      : file_name_(file_name), source_(source), text_form_(options.text_form),
        source_map_(options.source_map), warnings_(options.warnings) {}

  // The order of the passes matters: declare() fills scope_ and cells_, choose_entry() needs
  // scope_, and resolving compares heads of activations with entry_ and looks at cells_.
  Output run() {
    Output out;
    parse(source_, prog_, diags_);
    declare();
    choose_entry();
    for (Function& f : prog_.functions) resolve_function(f, false);
    if (!diags_.any()) find_warnings(view(), diags_);
    // Code, and the sentences of `name` it needs, is made only for a program
    // without errors: a sentence with an error may still stand in the tree
    // (an activation with no head, say), and the passes below assume none.
    if (!diags_.any()) {
      // This waits until all trees are resolved, because a function included late may still add
      // labels that `name` has to know.
      if (included_name_ >= 0) generate_names();
      generate(out);
    }
    // Source that is Refal-5 gets one line that says so, not its errors.
    Pos where;
    std::string refal5;
    if (diags_.any() && refal5_source(source_, where, refal5))
      diags_.replace_all({where.line, where.col, refal5, Severity::Error, {}});
    // asked_for moves the diagnostics out of diags_, so from here on the result is judged by
    // out.errors and not by diags_.any().
    out.diagnostics = asked_for(diags_.list());
    for (const Diagnostic& d : out.diagnostics)
      if (d.severity == Severity::Error) out.errors.push_back(d);
    out.ok = out.errors.empty();
    // Under -Werror a warning becomes an error only in asked_for, after the code was made.
    // Clearing the outputs here keeps a failed compile from returning an image.
    if (!out.ok) {
      out.image.clear();
      out.text.clear();
      out.map = srcmap::SourceMap{};
    }
    return out;
  }

 private:
  // ---- declarations -------------------------------------------------------

  int add_entity(Entity e) {
    // A descriptor holds the name after a length byte.
    if (e.name.size() > 255)
      diags_.error(e.pos, "a function name has at most 255 characters; this one has " +
                              std::to_string(e.name.size()));
    // The entity is added even when its name is too long, so the returned index is valid. The push
    // may move the vector, so a reference to an entity must not be held across this call.
    entities_.push_back(std::move(e));
    return int(entities_.size() - 1);
  }

  std::string where_defined(int id) const {
    const Entity& e = entities_[size_t(id)];
    return e.pos.line ? " (first on line " + std::to_string(e.pos.line) + ")" : "";
  }

  // Enters the names in a fixed order: functions, EMPTY, SWAP, then external names. Each later
  // group is checked against what is already in scope_, and the first definition of a name stays
  // in force.
  void declare() {
    for (Function& f : prog_.functions) {
      if (f.name.rfind("rf2-", 0) == 0) {
        diags_.error(f.pos, "names beginning with rf2- belong to the library: " + f.name);
        // Remembering the refused name keeps later uses of it from being reported as unknown as
        // well.
        refused_.insert(f.name);
        continue;
      }
      auto it = scope_.find(f.name);
      if (it != scope_.end()) {
        diags_.error(f.pos, f.name + " is defined twice" + where_defined(it->second));
        continue;
      }
      // The entity points into prog_.functions, so that vector must not grow or shrink after this.
      scope_[f.name] = add_entity({EKind::Function, f.name, f.pos, &f});
    }
    auto declared = [&](const NameRef& r, EKind kind, const char* what) {
      if (r.name.rfind("rf2-", 0) == 0) {
        diags_.error(r.pos, "names beginning with rf2- belong to the library: " + r.name);
        refused_.insert(r.name);
        return;
      }
      auto it = scope_.find(r.name);
      if (it != scope_.end()) {
        const Entity& e = entities_[size_t(it->second)];
        // Functions were entered before declarations, so a hit of this kind means that the name
        // has sentences. The error then goes to the function's position and not to the
        // declaration's.
        if (e.kind == EKind::Function)
          diags_.error(e.pos, "sentences under the name " + r.name + ", which is declared " + what);
        else
          diags_.error(r.pos, r.name + " is declared twice" + where_defined(it->second));
        return;
      }
      scope_[r.name] = add_entity({kind, r.name, r.pos});
    };
    for (const NameRef& r : prog_.empties) declared(r, EKind::Empty, "EMPTY");
    for (const NameRef& r : prog_.swaps) {
      declared(r, EKind::Cell, "SWAP");
      // declared() may have failed and left another entity under this name, so the kind is checked
      // again. The search keeps a cell from being listed twice: declaring X two times gives one
      // error and one entry in cells_.
      auto it = scope_.find(r.name);
      if (it != scope_.end() && entities_[size_t(it->second)].kind == EKind::Cell &&
          std::find(cells_.begin(), cells_.end(), it->second) == cells_.end())
        cells_.push_back(it->second);
    }
    for (const NameRef& r : prog_.extrns) {
      // Without a mnemonic of its own, an external name is taken as the mnemonic too.
      std::string m = r.mnemonic.empty() ? r.name : r.mnemonic;
      int number = builtin_number(m);
      if (number < 0) {
        // Nothing is entered for a library function here. It is included when a sentence first
        // names it, so an unused declaration adds no code.
        if (r.mnemonic.empty() && library_public(r.name)) continue;  // a library function
        diags_.error(r.mnemonic.empty() ? r.pos : r.mnemonic_pos,
                     m + " is no built-in function" +
                         (library_public(m) ? " (a library function is named as it is)" : ""));
        refused_.insert(r.name);
        continue;
      }
      if (r.name.rfind("rf2-", 0) == 0) {
        diags_.error(r.pos, "names beginning with rf2- belong to the library: " + r.name);
        refused_.insert(r.name);
        continue;
      }
      auto it = scope_.find(r.name);
      if (it != scope_.end()) {
        const Entity& e = entities_[size_t(it->second)];
        // The same name for the same built-in is accepted again; the same name for another
        // built-in falls through to the error.
        if (e.kind == EKind::Stub && e.builtin == number) continue;  // named twice: harmless
        diags_.error(r.pos, r.name + " is defined twice" + where_defined(it->second));
        continue;
      }
      scope_[r.name] = stub(r.name, number, r.pos);
    }
  }

  // Stubs are shared by the pair of name and number. Two names for one built-in give two
  // descriptors, and so does one name that the program and the library use for different
  // built-ins.
  int stub(const std::string& name, int number, Pos pos) {
    auto key = std::make_pair(name, number);
    auto it = stubs_.find(key);
    if (it != stubs_.end()) return it->second;
    Entity e{EKind::Stub, name, pos};
    e.builtin = number;
    int id = add_entity(e);
    stubs_[key] = id;
    return id;
  }

  // The first ENTRY decides, and further ones are errors. Without any, the entry is the first
  // function in the source that owns its name in scope_. When nothing fits, entry_ stays -1 and
  // diags_ holds an error, which keeps generate() from running.
  void choose_entry() {
    if (prog_.entries.size() > 1) {
      for (size_t k = 1; k < prog_.entries.size(); ++k)
        diags_.error(prog_.entries[k].pos,
                     "ENTRY twice: the entry function is " + prog_.entries[0].name);
    }
    if (!prog_.entries.empty()) {
      const NameRef& r = prog_.entries[0];
      auto it = scope_.find(r.name);
      if (it == scope_.end()) {
        if (!refused_.count(r.name))
          diags_.error(r.pos, "the entry function " + r.name + " is not defined");
        return;
      }
      if (entities_[size_t(it->second)].kind != EKind::Function) {
        diags_.error(r.pos, "the entry function " + r.name + " must be a function with sentences");
        return;
      }
      entry_ = it->second;
      return;
    }
    for (Function& f : prog_.functions) {
      auto it = scope_.find(f.name);
      // Comparing the pointer passes over a second definition of a name, whose scope_ entry
      // belongs to another function.
      if (it != scope_.end() && entities_[size_t(it->second)].fn == &f) {
        entry_ = it->second;
        return;
      }
    }
    // If there are errors already, they explain the lack of a function, so this one is left out.
    if (!diags_.any()) diags_.error({1, 1}, "the program defines no function");
  }

  // ---- names in sentences -------------------------------------------------

  bool library_public(const std::string& name) {
    // Names with the rf2- prefix are in the library's scope but are hidden from programs. The call
    // also loads the library, so lib_ is set once this has run.
    load_library();
    return lib_->scope.count(name) && name.rfind("rf2-", 0) != 0;
  }

  void load_library() {
    if (lib_loaded_) return;
    // The flag is kept per Driver, so the library's own errors enter diags_ once per compile
    // however many names are looked up.
    lib_loaded_ = true;
    lib_ = &parsed_library();
    for (const auto& e : lib_->errors)
      diags_.error({0, 0}, "library, line " + std::to_string(e.line) + ": " + e.message);
  }

  // Returns the entity of a library function and includes the function, with all it calls, on
  // first use. The library must be loaded and `name` must be in its scope, since at() throws
  // otherwise.
  int include_library(const std::string& name) {
    auto it = lib_entity_.find(name);
    if (it != lib_entity_.end()) return it->second;
    // A copy is needed because resolving writes entity indices into the tree, and those are valid
    // for this compile alone. push_back on a deque leaves earlier elements in place, so `fn`
    // pointers stay good while nested includes add more.
    lib_functions_.push_back(lib_->prog.functions[size_t(lib_->scope.at(name))]);
    Function& f = lib_functions_.back();
    Entity e{EKind::Function, f.name, f.pos, &f};
    e.library = true;
    bool helper = name.rfind("rf2-", 0) == 0;
    // A helper belongs to the public function being included when it is first met. If two public
    // functions share a helper, the first one is its owner.
    e.owner = helper ? including_ : name;
    int id = add_entity(e);
    // The function is registered before its body is resolved. A function that calls itself,
    // directly or through others, then finds this entry instead of being included without end.
    lib_entity_[name] = id;
    if (name == "type") add_type_sentences(f);
    if (name == "name") included_name_ = id;
    // Includes nest, so the outer name is saved. When A calls B, helpers first met in B are owned
    // by B, and after the return those of A are owned by A again.
    std::string outer = including_;
    if (!helper) including_ = name;
    resolve_function(f, true);
    including_ = outer;
    // Added after the body is resolved, so functions first included from this body come before it
    // in lib_order_, and so in the image.
    lib_order_.push_back(id);
    return id;
  }

  // Finds or creates the entity for a name, or returns -1. Program code tries its own names, then
  // built-ins, then public library functions. Library code tries the library and then built-ins,
  // and never scope_, so a program that defines a name the library also uses does not change what
  // library functions call.
  int lookup(const std::string& name, bool library, Pos pos) {
    if (!library) {
      auto it = scope_.find(name);
      if (it != scope_.end()) return it->second;
    } else {
      load_library();
      if (lib_->scope.count(name)) return include_library(name);
    }
    int number = builtin_number(name);
    if (number >= 0) {
      int id = stub(name, number, pos);
      if (library && entities_[size_t(id)].pos.line == pos.line &&
          entities_[size_t(id)].pos.col == pos.col)
        entities_[size_t(id)].library = true;  // first named in the library's source
      return id;
    }
    if (!library && library_public(name)) return include_library(name);
    // A name whose definition was refused has had its error.
    if (!library && refused_.count(name)) return -1;
    diags_.error(pos, "unknown function " + name);
    if (!library) {
      const std::string& hint = unknown_hint(name);
      if (!hint.empty()) diags_.note(pos, hint);
    }
    return -1;
  }

  // The hint for an unknown function name: worked out once for each name
  // while the names it is chosen from stay the same (a source that calls
  // one unknown name on every line would otherwise compare it with every
  // known name on every line).
  const std::string& unknown_hint(const std::string& name) {
    // Both sets of names only grow, so the sum of their sizes changes whenever one of them does
    // and can serve as a version number.
    size_t version = scope_.size() + (lib_ ? lib_->scope.size() : 0);
    if (version != hint_version_) {
      hint_version_ = version;
      hints_.clear();
      known_.clear();
      for (const auto& [n, id] : scope_) known_.push_back(n);
      // lib_ is set at this point: lookup, the one caller, has gone through library_public first.
      for (const auto& [n, k] : lib_->scope)
        if (n.rfind("rf2-", 0) != 0) known_.push_back(n);
    }
    auto it = hints_.find(name);
    if (it == hints_.end()) it = hints_.emplace(name, unknown_function_hint(name, known_)).first;
    // The reference points into hints_ and holds until the known names change and the map is
    // cleared.
    return it->second;
  }

  // ---- warnings --------------------------------------------------------------

  ProgramView view() const {
    // Gathers what the warning checks need. function_of is indexed by entity and is null for
    // anything but a program function; entity_of runs parallel to prog_.functions and has -1 for a
    // function that does not own its name.
    ProgramView v;
    v.prog = &prog_;
    v.entry = entry_;
    v.function_of.assign(entities_.size(), nullptr);
    for (size_t k = 0; k < entities_.size(); ++k)
      if (entities_[k].kind == EKind::Function && !entities_[k].library)
        v.function_of[k] = entities_[k].fn;
    for (const Function& f : prog_.functions) {
      auto it = scope_.find(f.name);
      v.entity_of.push_back(
          it != scope_.end() && entities_[size_t(it->second)].fn == &f ? it->second : -1);
    }
    return v;
  }

  // The diagnostics in the order of the source (each note stays after the
  // diagnostic it explains), without the warnings not asked for; with
  // -Werror the others become errors. A program with errors gets no
  // warnings: the errors come first, and a warning may be one of their
  // consequences.
  // The diagnostics are moved out of `list`, and each group (an error or a
  // warning and its notes) is sorted as a stretch of `list`, not as a copy:
  // a source full of errors holds millions of them.
  std::vector<Diagnostic> asked_for(std::vector<Diagnostic>& list) const {
    struct Group {
      size_t first, count;
    };
    std::vector<Group> groups;
    std::vector<bool> kept(list.size(), false);
    // Set while the last error or warning was left out, so that its notes go with it.
    bool dropped = false;
    // Taken before any warning is promoted. Otherwise the first warning turned into an error would
    // suppress those after it.
    bool errors = diags_.any();
    for (size_t k = 0; k < list.size(); ++k) {
      Diagnostic& d = list[k];
      if (d.severity == Severity::Note) {
        if (!dropped && !groups.empty()) {
          kept[k] = true;
          ++groups.back().count;
        }
        continue;
      }
      dropped = false;
      if (d.severity == Severity::Warning) {
        int w = 0;
        while (w < kWarningCount && d.option != kWarningTable[w].name) ++w;
        if (errors || !warnings_.enabled(w)) {
          dropped = true;
          continue;
        }
      }
      groups.push_back({k, 1});
      kept[k] = true;
      if (d.severity == Severity::Warning && warnings_.as_errors) d.severity = Severity::Error;
    }
    // A group's notes follow it in `list`, but dropped diagnostics may stand
    // between them: the members of a group are its kept ones, in order.
    std::vector<size_t> members;
    members.reserve(list.size());
    std::vector<Group> spans;
    spans.reserve(groups.size());
    // Packs the kept indices so that each group is one unbroken stretch of `members`. With an
    // error and its note at 0 and 1, a dropped warning and its note at 2 and 3, and an error at 4,
    // `members` is 0, 1, 4 and the spans are {0, 2} and {2, 1}.
    for (size_t g = 0; g < groups.size(); ++g) {
      size_t at = members.size();
      size_t need = groups[g].count;
      for (size_t k = groups[g].first; need > 0; ++k)
        if (kept[k]) {
          members.push_back(k);
          --need;
        }
      spans.push_back({at, groups[g].count});
    }
    // A group is placed by its first diagnostic; the positions of its notes play no part. Being
    // stable, the sort leaves groups at the same position in the order they were reported.
    std::stable_sort(spans.begin(), spans.end(), [&](const Group& a, const Group& b) {
      const Diagnostic& x = list[members[a.first]];
      const Diagnostic& y = list[members[b.first]];
      return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    std::vector<Diagnostic> out;
    out.reserve(members.size());
    for (const Group& g : spans)
      for (size_t k = 0; k < g.count; ++k) out.push_back(std::move(list[members[g.first + k]]));
    list.clear();
    list.shrink_to_fit();
    return out;
  }

  void resolve_nodes(std::vector<Node>& nodes, bool library, bool right) {
    for (Node& n : nodes) {
      // An unknown name is reported once: its node is marked -2.
      if (n.kind == NodeKind::Label && n.entity == -1) {
        // Resolving happens in place. A value of -1 means not yet looked up, and -2 is still
        // negative, so later tests for a usable entity need only ask for zero or more.
        n.entity = lookup(n.name, library, n.pos);
        if (n.entity < 0) n.entity = -2;
      }
      if (n.kind == NodeKind::Act && !n.kids.empty() && n.kids[0].kind == NodeKind::Label) {
        Node& head = n.kids[0];
        if (head.entity == -1) {
          head.entity = lookup(head.name, library, head.pos);
          if (head.entity < 0) head.entity = -2;
        }
        // The cells are made by code at the start of the entry function, which is why only a
        // program with cells is restricted; without cells the entry may call itself. Labels used
        // as data are not checked here.
        if (head.entity >= 0 && head.entity == entry_ && !cells_.empty() && !library)
          diags_.error(head.pos, "the entry function " + head.name +
                                     " may not be activated again: its SWAP cells would be "
                                     "created anew, empty");
      }
      if (n.kind == NodeKind::Paren || n.kind == NodeKind::Act)
        resolve_nodes(n.kids, library, right);
    }
  }

  void resolve_function(Function& f, bool library) {
    for (Sentence& s : f.sentences) {
      resolve_nodes(s.left, library, false);
      resolve_nodes(s.right, library, true);
    }
  }

  // ---- generated library code ----------------------------------------------

  static Sentence char_class_sentence(int from, int to) {
    // Builds by hand the tree that parsing and resolving would give. The range is half open, so
    // (0, 128) covers codes 0 to 127. The variable node refers to its declaration by index 0 in
    // s.vars.
    Sentence s;
    s.text = "S(...)1 = 'C'";
    VarDecl d;
    d.type = 'S';
    d.id = "1";
    d.written = "S1";
    d.has_char_set = true;
    for (int c = from; c < to; ++c) d.char_set.set.set(size_t(c));
    s.vars.push_back(d);
    Node v;
    v.kind = NodeKind::Var;
    v.var = 0;
    v.has_char_set = true;
    s.left.push_back(v);
    Node c;
    c.kind = NodeKind::Char;
    c.value = 'C';
    c.seq = 1;
    s.right.push_back(c);
    return s;
  }

  // `type` begins with the two sentences that recognise a character: the
  // 256 codes do not fit in one set.
  void add_type_sentences(Function& f) {
    // Each insertion goes to the front, so the sentence for 0 to 127, inserted last, is tried
    // first, then 128 to 255, then the sentences from the library's source.
    f.sentences.insert(f.sentences.begin(), char_class_sentence(128, 256));
    f.sentences.insert(f.sentences.begin(), char_class_sentence(0, 128));
  }

  // Labels that can stand in the view field as symbols: those written in
  // right parts other than at the head of an activation.
  void data_labels(const std::vector<Node>& nodes, std::vector<int>& out) {
    // Collects each entity once, walking into parentheses and activations. The list is shared
    // through the recursion, so a label met at several depths or in several functions is still
    // added once.
    for (size_t k = 0; k < nodes.size(); ++k) {
      const Node& n = nodes[k];
      if (n.kind == NodeKind::Label && n.entity >= 0 &&
          std::find(out.begin(), out.end(), n.entity) == out.end())
        out.push_back(n.entity);
      if (n.kind == NodeKind::Paren) data_labels(n.kids, out);
      if (n.kind == NodeKind::Act) {
        // A label at the head is called and does not become data, so it is skipped; any other head
        // is kept. An activation of F holding /G/ and (/H/) gives G and H. The tree must be free
        // of errors, as kids[0] is read without a test.
        std::vector<Node> rest(n.kids.begin() + (n.kids[0].kind == NodeKind::Label ? 1 : 0),
                               n.kids.end());
        data_labels(rest, out);
      }
    }
  }

  // `name`: one sentence for each label that can reach it, /F/ = 'F'.
  void generate_names() {
    // Library functions are searched as well as the program's. One pass is enough, because the
    // sentences added below have only characters on the right and bring in no new labels.
    std::vector<int> labels;
    for (const Entity& e : entities_)
      if (e.kind == EKind::Function && e.fn)
        for (const Sentence& s : e.fn->sentences) data_labels(s.right, labels);
    Function& f = *entities_[size_t(included_name_)].fn;
    for (int id : labels) {
      Sentence s;
      const std::string& nm = entities_[size_t(id)].name;
      s.text = "/" + nm + "/ = '" + nm + "'";
      Node l;
      l.kind = NodeKind::Label;
      l.name = nm;
      // The entity is set directly, since resolving is over by now and nothing would fill it in
      // later.
      l.entity = id;
      s.left.push_back(l);
      int seq = 1;
      for (char c : nm) {
        Node ch;
        ch.kind = NodeKind::Char;
        // Converting to an unsigned byte keeps characters above 127 from becoming negative where
        // char is signed.
        ch.value = uint8_t(c);
        ch.seq = seq++;
        s.right.push_back(ch);
      }
      f.sentences.push_back(std::move(s));
    }
  }

  // ---- code ----------------------------------------------------------------

  Ins descriptor(int id) {
    Ins d;
    d.op = 0x30;
    d.bytes = entities_[size_t(id)].name;
    d.defines = id;
    const EntityName& n = names_[size_t(id)];
    // A function whose label equals its name gets the short text form. A renamed one needs the
    // label and the true name apart, because the image holds the name and not the label. names_
    // must be filled before this is called.
    if (n.label == n.name)
      d.text = ".func " + n.name;
    else
      d.text = n.label + ":\n  name " + quote(n.name);
    return d;
  }

  static std::string quote(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
      // Quotes and backslashes are the two characters escaped; others pass through unchanged.
      if (c == '"' || c == '\\') q.push_back('\\');
      q.push_back(c);
    }
    return q + "\"";
  }

  // Appends one function as a block: descriptor, cell definitions if it is the entry, then its
  // sentences in order. The block goes into `blocks` at the very end, and the record keeping below
  // depends on that.
  void function_block(int id, std::vector<Block>& blocks) {
    Block b;
    b.entity = id;
    const Entity& e = entities_[size_t(id)];
    b.heading = "; " + e.name + (e.library ? " (library)" : "") + "\n";
    b.code.push_back(descriptor(id));
    if (id == entry_) {
      // Each cell is an instruction, the cell's own descriptor and a second instruction. When
      // label and name agree, one .cell line stands for all three in the text, so the other two
      // are marked as having none.
      for (int c : cells_) {
        const EntityName& n = names_[size_t(c)];
        bool fold = n.label == n.name;
        Ins one;
        one.op = 0x31;
        one.text = fold ? ".cell " + n.name : "  cell";
        one.comment = "the SWAP cell " + n.name + ", created at the start of the run";
        b.code.push_back(one);
        Ins d = descriptor(c);
        d.no_text = fold;
        b.code.push_back(d);
        Ins two;
        two.op = 0x32;
        two.no_text = fold;
        two.text = "  exchange";
        b.code.push_back(two);
      }
    }
    Function& f = *e.fn;
    if (f.sentences.empty()) {
      Ins z;
      z.op = 0x7A;
      z.comment = "no sentences: an activation fails";
      b.code.push_back(z);
    }
    // The label that the previous sentence jumps to on failure, or -1 when there is none. It is
    // placed before the next sentence, and the last sentence gets none.
    int next = -1;
    for (size_t k = 0; k < f.sentences.size(); ++k) {
      const Sentence& s = f.sentences[k];
      bool last = k + 1 == f.sentences.size();
      if (next >= 0) {
        Ins l;
        l.is_label = true;
        l.label = next;
        b.code.push_back(l);
      }
      Ins note;
      note.is_label = true;
      note.comment = s.text.empty() ? "=" : s.text;
      b.code.push_back(note);
      // compile_sentence draws its hop labels from the same counter, so numbers need not be
      // consecutive. If sentence 1 gets label 5 and uses two hops, sentence 2 gets label 8.
      next = last ? -1 : labels_++;
      std::string where = "sentence " + std::to_string(k + 1) + " of " + e.name;
      if (!text_form_) note.comment.clear();
      size_t first = b.code.size();
      std::vector<std::vector<int>> records;
      compile_sentence(s, last, next, b.code, labels_, diags_, where, text_form_,
                       source_map_ ? &records : nullptr);
      // Marks the new instructions with their sentence, which make_map uses to find where each
      // sentence starts and ends. The label and the comment line before `first` are left out.
      for (size_t i = first; i < b.code.size(); ++i) b.code[i].sentence = int(k);
      // blocks.size() is the index this block will have once pushed, the same index make_map looks
      // up. Pushing the block earlier would file the records under the wrong number.
      if (source_map_) sentence_records_[blocks.size()].push_back(std::move(records));
    }
    blocks.push_back(std::move(b));
  }

  // Writes the blocks in the order entry, other program functions, EMPTY functions, stubs,
  // library. It expects a program without errors and a valid entry_.
  void generate(Output& out) {
    // Unique labels for the text form.
    std::map<std::string, int> count;
    names_.resize(entities_.size());
    for (size_t k = 0; k < entities_.size(); ++k) {
      const std::string& n = entities_[k].name;
      int c = count[n]++;
      names_[k].name = n;
      // Names can repeat among entities, for instance when the program defines a function that the
      // library also uses. The first P keeps the label P and the second becomes P$$2, while the
      // name in the descriptor stays P.
      names_[k].label = c == 0 ? n : n + "$$" + std::to_string(c + 1);
    }
    std::vector<Block> blocks;
    function_block(entry_, blocks);
    for (size_t k = 0; k < entities_.size(); ++k) {
      const Entity& e = entities_[k];
      if (e.kind == EKind::Function && !e.library && int(k) != entry_)
        function_block(int(k), blocks);
    }
    for (size_t k = 0; k < entities_.size(); ++k) {
      const Entity& e = entities_[k];
      if (e.kind != EKind::Empty) continue;
      Block b;
      b.entity = int(k);
      b.code.push_back(descriptor(int(k)));
      Ins z;
      z.op = 0x7A;
      z.comment = "EMPTY: an activation fails";
      b.code.push_back(z);
      blocks.push_back(std::move(b));
    }
    for (size_t k = 0; k < entities_.size(); ++k) {
      const Entity& e = entities_[k];
      if (e.kind != EKind::Stub) continue;
      Block b;
      b.entity = int(k);
      Ins d = descriptor(int(k));
      const EntityName& n = names_[k];
      bool fold = n.label == n.name;
      // One .stub line covers both the descriptor and the call, so the call below has no text of
      // its own but still goes into the image.
      if (fold) d.text = ".stub " + n.name + " " + builtin_mnemonic(e.builtin);
      b.code.push_back(d);
      Ins call;
      call.op = 0x00;
      call.a = e.builtin;
      call.no_text = fold;
      b.code.push_back(call);
      blocks.push_back(std::move(b));
    }
    for (int id : lib_order_) function_block(id, blocks);
    // compile_sentence reports through diags_, so errors can appear even here; `out` is still
    // untouched when this returns.
    if (diags_.any()) return;
    std::vector<Pos> pos;
    for (const Entity& e : entities_) pos.push_back(e.pos);
    Image img;
    if (!lay_out(blocks, names_, pos, text_form_, img, diags_)) return;
    // The map takes its length and digest from img.bytes, so it must be made before the bytes are
    // moved out.
    if (source_map_) make_map(blocks, img, out.map);
    out.image = std::move(img.bytes);
    out.text = std::move(img.text);
  }

  // ---- the source map --------------------------------------------------------

  // True for the instructions of a right side: building, copying,
  // transplanting, activations and the end of the step.
  static bool builds(uint8_t op) {
    // make_map takes the first such instruction in a sentence as the end of its matching part.
    for (int i :
         {OPI_op_build_chars, OPI_op_build_symbol, OPI_op_copy_symbol, OPI_op_copy_exp, OPI_op_mark,
          OPI_op_transplant, OPI_op_open_bracket, OPI_op_close_bracket, OPI_op_activation_label,
          OPI_op_activation, OPI_op_close_activation, OPI_op_end_step})
      if (op == kOps[i].byte) return true;
    return false;
  }

  // Walks the blocks and the placed instructions side by side. File 0 is the program and file 1
  // the library, both in map.files and in each position.
  void make_map(const std::vector<Block>& blocks, const Image& img, srcmap::SourceMap& map) {
    map.image_length = uint32_t(img.bytes.size());
    map.image_digest = srcmap::digest(img.bytes.data(), img.bytes.size());
    map.files = {std::string(file_name_), "<library>"};
    std::vector<std::string_view> text[2] = {srcmap::split_lines(source_),
                                             srcmap::split_lines(library_source())};
    // Lines count from 1, so each table has one extra element and index 0 stays unused.
    std::vector<char> named[2] = {std::vector<char>(text[0].size() + 1),
                                  std::vector<char>(text[1].size() + 1)};  // lines a position names
    // Besides making the position, this marks its line as named, and only marked lines have their
    // text stored in the map. Positions for the map should therefore be made through it.
    auto at = [&](Pos p, int32_t file) {
      if (p.line > 0 && size_t(p.line) < named[file].size()) named[file][size_t(p.line)] = 1;
      return srcmap::Position{file, p.line, p.col};
    };
    size_t next_placed = 0;
    for (size_t bi = 0; bi < blocks.size(); ++bi) {
      const Block& b = blocks[bi];
      const Entity& e = entities_[size_t(b.entity)];
      int32_t file = e.library ? 1 : 0;
      srcmap::Function fn;
      fn.name = e.name;
      fn.kind = e.kind == EKind::Empty  ? srcmap::Kind::Empty
                : e.kind == EKind::Stub ? srcmap::Kind::Stub
                : e.library             ? srcmap::Kind::Library
                                        : srcmap::Kind::Function;
      fn.pos = at(e.pos, file);
      // The owner is recorded for helpers alone; a public library function is its own owner.
      if (e.library && e.owner != e.name) fn.owner = e.owner;
      fn.start = img.block_start[bi];
      // block_start has one more element than there are blocks, so this also works for the last
      // block.
      fn.end = img.block_start[bi + 1];
      // Blocks without recorded sentences get an empty list from operator[], which is why the loop
      // below checks both indices.
      const auto& recs = sentence_records_[bi];
      if (e.fn) fn.sentences.resize(e.fn->sentences.size());
      for (size_t k = 0; k < fn.sentences.size(); ++k) {
        const Sentence& src = e.fn->sentences[k];
        srcmap::Sentence& s = fn.sentences[k];
        // -1 means not yet known; the walk over the instructions fills these in.
        s.start = s.match_end = s.end = -1;
        s.pos = at(src.pos, file);
        for (size_t v = 0; v < src.vars.size(); ++v) {
          srcmap::Variable var;
          var.name = src.vars[v].written;
          var.type = src.vars[v].type;
          if (k < recs.size() && v < recs[k].size())
            var.entries.assign(recs[k][v].begin(), recs[k][v].end());
          s.vars.push_back(std::move(var));
        }
      }
      // next_placed is never reset between blocks, so the placed instructions must be in block
      // order.
      for (; next_placed < img.placed.size() && img.placed[next_placed].block == int(bi);
           ++next_placed) {
        const Placed& p = img.placed[next_placed];
        const Ins& i = b.code[size_t(p.index)];
        int32_t len = length(i);
        srcmap::Position pos = fn.pos;
        if (i.sentence >= 0 && size_t(i.sentence) < fn.sentences.size()) {
          srcmap::Sentence& s = fn.sentences[size_t(i.sentence)];
          // The start is set once and the end moves with each instruction. With matching at 10,
          // building at 12 and a one-byte end of step at 15, the sentence gets start 10, match_end
          // 12 and end 16.
          if (s.start < 0) s.start = p.offset;
          s.end = p.offset + len;
          if (s.match_end < 0 && builds(i.op)) s.match_end = p.offset;
          pos = s.pos;
        }
        // The most exact position wins: the instruction's own, else its sentence's, else the
        // function's.
        if (i.pos.line > 0) pos = at(i.pos, file);
        map.instructions.push_back({p.offset, len, pos});
      }
      // A sentence without a building instruction counts as matching throughout.
      for (srcmap::Sentence& s : fn.sentences)
        if (s.match_end < 0) s.match_end = s.end;
      map.functions.push_back(std::move(fn));
    }
    for (int32_t file = 0; file < 2; ++file)
      for (size_t line = 1; line < named[file].size(); ++line)
        if (named[file][line])
          map.lines.push_back({file, int32_t(line), std::string(text[file][line - 1])});
  }

  std::string_view file_name_;
  std::string_view source_;
  bool text_form_;
  bool source_map_;
  Warnings warnings_;
  // For each block of a function, by sentence: the element table entries of each variable.
  std::map<size_t, std::vector<std::vector<std::vector<int>>>> sentence_records_;
  Diags diags_;
  std::set<std::string> refused_;  // names whose definition was refused
  Program prog_;
  const ParsedLibrary* lib_ = nullptr;
  bool lib_loaded_ = false;
  std::deque<Function> lib_functions_;     // the included ones: entities point at them
  std::map<std::string, int> lib_entity_;  // library function name -> entity
  // Entities of the included library functions in the order their blocks are written, which can
  // differ from the order in entities_.
  std::vector<int> lib_order_;
  std::string including_;  // the public library function being included
  std::vector<Entity> entities_;
  std::vector<EntityName> names_;
  std::map<std::string, int> scope_;
  // The names unknown_hint chooses from, and its hints, for the scopes of
  // hint_version_ names.
  size_t hint_version_ = SIZE_MAX;
  std::vector<std::string> known_;
  std::map<std::string, std::string> hints_;
  std::map<std::pair<std::string, int>, int> stubs_;
  // Entities of the SWAP cells in the order declared, which is also the order the entry function
  // creates them in.
  std::vector<int> cells_;
  int entry_ = -1;
  int included_name_ = -1;
  // One counter for the whole image, so a label number is not used by two functions.
  int labels_ = 0;
};

}  // namespace

// A short form for callers that set no warning options; those keep the defaults of Options.
Output compile(std::string_view file_name, std::string_view source, bool text_form,
               bool source_map) {
  Options options;
  options.text_form = text_form;
  options.source_map = source_map;
  return compile(file_name, source, options);
}

Output compile(std::string_view file_name, std::string_view source, const Options& options) {
  return Driver(file_name, source, options).run();
}

std::string format(std::string_view file_name, const Diagnostic& d) {
  // Indexed by the severity's value, so the order must follow the Severity enum.
  static const char* const kSeverity[] = {": error: ", ": warning: ", ": note: "};
  std::string s(file_name);
  s += ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + kSeverity[int(d.severity)] +
       d.message;
  // A warning promoted by -Werror has severity Error but still carries its option, so a message
  // from option x ends in [-Werror=x] instead of [-Wx].
  if (!d.option.empty())
    s += d.severity == Severity::Error ? " [-Werror=" + d.option + "]" : " [-W" + d.option + "]";
  return s;
}

// ---- warning options -----------------------------------------------------

static_assert(kWarningCount <= 32, "a warning is one bit of Warnings");

// A choice made by name beats the groups, whatever their order on the command line: -Wno-x
// followed by -Wall leaves x off. The level in the table decides only when neither bit is set. A
// number outside the table counts as disabled.
bool Warnings::enabled(int w) const {
  if (w < 0 || w >= kWarningCount) return false;
  uint32_t bit = uint32_t(1) << w;
  if (explicit_on & bit) return true;
  if (explicit_off & bit) return false;
  switch (kWarningTable[w].level) {
    case WarningLevel::Default: return true;
    case WarningLevel::All: return all;
    case WarningLevel::Extra: return extra;
  }
  return false;
}

bool warning_option(std::string_view arg, Warnings& w, std::string& error) {
  if (arg == "-Wall") {
    w.all = true;
  } else if (arg == "-Wextra") {
    w.extra = true;
  } else if (arg == "-Werror") {
    w.as_errors = true;
  } else {
    bool off = arg.rfind("-Wno-", 0) == 0;
    // Cuts off the prefix, so both -Wx and -Wno-x give x.
    std::string_view name = arg.substr(off ? 5 : 2);
    int k = 0;
    while (k < kWarningCount && name != kWarningTable[k].name) ++k;
    // The name was cut out by position alone, so the prefix has to be checked too: -Xname would
    // otherwise pass as -Wname.
    if (arg.rfind("-W", 0) != 0 || k == kWarningCount) {
      error = "unknown warning option '" + std::string(arg) + "'";
      return false;
    }
    uint32_t bit = uint32_t(1) << k;
    // The last of -Wname and -Wno-name wins.
    w.explicit_on = off ? w.explicit_on & ~bit : w.explicit_on | bit;
    // Each option sets its bit in one mask and clears it in the other, so a warning is never in
    // both.
    w.explicit_off = off ? w.explicit_off | bit : w.explicit_off & ~bit;
  }
  return true;
}

std::string warning_list() {
  static const char* const kLevel[] = {"on", "-Wall", "-Wextra"};
  std::string s;
  for (const WarningInfo& w : kWarningTable) {
    std::string name = std::string("  -W") + w.name;
    // Pads to 28 columns, or by one space when the name is longer: 10 characters become 28, and 30
    // become 31.
    name.resize(std::max<size_t>(name.size() + 1, 28), ' ');
    s += name + "(" + kLevel[int(w.level)] + ") " + w.what + "\n";
  }
  return s;
}

}  // namespace rf2::compiler
