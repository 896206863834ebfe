// The final report: step count, completion code and elements of list memory,
// the view field and the burrow, and after an abnormal end the activation
// line of the step that ended the run.
#include "engine/step.h"

namespace rf2 {

void print_step_header(Machine& m, int64_t step) {
  OutStream& out = trace_stream(m);
  out.write("\nS:", 3);
  put_decimal(out, step);
}

void end_of_run(Machine& m) {
  static const char view_label[] = "\x8F\x87:";        // ПЗ:
  static const char burrow_label[] = "\x8A\x8E\x8F:";  // КОП:
  // After memory ran out, the view field is shown up to its 1000th element.
  int limit = m.completion == MemoryExhausted ? 1000 : -1;
  OutStream& out = trace_stream(m);
  // A run stopped by its step limit shows where it stood; one stopped by a
  // signal only when it was traced.
  bool limit_reached = m.stopped && !stop_requested(m);
  if (m.trace_switch == 0 || m.completion != NormalEnd || limit_reached) {
    print_step_header(m, m.steps);
    out.write(" cc=", 4);
    put_decimal(out, m.completion);
    out.write(" M=", 3);
    put_decimal(out, m.element_count);
    out.put('\n');
    print_range(m, view_label, m.next(VIEW_FIELD), m.prev(VIEW_FIELD), limit);
    print_range(m, burrow_label, m.next(BURROW), m.prev(BURROW));
  }
  if (m.completion != NormalEnd && !step_traced(m) && m.B1 != NIL && m.B2 != NIL) {
    print_step_header(m, int64_t(m.steps) + 1);
    out.put('\n');
    print_range(m, "I:", m.B1, m.B2, limit);
    m.trace_flag = 1;
  }
}

}  // namespace rf2
