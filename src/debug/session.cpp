// The debugger session: commands read a line at a time, the timeline
// (timeline.h) under them, and the transcript in plain text
// (docs/debugger.md).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

#include "debug/debugger.h"
#include "debug/notation.h"
#include "debug/source_info.h"
#include "debug/timeline.h"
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

enum class Kind { Function, Step, Fail, WatchBurrow, WatchCell };

struct Breakpoint {
  int id = 0;
  Kind kind = Kind::Function;
  std::string name;  // a function, or a burrow entry
  int64_t n = 0;     // a step, or a cell
  int64_t hits = 0;
  std::string value;  // a watch: the value at the last position seen
};

// Elements of the view field that print shows before the activation.
constexpr int kContext = 20;

// Why a running command stopped.
struct Stop {
  int breakpoint = 0;  // 0: none
  std::string why;
};

class Session {
 public:
  Session(Machine& m, const DebugSetup& setup, InStream& commands, bool echo, bool prompt)
      : tl_(m), m_(m), setup_(setup), out_(*setup.out), commands_(commands), echo_(echo),
        prompt_(prompt) {}

  SessionEnd run();

 private:
  // ---- output ----
  void say(const std::string& line) {
    out_.write(line.data(), line.size());
    out_.put('\n');
  }
  std::string expr(Ref first, Ref last, bool full = false) {
    return notation(m_, src_, first, last, full ? kFull : kShort);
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
  void cmd_watch(const std::vector<std::string>& w);
  void cmd_delete(const std::vector<std::string>& w);
  void cmd_info(const std::vector<std::string>& w);
  void cmd_print(const std::vector<std::string>& w);
  void cmd_backtrace(const std::vector<std::string>& w);
  void cmd_reverse_continue();
  void cmd_reverse_finish();
  void help(const std::string& topic);

  Timeline tl_;
  Machine& m_;
  const DebugSetup& setup_;
  OutStream& out_;
  InStream& commands_;
  bool echo_, prompt_;
  ImageSourceInfo src_;
  std::vector<Breakpoint> breakpoints_;
  int next_id_ = 1;
};

// ---- the state of the run -------------------------------------------------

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
    return;
  }
  Ref dot = m_.next_activation;
  if (dot == NIL)
    say("step " + std::to_string(tl_.position()) + ": no activation is left");
  else
    say("step " + std::to_string(tl_.position()) + ": " + activation(dot));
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
      hit = f >= 0 && src_.function_name(m_, f) == b.name;
    }
    if (b.kind == Kind::Fail) hit = tl_.ended() && m_.completion != NormalEnd;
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
          default: what = "watch " + b.value; break;
        }
        say("breakpoint " + std::to_string(b.id) + ", " + what);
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
    {"break", "b br", "break F | break step N | break fail   set a breakpoint"},
    {"watch", "wa", "watch burrow NAME | watch cell N      stop when the value changes"},
    {"delete", "d", "delete [ID...]      delete breakpoints (all without ID)"},
    {"back", "rs reverse-step", "back [N]            go back N steps (1)"},
    {"goto", "go", "goto STEP           go to step STEP, back or forward"},
    {"reverse-continue", "rc", "reverse-continue    go back to the previous stop"},
    {"reverse-finish", "rf", "reverse-finish      go back to the step that built the activation"},
    {"print", "p", "print [-full|-raw]  the view field around the active activation"},
    {"backtrace", "bt where", "backtrace [N]       the pending activations, innermost first"},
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
    if (std::string(c.name).rfind(word, 0) == 0) {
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
    say(c->usage);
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
  } else if (w.size() == 2) {
    if (w[1].find(':') != std::string::npos) {
      say("break " + w[1] + ": breakpoints at source lines need a source map");
      return;
    }
    if (src_.functions_named(m_, w[1]).empty()) {
      say("break: no function named " + w[1] + " in the image");
      return;
    }
    b.kind = Kind::Function;
    b.name = w[1];
  } else {
    say("usage: break F | break step N | break fail");
    return;
  }
  b.id = next_id_++;
  breakpoints_.push_back(b);
  std::string what = b.kind == Kind::Fail   ? "fail"
                     : b.kind == Kind::Step ? "step " + std::to_string(b.n)
                                            : "function " + b.name;
  say("breakpoint " + std::to_string(b.id) + ": " + what);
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

void Session::cmd_print(const std::vector<std::string>& w) {
  std::string opt = w.size() > 1 ? w[1] : "";
  if (w.size() > 2 || (!opt.empty() && opt != "-full" && opt != "-raw")) {
    if (!opt.empty() && opt[0] != '-')
      say("print " + opt + ": bindings by variable name need a source map");
    else
      say("usage: print [-full|-raw]");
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
    std::string where = f >= 0 ? src_.describe(m_, f) : "(no function)";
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
