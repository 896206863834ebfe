// The run of a debugger session as a line of positions: position N is the
// machine as it stands after N steps. The timeline runs the program one step
// at a time through a dispatch form of its own (the switch form, with no
// steps chained, so that every step boundary comes back here), takes
// checkpoints of the whole machine state as the run goes, and reaches any
// earlier position again by restoring the nearest checkpoint before it and
// replaying from there.
//
// The program's effects happen once. Every step up to the furthest one the
// session has reached is a replay: its output goes nowhere, its console
// lines come from the record made when they were first read, its input file
// is read from memory at the position the checkpoint kept. Only the steps
// past the furthest print, read the console and write, exactly as a plain
// run of the same steps does.
#pragma once
#include <chrono>
#include <map>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace rf2 {

// Everything of the machine that a step may change, but its streams and its
// files.
struct MachineState {
  std::vector<Link> mem;  // elements 0 .. mem_top - 1
  uint32_t mem_top = 0;
  int32_t element_count = 0;
  Ref B1 = NIL, B2 = NIL;
  Ref table[kTableEntries];
  int32_t table_top = 0;
  BacktrackEntry stack[kBacktrackEntries];
  int32_t depth = 0;
  bool resumed = false;
  int32_t code_base = 0, pc = 0;
  Ref next_activation = NIL, successor = NIL, last_closed = NIL;
  Ref cursor = FREE_LIST, open_brackets = NIL, open_signs = NIL;
  Ref arg_left = NIL, arg_right = NIL, result_left = NIL, result_right = NIL;
  int32_t test_mode = 0, test_kind = 0, test_verdict = 0;
  Ref test_start = NIL, test_end = NIL;
  int32_t completion = NormalEnd;
  int64_t steps = 0;
  int32_t trace_flag = 0;
  uint64_t arrange_credit = 0, arrange_cost = 0;
  FaultKind fault = FaultKind::None;
  int32_t fault_arg = 0, fault_offset = 0;
  std::vector<uint8_t> buffer;     // the image (cell slots change) and the result area
  std::vector<uint8_t> line_area;  // read by the next built-in that fills it
  size_t input_offset = 0;         // input file bytes read so far
  size_t console_offset = 0;       // console bytes read so far
  size_t bytes() const { return mem.size() * sizeof(Link) + buffer.size() + line_area.size(); }
};

// What became of an attempt to go on by one step.
enum class Advance {
  Stepped,  // one more step is done
  Ended,    // the run has ended (now or before): the completion code tells how
};

class Timeline {
 public:
  // Takes the machine as the run sequence left it (image loaded, input
  // open) and builds the initial view field.
  explicit Timeline(Machine& m);
  ~Timeline();

  Machine& machine() { return m_; }
  int64_t position() const { return m_.steps; }
  int64_t furthest() const { return furthest_; }
  bool ended() const { return ended_; }          // the machine stands at the run's end
  bool end_known() const { return end_known_; }  // the run's end has been reached once
  int64_t end_position() const { return end_position_; }
  // The program's own files are not part of a checkpoint. A step that calls
  // a file built-in is done once: the machine after it is kept, and a
  // replay restores it instead of doing the step again. Past a budget of
  // such records, the positions before the last unrecorded one cannot be
  // reached again: earliest_reachable says where going back stops.
  bool files_used() const { return m_.files != nullptr; }
  int64_t first_file_step() const { return first_file_step_; }
  size_t file_steps_recorded() const { return file_steps_.size(); }
  size_t file_step_bytes() const { return file_step_bytes_; }
  int64_t earliest_reachable() const;

  // Runs the next step.
  Advance advance();
  // Stands at position n (at most the furthest, and not before a file was
  // opened): false, changing nothing, when it cannot.
  bool go_to(int64_t n);
  // The run's end reached as a plain run reaches it: furthest position, end
  // message printed once. Used when the session ends.
  void catch_up();

  // Checkpoints and their cost.
  size_t checkpoint_count() const { return checkpoints_.size(); }
  size_t checkpoint_bytes() const;
  double checkpoint_seconds() const { return checkpoint_seconds_; }
  int64_t checkpoint_position(size_t i) const { return checkpoints_[i]->steps; }
  // The position of the newest checkpoint at or before n.
  int64_t checkpoint_before(int64_t n) const;

  // The console lines the program has read, and the input file.
  const std::string& console_record() const { return console_record_; }
  size_t input_size() const { return input_.size(); }
  size_t input_offset() const { return input_stream_.memory_offset(); }

 private:
  void save(MachineState& s);
  void restore(const MachineState& s);
  void take_checkpoint();
  void thin_checkpoints();
  void set_live(bool live);
  void reach_end();
  void record_file_step();

  Machine& m_;
  OutStream* out_;        // the program's standard output
  OutStream* trace_out_;  // the trace stream, null for standard output
  InStream* console_;     // the real console
  std::string discard_;   // where a replay's output goes
  OutStream replay_out_;
  std::string input_;     // the input file, read whole
  InStream input_stream_;
  std::string console_record_;
  InStream console_replay_;
  bool live_ = true;
  int64_t furthest_ = 0;
  bool ended_ = false, end_known_ = false, end_reported_ = false;
  int64_t end_position_ = -1;
  int64_t first_file_step_ = -1;
  std::map<int64_t, std::unique_ptr<MachineState>> file_steps_;  // by the position after the step
  size_t file_step_bytes_ = 0;
  int64_t unrecorded_file_step_ = -1;  // the latest file step over the budget
  std::vector<std::unique_ptr<MachineState>> checkpoints_;  // by position
  int64_t checkpoint_gap_ = 1;  // steps at least between two checkpoints
  std::chrono::steady_clock::time_point last_checkpoint_time_;
  double checkpoint_interval_ = 0.02;  // seconds of running between two
  double checkpoint_seconds_ = 0;
  size_t checkpoint_budget_ = size_t(1) << 30;  // bytes
};

}  // namespace rf2
