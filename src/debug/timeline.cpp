// The debugger's dispatch form: the switch form of the dispatch loop compiled
// once more, with no steps chained, so that every step comes back to the
// timeline; the plain run's dispatch stays as the build chose it.
#undef RF2_DISPATCH_TAILCALL
#undef RF2_DISPATCH_GOTO
#undef RF2_DISPATCH_SWITCH
#define RF2_DISPATCH_SWITCH 1
#define RF2_CHAIN_STEPS 0

#include <cstdint>

namespace rf2 {
namespace {
// Set by the dispatch when a step calls a file built-in (50 to 59): the
// operand after the call built-in opcode is the built-in's number.
bool file_builtin_called = false;
}  // namespace
}  // namespace rf2
#define RF2_COUNT_INSTRUCTION(op) \
  (file_builtin_called |= (op) == kCallBuiltinByte && code[ip + 1] >= 50 && code[ip + 1] <= 59)

#include "debug/timeline.h"

#include <algorithm>
#include <cstring>

#include "engine/dispatch.h"
#include "engine/step.h"

namespace rf2 {

namespace {
// A checkpoint is taken once the run has gone on this long since the last
// one, so that a replay to any position runs at most about as long.
constexpr double kCheckpointSeconds = 0.02;
// The clock is read every this many steps.
constexpr int64_t kClockSteps = 256;
// The machine after each step that called a file built-in is kept up to
// this many bytes in all.
constexpr size_t kFileStepBudget = size_t(256) << 20;
}  // namespace

Timeline::Timeline(Machine& m)
    : m_(m), out_(m.out), trace_out_(m.trace_out), console_(m.console), replay_out_(&discard_) {
  // The input file is read whole, so that a replay reads it again from the
  // offset a checkpoint kept.
  if (m.input)
    for (int c; (c = m.input->get()) >= 0;) input_.push_back(char(c));
  input_stream_.attach_memory(&input_);
  m.input = &input_stream_;
  console_replay_.attach_memory(&console_record_);

  // What the step loop sets up before the first step.
  m.stack[0] = {NIL, NIL, kStepEntries, 0, kNotOpen};
  m.trace_from = m.trace_switch == 0 ? m.trace_start : INT64_MAX;
  m.stop_at.store(INT64_MAX, std::memory_order_relaxed);  // the session decides where to stop
  m.code_limit = m.image_length - kMaxFixedLength;
  if (m.image_length > 0)
    std::memset(m.code_starts, 0, size_t(std::min(m.image_length, kMaxImage)) * sizeof m.code_starts[0]);
  last_checkpoint_time_ = std::chrono::steady_clock::now();
  if (!build_initial_view_field(m)) {
    m.completion = MemoryExhausted;
    reach_end();
    return;
  }
  take_checkpoint();
}

Timeline::~Timeline() {
  m_.out = out_;
  m_.trace_out = trace_out_;
  m_.console = console_;
  if (console_) console_->set_tee(nullptr);
}

void Timeline::set_live(bool live) {
  live_ = live;
  m_.out = live ? out_ : &replay_out_;
  m_.trace_out = live ? trace_out_ : &replay_out_;
  m_.console = live ? console_ : &console_replay_;
}

void Timeline::reach_end() {
  ended_ = true;
  if (!end_known_) {
    end_known_ = true;
    end_position_ = m_.steps;
  }
  if (live_ && !end_reported_) {
    end_reported_ = true;
    end_of_run(m_);
  }
  replay_out_.flush();
  discard_.clear();
}

Advance Timeline::advance() {
  if (ended_) return Advance::Ended;
  // Once the end is known, the step that ends the run is no news either.
  set_live(m_.steps >= furthest_ && !(end_known_ && m_.steps == end_position_));
  if (live_ && console_) console_->set_tee(&console_record_);
  bool had_files = files_used();
  Ref dot = m_.next_activation;
  bool ok = false;
  auto recorded = live_ ? file_steps_.end() : file_steps_.find(m_.steps + 1);
  if (recorded != file_steps_.end()) {
    // A step that used the program's files is not done again: the machine
    // as it stood after it is restored, and the files stay as they are.
    restore(*recorded->second);
    ok = true;
  } else if (dot == NIL) {
    m_.completion = NormalEnd;
  } else if (set_up_step(m_, dot)) {
    file_builtin_called = false;
    Status st = execute(m_);
    ok = end_step(m_, st);
    if (ok && file_builtin_called && live_) record_file_step();
  }
  if (console_) console_->set_tee(nullptr);
  // What the program prints shows as it prints it, as under a debugger one
  // expects (a step that printed nothing leaves nothing to flush).
  if (live_) out_->flush();
  if (!had_files && files_used()) first_file_step_ = m_.steps + (ok ? 0 : 1);
  if (!ok && stop_requested(m_)) {
    // A signal that ends rf2 cut a long search short: the step is not done
    // and the run has not ended; the session ends here.
    m_.completion = NormalEnd;
    return Advance::Ended;
  }
  if (!ok) {
    reach_end();
    return Advance::Ended;
  }
  if (m_.next_activation == NIL) {
    // No activation is left: the run ends here, as a plain run ends.
    m_.completion = NormalEnd;
    if (m_.steps > furthest_) furthest_ = m_.steps;
    reach_end();
    return Advance::Stepped;
  }
  replay_out_.flush();
  discard_.clear();
  if (m_.steps > furthest_) {
    furthest_ = m_.steps;
    if (furthest_ % kClockSteps == 0) {
      auto now = std::chrono::steady_clock::now();
      if (std::chrono::duration<double>(now - last_checkpoint_time_).count() >= checkpoint_interval_ &&
          furthest_ - checkpoints_.back()->steps >= checkpoint_gap_)
        take_checkpoint();
    }
  }
  return Advance::Stepped;
}

bool Timeline::go_to(int64_t n) {
  if (n < 0 || n > furthest_) return false;
  if (n == m_.steps && !(ended_ && n != end_position_)) return true;
  if ((n < m_.steps || ended_) && n < earliest_reachable()) return false;
  if (!checkpoints_.empty()) {
    // The nearest checkpoint at or before n, when going on from here would
    // take longer (or cannot go back at all). None before a file step that
    // was not recorded serves: replaying from it would use the files again.
    size_t i = checkpoints_.size();
    while (i > 1 && checkpoints_[i - 1]->steps > n) --i;
    const MachineState& c = *checkpoints_[i - 1];
    if ((n < m_.steps || ended_ || c.steps > m_.steps) && c.steps >= unrecorded_file_step_) restore(c);
  }
  while (m_.steps < n)
    if (advance() != Advance::Stepped) return m_.steps == n;
  return true;
}

void Timeline::catch_up() {
  if (end_known_) {
    if (!ended_) go_to(end_position_);
    while (!ended_ && advance() == Advance::Stepped) {
    }
    return;
  }
  go_to(furthest_);
  set_live(true);
}

void Timeline::record_file_step() {
  if (file_step_bytes_ > kFileStepBudget) {
    unrecorded_file_step_ = m_.steps;
    return;
  }
  auto c = std::make_unique<MachineState>();
  save(*c);
  file_step_bytes_ += c->bytes();
  file_steps_[m_.steps] = std::move(c);
}

int64_t Timeline::earliest_reachable() const {
  if (unrecorded_file_step_ < 0) return 0;
  for (const auto& c : checkpoints_)
    if (c->steps >= unrecorded_file_step_) return c->steps;
  return furthest_;
}

int64_t Timeline::checkpoint_before(int64_t n) const {
  int64_t best = 0;
  for (const auto& c : checkpoints_)
    if (c->steps <= n) best = c->steps;
  return best;
}

size_t Timeline::checkpoint_bytes() const {
  size_t total = 0;
  for (const auto& c : checkpoints_) total += c->bytes();
  return total;
}

void Timeline::take_checkpoint() {
  auto started = std::chrono::steady_clock::now();
  auto c = std::make_unique<MachineState>();
  save(*c);
  checkpoints_.push_back(std::move(c));
  auto now = std::chrono::steady_clock::now();
  double took = std::chrono::duration<double>(now - started).count();
  checkpoint_seconds_ += took;
  last_checkpoint_time_ = now;
  // A large list memory makes a checkpoint dear: they are then taken less
  // often, so that taking them costs the run at most about a tenth.
  checkpoint_interval_ = std::max(kCheckpointSeconds, 10 * took);
  if (checkpoint_bytes() > checkpoint_budget_) thin_checkpoints();
}

// Over the budget, every second checkpoint but the first goes, and the gap
// between two grows to match: a replay may then run twice as long.
void Timeline::thin_checkpoints() {
  std::vector<std::unique_ptr<MachineState>> kept;
  for (size_t i = 0; i < checkpoints_.size(); ++i)
    if (i == 0 || i % 2 == 0 || i + 1 == checkpoints_.size()) kept.push_back(std::move(checkpoints_[i]));
  checkpoints_ = std::move(kept);
  int64_t span = furthest_ / int64_t(std::max<size_t>(checkpoints_.size(), 1));
  checkpoint_gap_ = std::max<int64_t>(checkpoint_gap_ * 2, span);
}

void Timeline::save(MachineState& s) {
  s.mem.assign(m_.mem, m_.mem + m_.mem_top);
  s.mem_top = m_.mem_top;
  s.element_count = m_.element_count;
  s.B1 = m_.B1;
  s.B2 = m_.B2;
  std::memcpy(s.table, m_.table, sizeof s.table);
  s.table_top = m_.table_top;
  std::memcpy(s.stack, m_.stack, sizeof s.stack);
  s.depth = m_.depth;
  s.resumed = m_.resumed;
  s.code_base = m_.code_base;
  s.pc = m_.pc;
  s.next_activation = m_.next_activation;
  s.successor = m_.successor;
  s.last_closed = m_.last_closed;
  s.cursor = m_.cursor;
  s.open_brackets = m_.open_brackets;
  s.open_signs = m_.open_signs;
  s.arg_left = m_.arg_left;
  s.arg_right = m_.arg_right;
  s.result_left = m_.result_left;
  s.result_right = m_.result_right;
  s.test_mode = m_.test_mode;
  s.test_kind = m_.test_kind;
  s.test_verdict = m_.test_verdict;
  s.test_start = m_.test_start;
  s.test_end = m_.test_end;
  s.completion = m_.completion;
  s.steps = m_.steps;
  s.trace_flag = m_.trace_flag;
  s.arrange_credit = m_.arrange_credit;
  s.arrange_cost = m_.arrange_cost;
  s.fault = m_.fault;
  s.fault_arg = m_.fault_arg;
  s.fault_offset = m_.fault_offset;
  s.buffer.assign(m_.buffer, m_.buffer + sizeof m_.buffer);
  s.line_area.assign(m_.line_area, m_.line_area + sizeof m_.line_area);
  s.input_offset = input_stream_.memory_offset();
  s.console_offset = console_record_.size();
}

void Timeline::restore(const MachineState& s) {
  std::copy(s.mem.begin(), s.mem.end(), m_.mem);
  m_.mem_top = s.mem_top;
  m_.element_count = s.element_count;
  m_.B1 = s.B1;
  m_.B2 = s.B2;
  std::memcpy(m_.table, s.table, sizeof s.table);
  m_.table_top = s.table_top;
  std::memcpy(m_.stack, s.stack, sizeof s.stack);
  m_.depth = s.depth;
  m_.resumed = s.resumed;
  m_.code_base = s.code_base;
  m_.pc = s.pc;
  m_.next_activation = s.next_activation;
  m_.successor = s.successor;
  m_.last_closed = s.last_closed;
  m_.cursor = s.cursor;
  m_.open_brackets = s.open_brackets;
  m_.open_signs = s.open_signs;
  m_.arg_left = s.arg_left;
  m_.arg_right = s.arg_right;
  m_.result_left = s.result_left;
  m_.result_right = s.result_right;
  m_.test_mode = s.test_mode;
  m_.test_kind = s.test_kind;
  m_.test_verdict = s.test_verdict;
  m_.test_start = s.test_start;
  m_.test_end = s.test_end;
  m_.completion = s.completion;
  m_.steps = s.steps;
  m_.trace_flag = s.trace_flag;
  m_.arrange_credit = s.arrange_credit;
  m_.arrange_cost = s.arrange_cost;
  m_.fault = s.fault;
  m_.fault_arg = s.fault_arg;
  m_.fault_offset = s.fault_offset;
  std::memcpy(m_.buffer, s.buffer.data(), s.buffer.size());
  std::memcpy(m_.line_area, s.line_area.data(), s.line_area.size());
  // The code starts are found again from the image as it stands now.
  if (m_.image_length > 0)
    std::memset(m_.code_starts, 0, size_t(std::min(m_.image_length, kMaxImage)) * sizeof m_.code_starts[0]);
  input_stream_.seek_memory(s.input_offset);
  console_replay_.seek_memory(s.console_offset);
  m_.stopped = false;
  ended_ = false;
}

}  // namespace rf2
