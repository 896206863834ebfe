// One step of the step loop: the initial view field, the set-up of a step
// from the leading activation, and its completion; the final report
// (report.cpp). Included by the step loop and the report.
#pragma once
#include <algorithm>
#include <cstring>

#include "isa/opcodes.h"
#include "machine/machine.h"
#include "machine/printer.h"

namespace rf2 {

// ---- the final report (report.cpp) -----------------------------------------

// Prints the "S:" line start of step `step`.
void print_step_header(Machine& m, int64_t step);
// Prints the final report and, after an abnormal end, the activation line
// of the step that ended the run.
void end_of_run(Machine& m);

// Is the next step traced?
inline bool step_traced(const Machine& m) { return m.steps + 1 >= m.trace_from; }

// ---- set-up and completion ---------------------------------------------------

// Makes the empty view field K, label, dot: one activation of the entry
// function at offset 0. False when the free list has too few elements.
inline bool build_initial_view_field(Machine& m) {
  Ref e1 = m.next(FREE_LIST);
  if (e1 == FREE_LIST) return false;
  Ref e2 = m.next(e1);
  if (e2 == FREE_LIST) return false;
  Ref e3 = m.next(e2);
  if (e3 == FREE_LIST) return false;
  m.at(e1).tag = TAG_K;
  m.at(e1).info = NIL;
  m.at(e2).tag = TAG_LABEL;
  m.at(e2).info = 0;
  m.at(e3).tag = TAG_DOT;
  m.at(e3).info = e1;
  m.next_activation = e3;
  Ref rest = m.next(e3);
  m.at(FREE_LIST).next = rest;
  m.at(rest).prev = FREE_LIST;
  m.at(VIEW_FIELD).next = e1;
  m.at(e1).prev = VIEW_FIELD;
  m.at(e3).next = VIEW_FIELD;
  m.at(VIEW_FIELD).prev = e3;
  m.completion = NormalEnd;
  return true;
}

// Ends a step that raised a fault as an abnormal end: the activation line
// then shows the whole activation, as after any step that found no sentence.
inline void end_with_fault(Machine& m) {
  m.completion = AbnormalEnd;
  m.B1 = m.table[1];
  m.B2 = m.table[2];
}

// The registers every step starts from, for the activation K..dot found
// in list memory `mem`: element table entries 0 to 2 (left neighbour, K
// sign, dot), the activation chain after it, the table top, the sentinel
// alone on the backtrack stack, no activation closed yet.
[[gnu::always_inline]] inline void enter_activation(Machine& m, const Link* mem, Ref dot, Ref k) {
  m.table[2] = dot;
  m.table[1] = k;
  m.next_activation = m.successor = mem[k].info;
  m.table[0] = mem[k].prev;
  m.table_top = kStepEntries;
  m.depth = 1;
  m.last_closed = NIL;
}

// The code offset at which the code at `base` starts to run: past a
// function descriptor, as skip descriptor would pass over it, when it lies
// whole in the image; a cut-off one is left to that instruction, which
// reports it.
[[gnu::always_inline]] inline int32_t code_start(const Machine& m, int32_t base) {
  if (m.buffer[base] == kOps[OPI_op_skip_descriptor].byte) {
    int32_t after = base + 2 + m.buffer[base + 1];
    if (after <= image_length_of(m)) return after - base;
  }
  return 0;
}

// The same as an instruction position (base plus that offset), through the
// code starts of the machine; `base` lies in the image. They keep it for
// each offset once it is known, when the instruction there fits in the
// image (starts at or before the code limit, or is not cut off by the image
// end), so that the dispatch of a known start needs no length check. A
// start at position 0, and one whose instruction does not fit, read as not
// yet known and are found anew each time.
[[gnu::always_inline]] inline int32_t known_code_start(Machine& m, uint32_t base) {
  uint32_t c = m.code_starts[base];
  if (c == 0) [[unlikely]] {
    c = base + uint32_t(code_start(m, int32_t(base)));
    if (int32_t(c) <= m.code_limit || int32_t(c) + kMinLength[m.buffer[c]] <= m.image_length)
      m.code_starts[base] = uint16_t(c);
  }
  return int32_t(c);
}

// The set-up of an untraced step whose activation is sound (its dot and K
// sign are elements, a label follows the K sign and names an offset in the
// image): the same registers as set_up_step below, with nothing to print
// and nothing to report. False, with nothing changed, for any other step,
// which then takes the whole set-up.
[[gnu::always_inline]] inline bool set_up_plain_step(Machine& m, Ref dot) {
  if (!m.valid(dot)) return false;
  Ref k = m.at(dot).info;
  if (!m.valid(k) || step_traced(m)) return false;
  Ref label = m.next(k);
  int32_t base = int32_t(m.at(label).info);
  if (m.at(label).tag != TAG_LABEL || base < 0 || base >= image_length_of(m)) return false;
  m.B1 = label;
  m.B2 = dot;
  enter_activation(m, m.mem, dot, k);
  m.cursor = FREE_LIST;
  m.code_base = base;
  m.pc = known_code_start(m, base) - base;
  return true;
}

// Sets the registers for the leading activation, whose dot is `dot`: the
// borders, element table entries 0 to 2, the sentinel backtrack entry, the
// code base and pc, the cursor; traces the step's start. False when the run
// ends here, with the completion code set.
[[gnu::always_inline]] inline bool set_up_step(Machine& m, Ref dot) {
  if (set_up_plain_step(m, dot)) [[likely]]
    return true;
  if (!m.valid(dot) || !m.valid(m.at(dot).info)) {
    // No activation can be named, so the report shows no activation line.
    raise_fault(m, FaultKind::BrokenChain);
    m.completion = AbnormalEnd;
    m.B1 = m.B2 = NIL;
    return false;
  }
  Ref k = m.at(dot).info;
  m.B2 = dot;
  // The sentinel entry: its table top, pc 0 and count never change, and its
  // borders, the K sign and the dot, are element table entries 1 and 2.
  enter_activation(m, m.mem, dot, k);
  m.B1 = m.next(k);
  if (m.at(m.B1).tag != TAG_LABEL) {
    m.completion = AbnormalEnd;
    return false;
  }
  if (step_traced(m)) {
    print_step_header(m, int64_t(m.steps) + 1);
    trace_stream(m).put('\n');
    print_range(m, "I:", k, dot);
    m.trace_flag = 1;
  }
  int32_t base = int32_t(m.at(m.B1).info);
  m.pc = 0;
  m.cursor = FREE_LIST;
  if (base < 0 || base >= image_length_of(m)) [[unlikely]] {
    m.code_base = 0;
    raise_fault(m, FaultKind::LabelOutside, base);
    m.fault_offset = base;
    end_with_fault(m);
    return false;
  }
  m.code_base = base;
  return true;
}

// Splices the replacement, the stretch after the free list head through the
// cursor, into the view field after the left neighbour; the finished
// activation K..dot goes to the front of the free list.
[[gnu::always_inline]] inline void complete_step(Machine& m) {
  if (m.trace_flag == 1) print_output_line(m, m.cursor == FREE_LIST, m.next(FREE_LIST), m.cursor);
  Ref rest = m.next(m.cursor);
  if (m.cursor != FREE_LIST) link_after(m, left_neighbour(m), m.next(FREE_LIST), m.cursor);
  Ref k = m.table[1], d = m.table[2];
  unlink_range(m, k, d);
  poison_freed(m.mem, m.mem_top, k, d);
  m.at(FREE_LIST).next = k;
  m.at(k).prev = FREE_LIST;
  m.at(d).next = rest;
  m.at(rest).prev = d;
  m.next_activation = m.successor;
  ++m.steps;
}

// Completes a step whose code is done when that needs no output line and
// raises no fault; false, with nothing changed, otherwise.
[[gnu::always_inline]] inline bool complete_plain_step(Machine& m) {
  if (m.trace_flag == 1 || m.open_brackets != NIL || m.open_signs != NIL) return false;
  complete_step(m);
  return true;
}

// The step bound: the dispatch and the step loop compare the step counter
// with stop_at alone after each step, and stop_at holds the lower of the
// step limit `limit` and the step count at which the next step is the first
// traced one; 0 once tracing has begun, so that every traced step comes
// back to the step loop; a negative value still means a signal. The step
// loop sorts out which of them was reached (bound_reached).
inline int64_t step_bound(const Machine& m, int64_t limit) {
  if (m.steps + 1 >= m.trace_from) return 0;
  return limit < m.trace_from - 1 ? limit : m.trace_from - 1;
}
// Sets stop_at to the step bound, unless a signal has stored its value
// there in the meantime (the compare and exchange keeps that).
inline void set_step_bound(Machine& m, int64_t seen, int64_t limit) {
  int64_t bound = step_bound(m, limit);
  if (seen >= 0 && bound != seen) m.stop_at.compare_exchange_strong(seen, bound);
}
// The step counter has reached stop_at: true when the run stops here, at a
// signal or the step limit; otherwise the bound was the start of the trace,
// and stop_at is set anew.
inline bool bound_reached(Machine& m, int64_t limit) {
  int64_t seen = m.stop_at.load(std::memory_order_relaxed);
  if (seen < 0 || m.steps >= limit) return true;
  set_step_bound(m, seen, limit);
  return false;
}

// Chains the steps in the dispatch: completes the step whose code is done,
// and sets up the next one when both are plain. Returns Go when the next
// step's code is to run now (the Machine holds its registers), Done when
// the step loop has to end the step itself, and Stepped when it is ended
// and the step loop goes on with the next activation, or stops there (at
// a step limit or a signal, which both lower stop_at).
[[gnu::always_inline]] inline Status chain_step(Machine& m) {
  if (!complete_plain_step(m)) return Done;
  Ref dot = m.next_activation;
  if (dot == NIL || m.steps >= m.stop_at.load(std::memory_order_relaxed) ||
      !set_up_plain_step(m, dot))
    return Stepped;
  return Go;
}

// Ends a step whose code returned `st`: completes it when the code is done
// (true), or sets the completion code of the run's end (false).
[[gnu::always_inline]] inline bool end_step(Machine& m, Status st) {
  // Every bracket and activation opened in a step is closed in it; one left
  // open would pair with elements of a later step's replacement.
  if (st == Done && (m.open_brackets != NIL || m.open_signs != NIL)) [[unlikely]]
    st = raise_fault(m, FaultKind::OpenAtStepEnd);
  if (st == Done) [[likely]] {
    complete_step(m);
    return true;
  }
  if (st == Exhausted) {
    m.completion = MemoryExhausted;
    // A built-in that ran out of memory used B1 and B2 as working
    // registers, and B1 names the first element it took from the free list
    // (or would have): the activation line of the final report shows the
    // call's argument as the call found it, not the free list and the
    // elements of earlier steps freed there.
    if (m.buffer[ip_of(m)] == kCallBuiltinByte) {
      m.B1 = m.arg_left;
      m.B2 = m.arg_right;
    }
  } else if (st == Fault)
    end_with_fault(m);
  else
    m.completion = AbnormalEnd;
  return false;
}

// The step loop, written once for the plain run (step_loop.cpp) and the
// profiled run (profile.cpp): `execute` runs the code of a step, and
// `after_step` sees every step's status before the loop acts on it. With two
// callers, set-up and completion of a step are inlined only when forced to.
// Stepped from `execute` says that the dispatch has ended the step itself
// (and maybe run more); the profiled run's dispatch never chains steps.
template <class Execute, class AfterStep>
inline void run_steps(Machine& m, Execute execute, AfterStep after_step) {
  // The sentinel entry; a pop of it takes its borders from entries 1 and 2.
  m.stack[0] = {NIL, NIL, kStepEntries, 0, kNotOpen};  // its position is never read
  m.trace_from = m.trace_switch == 0 ? m.trace_start : INT64_MAX;
  // The step limit, INT64_MAX for none (a signal before the run leaves a
  // negative value, which stops it at once, as before).
  const int64_t limit = m.stop_at.load(std::memory_order_relaxed);
  set_step_bound(m, limit, limit);
  // With a step limit, the first window of work begins with the first step.
  m.work = 0;
  m.work_step = 0;
  m.work_stop = limit != INT64_MAX ? kStepWork : UINT64_MAX;
  m.work_spent = false;
  // Instructions that start at or before this position always fit in the
  // image; only those after it need their length checked.
  m.code_limit = m.image_length - kMaxFixedLength;
  // No code start is known yet for the image now loaded; labels name
  // offsets below its length, which is at most kMaxImage.
  if (m.image_length > 0) {
    size_t entries = size_t(std::min(m.image_length, kMaxImage));
    std::memset(m.code_starts, 0, entries * sizeof m.code_starts[0]);
  }
  if (!build_initial_view_field(m)) {
    m.completion = MemoryExhausted;
    end_of_run(m);
    return;
  }
  for (Ref dot; (dot = m.next_activation) != NIL;) {
    if (!set_up_step(m, dot)) break;
    Status st = execute(m);
    after_step(m, st);
    if (st != Stepped && !end_step(m, st)) {
      // A signal cut a long search short (at a pop, or where an open
      // expression ran out), or the step used up its work under a step
      // limit: the run stops there, as it would at the step's end, and has
      // not failed.
      if (st == Fail && (stop_requested(m) || m.work_spent)) {
        m.completion = NormalEnd;
        m.stopped = true;
      }
      break;
    }
    // One compare serves the step limit, a signal and the start of the
    // trace, which all lower stop_at.
    if (m.steps >= m.stop_at.load(std::memory_order_relaxed)) [[unlikely]] {
      if (bound_reached(m, limit)) {
        m.stopped = m.next_activation != NIL;
        break;
      }
    }
  }
  end_of_run(m);
}

}  // namespace rf2
