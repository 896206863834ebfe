// The debugger session: commands read a line at a time, the timeline
// (timeline.h) under them, and the transcript in plain text
// (docs/debugger.md).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "debug/debugger.h"
#include "debug/notation.h"
#include "debug/source_info.h"
#include "debug/timeline.h"
#include "engine/engine.h"
#include "machine/printer.h"

namespace rf2 {

namespace {

// Interrupts: the first stops a running command at the next step boundary;
// a second before the session has stopped ends the session.
volatile std::sig_atomic_t interrupts = 0;

extern "C" void on_session_interrupt(int) {
  if (interrupts < 2) interrupts = interrupts + 1;
  // The second one also ends a wait for a command or a console line.
  if (interrupts >= 2) interrupt_io();
}

enum class Kind { Function, Step, Fail, WatchBurrow, WatchCell, Line };

// A sentence of the map: its function's descriptor offset and its index.
struct SentenceRef {
  int32_t function = 0;
  int index = 0;
};

struct Breakpoint {
  int id = 0;
  Kind kind = Kind::Function;
  std::string name;  // a function, or a burrow entry; a line: FILE:LINE as resolved
  int64_t n = 0;     // a step, or a cell
  std::vector<SentenceRef> sentences;  // a line: its sentences
  bool matched = false;                // a line: stop when one matches, not when it is tried
  int64_t hits = 0;
  std::string value;  // a watch: the value at the last position seen
};

// A source line that only the map could have given, and did not.
constexpr char kUnknownLine = '\0';

// Elements of the view field that print shows before the activation.
constexpr int kContext = 20;

// The registers that matching a sentence again changes (and what a report
// reads), kept around such a replay so that the step the machine stands
// before is done as it would have been.
struct MatchRegisters {
  Ref B1, B2, table[kTableEntries];
  int32_t table_top, depth, code_base, pc;
  BacktrackEntry stack[kBacktrackEntries];
  bool resumed;
  Ref next_activation, successor, last_closed, cursor, open_brackets, open_signs;
  Ref arg_left, arg_right, result_left, result_right, test_start, test_end;
  int32_t test_mode, test_kind, test_verdict, completion, fault_arg, fault_offset;
  FaultKind fault;
  int64_t steps, dispatch_cap;

  explicit MatchRegisters(const Machine& m)
      : B1(m.B1), B2(m.B2), table_top(m.table_top), depth(m.depth), code_base(m.code_base),
        pc(m.pc), resumed(m.resumed), next_activation(m.next_activation), successor(m.successor),
        last_closed(m.last_closed), cursor(m.cursor), open_brackets(m.open_brackets),
        open_signs(m.open_signs), arg_left(m.arg_left), arg_right(m.arg_right),
        result_left(m.result_left), result_right(m.result_right), test_start(m.test_start),
        test_end(m.test_end), test_mode(m.test_mode), test_kind(m.test_kind),
        test_verdict(m.test_verdict), completion(m.completion), fault_arg(m.fault_arg),
        fault_offset(m.fault_offset), fault(m.fault), steps(m.steps), dispatch_cap(m.dispatch_cap) {
    std::memcpy(table, m.table, sizeof table);
    std::memcpy(stack, m.stack, sizeof stack);
  }
  void restore(Machine& m) const {
    m.B1 = B1, m.B2 = B2, m.table_top = table_top, m.depth = depth, m.code_base = code_base;
    m.pc = pc, m.resumed = resumed, m.next_activation = next_activation, m.successor = successor;
    m.last_closed = last_closed, m.cursor = cursor, m.open_brackets = open_brackets;
    m.open_signs = open_signs, m.arg_left = arg_left, m.arg_right = arg_right;
    m.result_left = result_left, m.result_right = result_right, m.test_start = test_start;
    m.test_end = test_end, m.test_mode = test_mode, m.test_kind = test_kind;
    m.test_verdict = test_verdict, m.completion = completion, m.fault_arg = fault_arg;
    m.fault_offset = fault_offset, m.fault = fault, m.steps = steps, m.dispatch_cap = dispatch_cap;
    std::memcpy(m.table, table, sizeof table);
    std::memcpy(m.stack, stack, sizeof stack);
  }
};

// What the step the machine stands before does with its activation, by
// the map: the function's sentences and the one that matches.
struct Outcome {
  int64_t position = -1;  // the position it was found at (-1: not yet)
  bool ended = false;     // ... and whether the machine stood at the run's end there
  const srcmap::Function* function = nullptr;  // null: no activation, or none the map knows
  int matched = -1;                            // the sentence that matches; -1: none
  bool stopped_inside = false;                 // the run ended inside the step: not matched again
  struct Binding {
    std::string name, value, full;
  };
  std::vector<Binding> bindings;  // the matching sentence's variables, when asked for
  bool with_bindings = false;
};

// A variable's name as the source may write it: its type (T is W) and its
// index or name, so that e1, E1 and e.1 are one; empty for no variable name.
std::string variable_key(const std::string& name) {
  if (name.size() < 2) return "";
  char t = char(std::toupper(uint8_t(name[0])));
  if (t == 'T') t = 'W';
  if (t != 'S' && t != 'W' && t != 'E' && t != 'V') return "";
  size_t i = 1;
  if (name[i] == '(') {
    i = name.find(')', i);
    if (i == std::string::npos) return "";
    ++i;
  }
  if (i < name.size() && name[i] == '.') ++i;
  if (i >= name.size()) return "";
  return std::string(1, t) + ":" + name.substr(i);
}

// Why a running command stopped.
struct Stop {
  int breakpoint = 0;  // 0: none
  std::string why;
};

class Session {
 public:
  Session(Machine& m, const DebugSetup& setup, InStream& commands, bool echo, bool prompt)
      : tl_(m), m_(m), setup_(setup), out_(*setup.out), commands_(commands), echo_(echo),
        prompt_(prompt) {
    if (setup.map && !setup.map->empty()) {
      map_src_ = std::make_unique<MapSourceInfo>(*setup.map);
      src_ = map_src_.get();
    }
  }

  SessionEnd run();

 private:
  // ---- output ----
  void say(const std::string& line) {
    out_.write(line.data(), line.size());
    out_.put('\n');
  }
  std::string expr(Ref first, Ref last, bool full = false) {
    return notation(m_, *src_, first, last, full ? kFull : kShort);
  }
  // The activation whose dot is `dot`, from its K sign.
  std::string activation(Ref dot, bool full = false) {
    if (!m_.valid(dot) || !m_.valid(m_.at(dot).info)) return "?";
    return expr(Ref(m_.at(dot).info), dot, full);
  }
  // The activation pending after the one whose dot is `dot` (its K sign's
  // info), NIL at the chain's end or when the chain is broken.
  Ref after_activation(Ref dot) {
    if (!m_.valid(dot) || !m_.valid(m_.at(dot).info)) return NIL;
    Ref next = Ref(m_.at(Ref(m_.at(dot).info)).info);
    return m_.valid(next) ? next : NIL;
  }
  int32_t function_of(Ref dot) {
    if (!m_.valid(dot)) return -1;
    Ref k = m_.at(dot).info;
    if (!m_.valid(k)) return -1;
    Ref l = m_.next(k);
    if (!m_.valid(l) || m_.at(l).tag != TAG_LABEL) return -1;
    return int32_t(m_.at(l).info);
  }
  std::string end_text();
  void show_position();

  // ---- the source (with a map) ----
  const srcmap::SourceMap* map() const { return src_->map(); }
  // What the step from the current position does: found once per position.
  const Outcome& outcome(bool with_bindings);
  Outcome find_outcome(bool with_bindings);
  // The bindings of the sentence that matched in the step that led here.
  const Outcome* last_step_outcome(std::string& why);
  std::string sentence_name(const srcmap::Function& f, int index) const;
  std::string sentence_where(const srcmap::Function& f, int index) const;
  const std::vector<std::string>& source_lines(int32_t file);
  bool show_line(int32_t file, int32_t n, bool mark);
  void show_lines(int32_t file, int32_t center, int32_t mark);
  bool resolve_line(const std::string& place, int32_t& file, int32_t& line);

  // ---- state ----
  std::string burrow_value(const std::string& name);
  std::vector<Ref> cells();
  std::string cell_value(int64_t n);
  std::string watch_value(const Breakpoint& b) {
    return b.kind == Kind::WatchBurrow ? burrow_value(b.name) : cell_value(b.n);
  }
  void refresh_watches() {
    for (auto& b : breakpoints_)
      if (b.kind == Kind::WatchBurrow || b.kind == Kind::WatchCell) b.value = watch_value(b);
  }
  // The breakpoint that stops at the current position, after a step (the
  // watches compare with their values before it); 0 for none.
  int hit_after_step(bool count);
  int hit_here(bool count);

  // ---- running ----
  Stop run_forward(const std::function<bool()>& done, bool breakpoints);
  void report(const Stop& s);
  bool can_go_back(int64_t target);
  int64_t scan_back(int64_t before, const std::function<bool(int64_t, bool)>& observe);

  // ---- commands ----
  bool command(const std::string& line);
  void cmd_break(const std::vector<std::string>& w);
  bool line_breakpoint(const std::string& place, Breakpoint& b);
  std::string line_breakpoint_text(const Breakpoint& b);
  void cmd_watch(const std::vector<std::string>& w);
  void cmd_delete(const std::vector<std::string>& w);
  void cmd_info(const std::vector<std::string>& w);
  void cmd_print(const std::vector<std::string>& w);
  void cmd_backtrace(const std::vector<std::string>& w);
  void cmd_list(const std::vector<std::string>& w);
  void print_variable(const std::string& name, bool full);
  void cmd_reverse_continue();
  void cmd_reverse_finish();
  void help(const std::string& topic);

  Timeline tl_;
  Machine& m_;
  const DebugSetup& setup_;
  OutStream& out_;
  InStream& commands_;
  bool echo_, prompt_;
  ImageSourceInfo image_src_;
  std::unique_ptr<MapSourceInfo> map_src_;
  const SourceInfo* src_ = &image_src_;
  Outcome outcome_, last_step_;
  std::map<int32_t, std::vector<std::string>> files_;  // source lines by file, as read
  std::vector<Breakpoint> breakpoints_;
  int next_id_ = 1;
  bool end_report_shown_ = false;  // since the session last stood anywhere but the end
};

// ---- the state of the run -------------------------------------------------

bool number(const std::string& s, int64_t& v);

// An expression as a value: "(empty)" for none.
std::string shown(const std::string& e) { return e.empty() ? "(empty)" : e; }

std::string Session::end_text() {
  std::string s = "the run has ended at step " + std::to_string(tl_.position()) + ": ";
  switch (m_.completion) {
    case NormalEnd: s += "normal end"; break;
    case MemoryExhausted: s += "memory exhausted"; break;
    default: s += m_.fault != FaultKind::None ? fault_text(m_) : "recognition impossible"; break;
  }
  return s + " (completion code " + std::to_string(m_.completion) + ")";
}

void Session::show_position() {
  if (tl_.ended()) {
    say(end_text());
    // The report of a plain run's end, with the map in source terms: once
    // each time the session comes to the end.
    if (m_.completion != NormalEnd && setup_.end_report && !end_report_shown_) {
      end_report_shown_ = true;
      MatchRegisters saved(m_);
      std::string report = setup_.end_report(m_);
      saved.restore(m_);
      out_.write(report.data(), report.size());
    }
    return;
  }
  end_report_shown_ = false;
  Ref dot = m_.next_activation;
  if (dot == NIL)
    say("step " + std::to_string(tl_.position()) + ": no activation is left");
  else
    say("step " + std::to_string(tl_.position()) + ": " + activation(dot));
}

// ---- the source ------------------------------------------------------------

Outcome Session::find_outcome(bool with_bindings) {
  Outcome o;
  o.position = tl_.position();
  o.ended = tl_.ended();
  o.with_bindings = with_bindings;
  const srcmap::SourceMap* sm = map();
  if (!sm) return o;
  // At the run's end the step that could not be done is still set up:
  // element table entries 1 and 2 hold its activation.
  Ref dot = NIL, k = NIL;
  if (tl_.ended()) {
    if (m_.completion == NormalEnd) return o;
    dot = m_.table[2];
    k = m_.table[1];
  } else {
    dot = m_.next_activation;
    if (m_.valid(dot)) k = m_.at(dot).info;
  }
  if (!m_.valid(dot) || !m_.valid(k) || !m_.valid(m_.next(k))) return o;
  Ref label = m_.next(k);
  if (m_.at(label).tag != TAG_LABEL) return o;
  int32_t base = int32_t(m_.at(label).info);
  const srcmap::Function* f = sm->function_named_at(base);
  if (!f) return o;
  o.function = f;
  // After a fault or with memory exhausted the step stopped half done: its
  // sentences are matched again only after an end where none applied.
  if (tl_.ended() && (m_.completion != AbnormalEnd || m_.fault != FaultKind::None)) {
    o.stopped_inside = true;
    return o;
  }
  MatchRegisters saved(m_);
  m_.table[0] = m_.prev(k);
  m_.table[1] = k;
  m_.table[2] = dot;
  m_.code_base = base;
  for (size_t i = 0; i < f->sentences.size(); ++i) {
    const srcmap::Sentence& sn = f->sentences[i];
    MatchReplay seen = replay_match(m_, sn.start, sn.match_end, sn.end);
    if (!seen.ran) break;
    if (!seen.matched) continue;
    o.matched = int(i);
    if (!with_bindings) break;
    // Read while the element table holds this match: the step itself
    // moves and frees the elements the entries name.
    for (const srcmap::Variable& v : sn.vars) {
      Outcome::Binding b{v.name, "?", "?"};
      int32_t e = v.entries.empty() ? -1 : v.entries[0];
      if (v.type == 'S' && e >= 0 && e < kTableEntries && m_.valid(m_.table[e])) {
        b.value = b.full = expr(m_.table[e], m_.table[e]);
      } else if (v.type != 'S' && e >= 1 && e < kTableEntries) {
        Ref first = m_.table[e - 1], last = m_.table[e];
        if (first == NIL) {
          b.value = b.full = "(empty)";
        } else if (m_.valid(first) && m_.valid(last)) {
          b.value = shown(expr(first, last));
          b.full = shown(expr(first, last, true));
        }
      }
      o.bindings.push_back(b);
    }
    break;
  }
  saved.restore(m_);
  return o;
}

const Outcome& Session::outcome(bool with_bindings) {
  if (outcome_.position != tl_.position() || outcome_.ended != tl_.ended() ||
      (with_bindings && !outcome_.with_bindings))
    outcome_ = find_outcome(with_bindings);
  return outcome_;
}

// The step that led to position p is found again from position p - 1: by
// then the step has moved the values its variables were bound to.
const Outcome* Session::last_step_outcome(std::string& why) {
  int64_t p = tl_.position();
  bool ended = tl_.ended();
  if (last_step_.position == p && last_step_.ended == ended) return &last_step_;
  if (p == 0) {
    why = "no step has been done yet";
    return nullptr;
  }
  if (p - 1 < tl_.earliest_reachable()) {
    why = "cannot go back to step " + std::to_string(p - 1) +
          ": the program used its files in more steps than the debugger keeps";
    return nullptr;
  }
  if (!tl_.go_to(p - 1)) {
    why = "cannot go back to step " + std::to_string(p - 1);
    return nullptr;
  }
  Outcome o = find_outcome(true);
  tl_.go_to(p);
  if (ended) tl_.advance();  // the step that ends the run, done again without a word
  o.position = p;
  o.ended = ended;
  last_step_ = o;
  return &last_step_;
}

std::string Session::sentence_name(const srcmap::Function& f, int index) const {
  return f.name + " sentence " + std::to_string(index + 1);
}

std::string Session::sentence_where(const srcmap::Function& f, int index) const {
  return map()->where(f.sentences[size_t(index)].pos, false);
}

namespace {

bool read_whole(const std::string& path, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t got;
  while ((got = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(got));
  ::close(fd);
  return got == 0;
}

}  // namespace

// The lines of a source file: the text compiled in memory, or the file the
// map names when it still holds the lines the map keeps; else the lines the
// map keeps (those a position names).
const std::vector<std::string>& Session::source_lines(int32_t file) {
  auto found = files_.find(file);
  if (found != files_.end()) return found->second;
  const srcmap::SourceMap& sm = *map();
  std::vector<std::string> lines;
  std::string text;
  bool have = false;
  if (file == 0 && !setup_.source.empty()) {
    text = setup_.source;
    have = true;
  } else if (file >= 0 && size_t(file) < sm.files.size() && !sm.files[size_t(file)].empty() &&
             sm.files[size_t(file)][0] != '<') {
    have = read_whole(sm.files[size_t(file)], text);
  }
  if (have)
    for (std::string_view l : srcmap::split_lines(text)) lines.emplace_back(l);
  for (const srcmap::SourceLine& l : sm.lines)
    if (l.file == file && have &&
        (l.line < 1 || size_t(l.line) > lines.size() || lines[size_t(l.line - 1)] != l.text)) {
      have = false;  // the file has changed since it was compiled
      lines.clear();
      break;
    }
  if (!have) {
    // Only the lines the map keeps; the others read as unknown.
    for (const srcmap::SourceLine& l : sm.lines)
      if (l.file == file && l.line >= 1) {
        if (lines.size() < size_t(l.line)) lines.resize(size_t(l.line), std::string(1, kUnknownLine));
        lines[size_t(l.line - 1)] = l.text;
      }
  }
  return files_[file] = std::move(lines);
}

// Says line n of the file, "=>" before it when it is marked; false when
// the line is not known.
bool Session::show_line(int32_t file, int32_t n, bool mark) {
  const std::vector<std::string>& lines = source_lines(file);
  if (n < 1 || size_t(n) > lines.size()) return false;
  const std::string& text = lines[size_t(n - 1)];
  if (text.size() == 1 && text[0] == kUnknownLine) return false;
  char number[16];
  std::snprintf(number, sizeof number, "%4d", int(n));
  say(std::string(mark ? "=>" : "  ") + number + "  " + text);
  return true;
}

void Session::show_lines(int32_t file, int32_t center, int32_t mark) {
  int shown_lines = 0;
  for (int32_t n = std::max<int32_t>(1, center - 4); n <= center + 5; ++n)
    shown_lines += show_line(file, n, n == mark);
  if (shown_lines == 0)
    say("no source lines of " + map()->where({file, 0, 0}, false) + " around line " +
        std::to_string(center) + " are known");
}

// FILE:LINE or LINE (of the program's file): false, with a word said, when
// no file of the map is named so.
bool Session::resolve_line(const std::string& place, int32_t& file, int32_t& line) {
  size_t colon = place.rfind(':');
  std::string name = colon == std::string::npos ? "" : place.substr(0, colon);
  int64_t n = 0;
  if (!number(colon == std::string::npos ? place : place.substr(colon + 1), n) || n < 1 ||
      n > INT32_MAX) {
    say("'" + place + "' is not FILE:LINE");
    return false;
  }
  line = int32_t(n);
  file = 0;
  if (name.empty()) return true;
  const std::vector<std::string>& files = map()->files;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& f = files[i];
    if (f == name || (f.size() > name.size() && f.compare(f.size() - name.size(), name.size(), name) == 0 &&
                      f[f.size() - name.size() - 1] == '/')) {
      file = int32_t(i);
      return true;
    }
  }
  say("no source file " + name + " in the source map");
  return false;
}

// The value of the burrow entry NAME: what follows its '=' (empty when it
// holds none), or "(none)".
std::string Session::burrow_value(const std::string& name) {
  uint32_t guard = m_.mem_top;
  for (Ref e = m_.next(BURROW); e != BURROW && m_.valid(e) && guard--; ) {
    if (m_.at(e).tag != TAG_LPAR) break;
    Ref right = Ref(m_.at(e).info);
    if (!m_.valid(right)) break;
    Ref q = m_.next(e);
    size_t i = 0;
    while (i < name.size() && q != right && m_.at(q).tag == TAG_CHAR &&
           uint8_t(m_.at(q).info) == uint8_t(name[i]) && m_.at(q).info < 256) {
      q = m_.next(q);
      ++i;
    }
    if (i == name.size() && q != right && m_.at(q).tag == TAG_CHAR && m_.at(q).info == '=')
      return "'" + name + "' = " + shown(expr(m_.next(q), m_.prev(right), true));
    e = m_.next(right);
  }
  return "'" + name + "' (none)";
}

// The exchange cells in the order they were made: cell 1 first.
std::vector<Ref> Session::cells() {
  std::vector<Ref> heads;
  uint32_t guard = m_.mem_top;
  for (Ref h = Ref(m_.at(CELL_CHAIN).info); h != VIEW_FIELD && m_.valid(h) && guard--;
       h = Ref(m_.at(h).info))
    heads.insert(heads.begin(), h);
  return heads;
}

std::string Session::cell_value(int64_t n) {
  std::vector<Ref> heads = cells();
  if (n < 1 || n > int64_t(heads.size())) return "cell " + std::to_string(n) + " (not made yet)";
  Ref h = heads[size_t(n - 1)];
  return "cell " + std::to_string(n) + " = " + shown(expr(m_.next(h), m_.prev(h), true));
}

int Session::hit_here(bool count) {
  Ref dot = m_.next_activation;
  for (auto& b : breakpoints_) {
    bool hit = false;
    if (b.kind == Kind::Step) hit = tl_.position() == b.n;
    if (b.kind == Kind::Function && !tl_.ended() && dot != NIL) {
      int32_t f = function_of(dot);
      hit = f >= 0 && src_->function_name(m_, f) == b.name;
    }
    if (b.kind == Kind::Fail) hit = tl_.ended() && m_.completion != NormalEnd;
    if (b.kind == Kind::Line && !tl_.ended() && dot != NIL) {
      int32_t f = function_of(dot);
      for (const SentenceRef& r : b.sentences) {
        if (r.function != f) continue;
        // Tried: no earlier sentence matches; matched: this one does.
        int matched = outcome(false).matched;
        hit = b.matched ? matched == r.index : matched < 0 || matched >= r.index;
        if (hit) break;
      }
    }
    if (hit) {
      if (count) ++b.hits;
      return b.id;
    }
  }
  return 0;
}

int Session::hit_after_step(bool count) {
  int found = 0;
  for (auto& b : breakpoints_) {
    if (b.kind != Kind::WatchBurrow && b.kind != Kind::WatchCell) continue;
    std::string v = watch_value(b);
    if (v != b.value) {
      b.value = v;
      if (!found) {
        if (count) ++b.hits;
        found = b.id;
      }
    }
  }
  return found ? found : hit_here(count);
}

// ---- running ----------------------------------------------------------------

Stop Session::run_forward(const std::function<bool()>& done, bool breakpoints) {
  interrupts = 0;
  if (tl_.ended()) return {0, ""};
  refresh_watches();
  while (!done()) {
    if (interrupts || stop_requested(m_)) return {0, "interrupted"};
    if (tl_.advance() == Advance::Ended) {
      int id = breakpoints ? hit_here(true) : 0;
      return {id, ""};
    }
    if (breakpoints)
      if (int id = hit_after_step(true)) return {id, ""};
  }
  return {0, ""};
}

void Session::report(const Stop& s) {
  if (interrupts >= 2) return;
  out_.flush();
  if (!s.why.empty()) say(s.why);
  if (s.breakpoint) {
    for (auto& b : breakpoints_)
      if (b.id == s.breakpoint) {
        std::string what;
        switch (b.kind) {
          case Kind::Function: what = "function " + b.name; break;
          case Kind::Step: what = "step " + std::to_string(b.n); break;
          case Kind::Fail: what = "fail"; break;
          case Kind::Line: what = b.name + (b.matched ? ", matched" : ", tried"); break;
          default: what = "watch " + b.value; break;
        }
        say("breakpoint " + std::to_string(b.id) + ", " + what);
        show_position();
        if (b.kind == Kind::Line) {
          // The line of the sentence it stopped for.
          const Outcome& o = outcome(false);
          for (const SentenceRef& r : b.sentences)
            if (o.function && o.function->start == r.function) {
              const srcmap::Position& p = o.function->sentences[size_t(r.index)].pos;
              show_line(p.file, p.line, true);
              break;
            }
        }
        return;
      }
  }
  show_position();
}

bool Session::can_go_back(int64_t target) {
  int64_t earliest = tl_.earliest_reachable();
  if (target >= earliest) return true;
  say("cannot go back before step " + std::to_string(earliest) +
      ": the program used its files in more steps than the debugger keeps");
  return false;
}

// Replays the run segment by segment backwards from the position `before`
// (exclusive): observe(p, first) sees each position p of a segment in
// order, first for the segment's start, and says whether p is one looked
// for. Returns the latest such p, or -1.
int64_t Session::scan_back(int64_t before, const std::function<bool(int64_t, bool)>& observe) {
  int64_t hi = before;
  while (hi > 0) {
    int64_t lo = hi >= 2 ? tl_.checkpoint_before(hi - 2) : 0;
    tl_.go_to(lo);
    int64_t last = -1;
    if (observe(lo, true) && lo == 0) last = 0;
    for (int64_t p = lo + 1; p < hi; ++p) {
      if (tl_.advance() != Advance::Stepped) break;
      if (observe(p, false)) last = p;
    }
    if (last >= 0) return last;
    if (lo == 0) break;
    hi = lo + 1;
  }
  return -1;
}

void Session::cmd_reverse_continue() {
  if (!can_go_back(0)) return;
  int64_t here = tl_.position();
  if (breakpoints_.empty()) {
    tl_.go_to(0);
    report({0, "no breakpoint: back at the start"});
    return;
  }
  int found_id = 0;
  int64_t found = scan_back(here, [&](int64_t, bool first) {
    if (first) {
      refresh_watches();
      return hit_here(false) != 0;
    }
    return hit_after_step(false) != 0;
  });
  if (found < 0) {
    tl_.go_to(0);
    report({0, "no earlier stop: back at the start"});
    return;
  }
  // The values the watches had just before the stop.
  if (found > 0) {
    tl_.go_to(found - 1);
    refresh_watches();
    tl_.advance();
    found_id = hit_after_step(true);
  } else {
    tl_.go_to(0);
    found_id = hit_here(true);
  }
  report({found_id, ""});
}

// Back to the position before the step that built the leading activation.
void Session::cmd_reverse_finish() {
  if (!can_go_back(0)) return;
  Ref target = m_.next_activation;
  if (tl_.ended() || target == NIL) {
    say("no activation is active here");
    return;
  }
  Ref old_successor = NIL;
  int64_t found = scan_back(tl_.position() + 1, [&](int64_t, bool first) {
    bool made = false;
    if (!first) {
      uint32_t guard = m_.mem_top;
      for (Ref d = m_.next_activation; d != NIL && d != old_successor && m_.valid(d) && guard--;) {
        if (d == target) made = true;
        Ref k = m_.at(d).info;
        if (!m_.valid(k)) break;
        d = Ref(m_.at(k).info);
      }
    }
    old_successor = after_activation(m_.next_activation);
    return made;
  });
  if (found <= 0) {
    tl_.go_to(0);
    report({0, "the activation was there from the start"});
    return;
  }
  tl_.go_to(found - 1);
  report({0, "back to the step that built it"});
}

// ---- commands -----------------------------------------------------------------

struct Command {
  const char* name;
  const char* aliases;  // blank-separated
  const char* usage;
};

const Command kCommands[] = {
    {"run", "r", "run                 start again from step 0 and run to the next stop"},
    {"continue", "c cont", "continue            run to the next stop"},
    {"step", "s", "step [N]            run N steps (1), breakpoints aside"},
    {"next", "n", "next                run until the next activation is fully evaluated"},
    {"finish", "fin", "finish              run until the activation after it is evaluated"},
    {"until", "u", "until STEP          run to step STEP"},
    {"break", "b br",
     "break F | break FILE:LINE [matched] | break step N | break fail   set a breakpoint"},
    {"watch", "wa", "watch burrow NAME | watch cell N      stop when the value changes"},
    {"delete", "d", "delete [ID...]      delete breakpoints (all without ID)"},
    {"back", "rs reverse-step", "back [N]            go back N steps (1)"},
    {"goto", "go", "goto STEP           go to step STEP, back or forward"},
    {"reverse-continue", "rc", "reverse-continue    go back to the previous stop"},
    {"reverse-finish", "rf", "reverse-finish      go back to the step that built the activation"},
    {"print", "p", "print [-full|-raw]  the view field around the active activation"},
    {"print", "p", "print [-full] VAR...  the values the last step's sentence bound VAR... to"},
    {"backtrace", "bt where", "backtrace [N]       the pending activations, innermost first"},
    {"list", "l", "list [F|FILE:LINE]  the source around the next sentence, a function or a line"},
    {"info", "i", "info breakpoints|burrow|cells|checkpoints|files|step"},
    {"help", "h", "help [COMMAND]      this list"},
    {"quit", "q", "quit                end the session"},
};

// The blank-separated words of a line. (No string streams: in a static
// build they would bring in the whole of the library's locales.)
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return w;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    w.push_back(line.substr(i, j - i));
    i = j;
  }
}

const Command* find_command(const std::string& word, std::string& error) {
  for (const Command& c : kCommands) {
    if (word == c.name) return &c;
    for (const std::string& alias : words(c.aliases))
      if (word == alias) return &c;
  }
  const Command* found = nullptr;
  int matches = 0;
  for (const Command& c : kCommands)
    if (std::string(c.name).rfind(word, 0) == 0 && !(found && std::strcmp(found->name, c.name) == 0)) {
      found = &c;
      ++matches;
    }
  if (matches == 1) return found;
  error = matches ? "ambiguous command '" + word + "'" : "unknown command '" + word + "'";
  error += " ('help' lists the commands)";
  return nullptr;
}

// A whole decimal number, at least 0.
bool number(const std::string& s, int64_t& v) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  v = std::stoll(s);
  return true;
}

void Session::help(const std::string& topic) {
  if (!topic.empty()) {
    std::string error;
    const Command* c = find_command(topic, error);
    if (!c) {
      say(error);
      return;
    }
    // A command may have a line for each of its forms.
    for (const Command& d : kCommands)
      if (std::strcmp(d.name, c->name) == 0) say(d.usage);
    return;
  }
  say("Commands (a unique prefix or the alias in brackets will do):");
  for (const Command& c : kCommands) say(std::string("  ") + c.usage + "  [" + c.aliases + "]");
}

void Session::cmd_break(const std::vector<std::string>& w) {
  Breakpoint b;
  if (w.size() == 2 && w[1] == "fail") {
    b.kind = Kind::Fail;
  } else if (w.size() == 3 && w[1] == "step") {
    b.kind = Kind::Step;
    if (!number(w[2], b.n)) {
      say("break step: '" + w[2] + "' is not a step number");
      return;
    }
  } else if ((w.size() == 2 || w.size() == 3) &&
             (w[1].find(':') != std::string::npos || (map() && w[1][0] >= '0' && w[1][0] <= '9'))) {
    if (!map()) {
      say("break " + w[1] + ": breakpoints at source lines need a source map");
      return;
    }
    if (w.size() == 3 && w[2] != "matched" && w[2] != "tried") {
      say("usage: break FILE:LINE [tried|matched]");
      return;
    }
    if (!line_breakpoint(w[1], b)) return;
    b.kind = Kind::Line;
    b.matched = w.size() == 3 && w[2] == "matched";
  } else if (w.size() == 2) {
    if (src_->functions_named(m_, w[1]).empty()) {
      say("break: no function named " + w[1] + " in the image");
      return;
    }
    b.kind = Kind::Function;
    b.name = w[1];
  } else {
    say("usage: break F | break FILE:LINE [matched] | break step N | break fail");
    return;
  }
  b.id = next_id_++;
  breakpoints_.push_back(b);
  std::string what = b.kind == Kind::Fail   ? "fail"
                     : b.kind == Kind::Step ? "step " + std::to_string(b.n)
                     : b.kind == Kind::Line ? line_breakpoint_text(b)
                                            : "function " + b.name;
  say("breakpoint " + std::to_string(b.id) + ": " + what);
}

// The sentences of a source line: those that begin on it; for a line inside
// a sentence or between two, the sentence before it in the same function
// (or, before the first sentence of a function, that one).
bool Session::line_breakpoint(const std::string& place, Breakpoint& b) {
  int32_t file = 0, line = 0;
  if (!resolve_line(place, file, line)) return false;
  const srcmap::SourceMap& sm = *map();
  size_t lines = source_lines(file).size();
  if (lines > 0 && size_t(line) > lines) {
    say("break: " + sm.where({file, 0, 0}, false) + " has " + std::to_string(lines) + " lines");
    return false;
  }
  auto add_line = [&](int32_t at) {
    for (const srcmap::Function& f : sm.functions)
      for (size_t i = 0; i < f.sentences.size(); ++i)
        if (f.sentences[i].pos.file == file && f.sentences[i].pos.line == at)
          b.sentences.push_back({f.start, int(i)});
  };
  add_line(line);
  if (b.sentences.empty()) {
    int32_t before = 0, after = INT32_MAX, label = 0;
    for (const srcmap::Function& f : sm.functions) {
      if (f.pos.file == file && f.pos.line <= line && !f.sentences.empty())
        label = std::max(label, f.pos.line);
      for (const srcmap::Sentence& s : f.sentences)
        if (s.pos.file == file && s.pos.known()) {
          if (s.pos.line < line) before = std::max(before, s.pos.line);
          if (s.pos.line > line) after = std::min(after, s.pos.line);
        }
    }
    // A function's label after the sentence before: the line is that
    // function's, whose first sentence comes after it.
    if (before > 0 && label <= before) add_line(before);
    else if (after != INT32_MAX) add_line(after);
  }
  if (b.sentences.empty()) {
    say("break: no sentence at " + place);
    return false;
  }
  const srcmap::Function* f = sm.function_named_at(b.sentences[0].function);
  b.name = sm.where(f->sentences[size_t(b.sentences[0].index)].pos, false);
  return true;
}

std::string Session::line_breakpoint_text(const Breakpoint& b) {
  std::string s = b.name + " (";
  for (size_t i = 0; i < b.sentences.size(); ++i) {
    const srcmap::Function* f = map()->function_named_at(b.sentences[i].function);
    s += (i ? ", " : "") + sentence_name(*f, b.sentences[i].index);
  }
  return s + (b.matched ? "), when it matches" : "), when it is tried");
}

void Session::cmd_watch(const std::vector<std::string>& w) {
  Breakpoint b;
  if (w.size() == 3 && w[1] == "burrow") {
    b.kind = Kind::WatchBurrow;
    b.name = w[2];
  } else if (w.size() == 3 && w[1] == "cell" && number(w[2], b.n) && b.n >= 1) {
    b.kind = Kind::WatchCell;
  } else {
    say("usage: watch burrow NAME | watch cell N (cells are numbered from 1 as they were made)");
    return;
  }
  b.id = next_id_++;
  b.value = watch_value(b);
  breakpoints_.push_back(b);
  say("watchpoint " + std::to_string(b.id) + ": " + b.value);
}

void Session::cmd_delete(const std::vector<std::string>& w) {
  if (w.size() == 1) {
    breakpoints_.clear();
    say("all breakpoints deleted");
    return;
  }
  for (size_t i = 1; i < w.size(); ++i) {
    int64_t id;
    size_t before = breakpoints_.size();
    if (number(w[i], id))
      std::erase_if(breakpoints_, [&](const Breakpoint& b) { return b.id == id; });
    if (breakpoints_.size() == before)
      say("no breakpoint " + w[i]);
    else
      say("breakpoint " + w[i] + " deleted");
  }
}

void Session::cmd_info(const std::vector<std::string>& w) {
  std::string what = w.size() > 1 ? w[1] : "";
  auto is = [&](const char* full) {
    return !what.empty() && std::string(full).rfind(what, 0) == 0;
  };
  if (is("breakpoints")) {
    if (breakpoints_.empty()) {
      say("no breakpoints");
      return;
    }
    for (auto& b : breakpoints_) {
      std::string what;
      switch (b.kind) {
        case Kind::Function: what = "function " + b.name; break;
        case Kind::Step: what = "step " + std::to_string(b.n); break;
        case Kind::Fail: what = "fail"; break;
        case Kind::WatchBurrow: what = "watch burrow " + b.name + ": " + watch_value(b); break;
        case Kind::WatchCell: what = "watch " + watch_value(b); break;
        case Kind::Line: what = line_breakpoint_text(b); break;
      }
      say(std::to_string(b.id) + "  " + what + "  (hits " + std::to_string(b.hits) + ")");
    }
  } else if (is("burrow")) {
    int n = 0;
    uint32_t guard = m_.mem_top;
    for (Ref e = m_.next(BURROW); e != BURROW && m_.valid(e) && guard--;) {
      Ref right = m_.at(e).tag == TAG_LPAR ? Ref(m_.at(e).info) : e;
      if (!m_.valid(right)) break;
      say(expr(e, right, true));
      ++n;
      e = m_.next(right);
    }
    if (n == 0) say("the burrow is empty");
  } else if (is("cells")) {
    std::vector<Ref> heads = cells();
    if (heads.empty()) say("no exchange cell made yet");
    for (size_t i = 0; i < heads.size(); ++i) {
      int32_t slot = m_.at(heads[i]).cell_slot;
      say(cell_value(int64_t(i + 1)) + "  (slot at offset " + std::to_string(slot) + ")");
    }
  } else if (is("files")) {
    say("image: " + setup_.image_name);
    say("input: " + (setup_.input_name.empty() ? std::string("(none)") : setup_.input_name) + ", " +
        std::to_string(tl_.input_offset()) + " of " + std::to_string(tl_.input_size()) +
        " bytes read");
    say("result: " + (setup_.result_name.empty() ? std::string("(none)") : setup_.result_name) +
        ", written when the run ends normally and the session ends");
    say("console: " + std::to_string(tl_.console_record().size()) + " bytes read and recorded");
    say(tl_.files_used() ? "program files: opened from step " + std::to_string(tl_.first_file_step()) +
                               ", " + std::to_string(tl_.file_steps_recorded()) +
                               " steps with file built-ins recorded"
                         : "program files: none opened");
  } else if (is("checkpoints")) {
    for (size_t i = 0; i < tl_.checkpoint_count(); ++i)
      say("checkpoint at step " + std::to_string(tl_.checkpoint_position(i)));
  } else if (is("step")) {
    say("step " + std::to_string(tl_.position()) + ", furthest " + std::to_string(tl_.furthest()) +
        (tl_.end_known() ? ", the run ends at step " + std::to_string(tl_.end_position()) : ""));
    if (map()) {
      // Where the next step is in the source (at the end: the step that could not be done).
      const Outcome& o = outcome(false);
      if (o.function) {
        std::string at = (tl_.ended() ? "failed step: " : "next step: ") +
                         src_->describe(m_, o.function->start);
        if (o.matched >= 0)
          at += ", sentence " + std::to_string(o.matched + 1) + " (" +
                sentence_where(*o.function, o.matched) + ") matches";
        else if (o.function->sentences.empty())
          at += ", a built-in function";
        else if (o.stopped_inside)
          at += ", which the run ended inside";
        else
          at += ", no sentence matches";
        say(at);
      }
    }
    say("list memory " + std::to_string(m_.element_count) + " elements (" +
        std::to_string(int64_t(m_.element_count) * int64_t(sizeof(Link))) + " bytes)");
    char taken[64];
    std::snprintf(taken, sizeof taken, "%.1f ms", tl_.checkpoint_seconds() * 1000);
    say("checkpoints " + std::to_string(tl_.checkpoint_count()) + " (" +
        std::to_string(tl_.checkpoint_bytes()) + " bytes, " + taken + " to take)");
  } else {
    say("usage: info breakpoints|burrow|cells|checkpoints|files|step");
  }
}

void Session::print_variable(const std::string& name, bool full) {
  std::string key = variable_key(name);
  if (key.empty()) {
    say("print " + name + ": not a variable name (such as e.1, E1 or s.x)");
    return;
  }
  std::string why;
  const Outcome* o = last_step_outcome(why);
  std::string step = "step " + std::to_string(tl_.position());
  if (!o) {
    say("print " + name + ": " + why);
    return;
  }
  if (!o->function) {
    say("print " + name + ": " + step + " evaluated no function of the source map");
    return;
  }
  if (o->matched < 0) {
    say("print " + name + ": " + step + " evaluated " + o->function->name +
        (o->function->sentences.empty() ? ", which has no sentences (a built-in function)"
                                        : ", and none of its sentences matched"));
    return;
  }
  for (const Outcome::Binding& b : o->bindings)
    if (variable_key(b.name) == key) {
      say(b.name + " = " + (full ? b.full : b.value));
      return;
    }
  std::string vars;
  for (const Outcome::Binding& b : o->bindings) vars += " " + b.name;
  say("print " + name + ": " + sentence_name(*o->function, o->matched) + " (" +
      sentence_where(*o->function, o->matched) + "), which matched in " + step + ", has " +
      (vars.empty() ? std::string("no variables") : "the variables" + vars));
}

void Session::cmd_print(const std::vector<std::string>& w) {
  std::vector<std::string> names;
  std::string opt;
  bool usage = false;
  for (size_t i = 1; i < w.size(); ++i) {
    if (w[i] == "-full" || w[i] == "-raw") {
      usage |= !opt.empty();
      opt = w[i];
    } else if (w[i][0] == '-') {
      usage = true;
    } else {
      names.push_back(w[i]);
    }
  }
  if (!names.empty() && !usage && opt != "-raw") {
    if (!map()) {
      say("print " + names[0] + ": bindings by variable name need a source map");
      return;
    }
    for (const std::string& n : names) print_variable(n, opt == "-full");
    return;
  }
  if (usage || !names.empty()) {
    say("usage: print [-full|-raw] | print [-full] VARIABLE...");
    return;
  }
  bool full = opt == "-full";
  Ref first = m_.next(VIEW_FIELD), last = m_.prev(VIEW_FIELD);
  if (opt == "-raw") {
    // The trace's own notation: the activation as the trace's "I:" line of
    // the next step shows it, and the view field as the final report does.
    OutStream* trace = m_.trace_out;
    m_.trace_out = &out_;
    Ref dot = tl_.ended() ? m_.B2 : m_.next_activation;
    Ref k = tl_.ended() ? m_.B1 : (m_.valid(dot) ? Ref(m_.at(dot).info) : NIL);
    bool none = tl_.ended() ? m_.completion == NormalEnd : dot == NIL;
    if (!none && m_.valid(k) && m_.valid(dot)) print_range(m_, "I:", k, dot);
    print_range(m_, "V:", first, last);
    m_.trace_out = trace;
    return;
  }
  Ref dot = m_.next_activation;
  Ref k = NIL;
  if (tl_.ended() && m_.completion != NormalEnd && m_.valid(m_.B1) && m_.valid(m_.B2)) {
    say("activation: " + expr(m_.B1, m_.B2, full));
    k = m_.B1;
  } else if (!tl_.ended() && m_.valid(dot)) {
    say("activation: " + activation(dot, full));
    k = m_.at(dot).info;
  } else {
    say("activation: none");
  }
  // Shortened, the view field starts a little before the activation, so
  // that the activation is in what is shown.
  std::string before;
  if (!full && m_.valid(k)) {
    Ref from = k;
    for (int n = 0; n < kContext && m_.prev(from) != VIEW_FIELD && m_.valid(m_.prev(from)); ++n)
      from = m_.prev(from);
    if (m_.prev(from) != VIEW_FIELD) before = "... ";
    first = from;
  }
  say("view field: " + before + expr(first, last, full));
}

void Session::cmd_list(const std::vector<std::string>& w) {
  if (!map()) {
    say("list: showing the source needs a source map");
    return;
  }
  if (w.size() > 2) {
    say("usage: list [F|FILE:LINE|LINE]");
    return;
  }
  srcmap::Position p;
  if (w.size() == 1) {
    // The sentence the next step takes, or its function when none matches.
    const Outcome& o = outcome(false);
    if (!o.function) {
      say(tl_.ended() && m_.completion == NormalEnd ? "list: the run has ended"
                                                     : "list: no function of the source map is next");
      return;
    }
    p = o.matched >= 0 ? o.function->sentences[size_t(o.matched)].pos : o.function->pos;
    if (!p.known()) p = o.function->pos;
  } else if (w[1].find(':') != std::string::npos || (w[1][0] >= '0' && w[1][0] <= '9')) {
    if (!resolve_line(w[1], p.file, p.line)) return;
  } else {
    const srcmap::Function* f = nullptr;
    for (const srcmap::Function& g : map()->functions)
      if (g.name == w[1] && g.pos.known()) {
        f = &g;
        break;
      }
    if (!f) {
      say("list: no function named " + w[1] + " in the source map");
      return;
    }
    p = f->pos;
  }
  if (!p.known()) {
    say("list: the source position is not known");
    return;
  }
  show_lines(p.file, p.line, p.line);
}

void Session::cmd_backtrace(const std::vector<std::string>& w) {
  int64_t most = INT64_MAX;
  if (w.size() > 1 && !number(w[1], most)) {
    say("usage: backtrace [N]");
    return;
  }
  if (tl_.ended()) {
    say(end_text());
    if (m_.completion == NormalEnd) return;
  }
  int64_t n = 0;
  uint32_t guard = m_.mem_top;
  // After a failed step the failing activation is still the innermost one.
  Ref start = tl_.ended() ? m_.table[2] : m_.next_activation;
  for (Ref d = start; d != NIL && m_.valid(d) && guard--; ++n) {
    if (n >= most) {
      say("...");
      break;
    }
    int32_t f = function_of(d);
    std::string where = f >= 0 ? src_->describe(m_, f) : "(no function)";
    say("#" + std::to_string(n) + "  " + where + ": " + activation(d));
    d = after_activation(d);
  }
  if (n == 0) say("no activation is pending");
}

bool Session::command(const std::string& line) {
  std::vector<std::string> w = words(line);
  if (w.empty()) return true;
  std::string error;
  const Command* c = find_command(w[0], error);
  if (!c) {
    say(error);
    return true;
  }
  std::string name = c->name;
  int64_t n = 1;
  if ((name == "step" || name == "back" || name == "goto" || name == "until") &&
      ((w.size() > 1 && !number(w[1], n)) || w.size() > 2 ||
       ((name == "goto" || name == "until") && w.size() != 2))) {
    say(std::string("usage: ") + c->usage);
    return true;
  }
  if (name == "quit") return false;
  if (name == "help") {
    help(w.size() > 1 ? w[1] : "");
  } else if (name == "run") {
    if (tl_.position() > 0 && !can_go_back(0)) return true;
    tl_.go_to(0);
    refresh_watches();
    int id = hit_here(true);
    report(id ? Stop{id, ""} : run_forward([] { return false; }, true));
  } else if (name == "continue") {
    report(run_forward([] { return false; }, true));
  } else if (name == "step") {
    int64_t target = tl_.position() + n;
    report(run_forward([&] { return tl_.position() >= target; }, false));
  } else if (name == "next" || name == "finish") {
    // The activation is fully evaluated once the chain has come down to the
    // one that followed it.
    Ref dot = m_.next_activation;
    if (tl_.ended() || !m_.valid(dot)) {
      show_position();
      return true;
    }
    Ref after = after_activation(dot);
    if (name == "finish") {
      if (after == NIL)
        say("finish: no activation is pending after this one; running to the end");
      else
        after = after_activation(after);
    }
    int64_t start = tl_.position();
    report(run_forward(
        [&] { return tl_.position() > start && m_.next_activation == after; }, true));
  } else if (name == "until") {
    if (n < tl_.position()) {
      say("until: step " + std::to_string(n) + " is behind; 'goto' goes back");
      return true;
    }
    report(run_forward([&] { return tl_.position() >= n; }, true));
  } else if (name == "back" || name == "goto") {
    int64_t target = name == "back" ? std::max<int64_t>(tl_.position() - n, 0) : n;
    if (target < tl_.position() || (tl_.ended() && target <= tl_.position())) {
      if (!can_go_back(target)) return true;
    }
    if (target <= tl_.furthest()) {
      tl_.go_to(target);
      report({0, ""});
    } else {
      report(run_forward([&] { return tl_.position() >= target; }, false));
    }
  } else if (name == "reverse-continue") {
    cmd_reverse_continue();
  } else if (name == "reverse-finish") {
    cmd_reverse_finish();
  } else if (name == "break") {
    cmd_break(w);
  } else if (name == "watch") {
    cmd_watch(w);
  } else if (name == "delete") {
    cmd_delete(w);
  } else if (name == "info") {
    cmd_info(w);
  } else if (name == "print") {
    cmd_print(w);
  } else if (name == "backtrace") {
    cmd_backtrace(w);
  } else if (name == "list") {
    cmd_list(w);
  }
  return true;
}

SessionEnd Session::run() {
  say("rf2 debugger: " + setup_.image_name + " ('help' lists the commands)");
  show_position();
  for (;;) {
    // SIGTERM (the run sequence's own handler) ends the session at once.
    if (interrupts >= 2 || stop_requested(m_)) break;
    if (prompt_) {
      out_.write("(rf2) ", 6);
    }
    out_.flush();
    uint8_t buf[4096];
    std::string line;
    size_t got;
    bool any = false;
    while ((got = commands_.get_line(buf, sizeof buf)) > 0) {
      any = true;
      line.append(reinterpret_cast<char*>(buf), got);
      if (line.back() == '\n') break;
    }
    if (!any || interrupts >= 2) break;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (echo_) say("(rf2) " + line);
    interrupts = 0;
    if (!command(line) || stop_requested(m_)) break;
  }
  out_.flush();
  bool interrupted = interrupts >= 2;
  // The program's files and output end as a plain run to the furthest step
  // leaves them.
  tl_.catch_up();
  out_.flush();
  if (interrupted) return SessionEnd::Interrupted;
  return tl_.ended() ? SessionEnd::RunEnded : SessionEnd::Quit;
}

}  // namespace

SessionEnd debug_session(Machine& m, const DebugSetup& setup) {
  InStream file;
  InStream* commands = m.console;
  bool from_file = !setup.commands_file.empty();
  if (from_file) {
    int fd = ::open(setup.commands_file.c_str(), O_RDONLY);
    if (fd < 0) {
      std::string text = "rf2: cannot open debugger commands '" + setup.commands_file +
                         "': " + std::strerror(errno) + "\n";
      if (setup.err) {
        setup.err->write(text.data(), text.size());
        setup.err->flush();
      }
      return SessionEnd::Quit;
    }
    file.attach(fd, true);
    commands = &file;
  }
  InStream none;
  if (!commands) commands = &none;
  bool terminal = commands->is_terminal();
  struct sigaction sa, old_int;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_session_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_int);
  interrupts = 0;
  SessionEnd end;
  {
    Session s(m, setup, *commands, !terminal, terminal);
    end = s.run();
  }
  sigaction(SIGINT, &old_int, nullptr);
  if (end == SessionEnd::Interrupted && setup.err) {
    std::string text = "rf2: interrupted at step " + std::to_string(m.steps + 1) + "\n";
    setup.err->write(text.data(), text.size());
    setup.err->flush();
  }
  return end;
}

}  // namespace rf2
