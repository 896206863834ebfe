// The step loop: one step after another in activation chain order, each with
// set-up, dispatch through the opcode map, backtracking and completion.
#include "engine/engine.h"
#include "engine/handlers.h"
#include "startup/opcodes.h"

namespace rf2 {

// The dispatch loop is written once behind these macros, so that it builds
// either as a switch or, under GCC and Clang, with computed goto, where every
// handler ends with its own copy of the fetch and jump (each copy's indirect
// jump then predicts the instruction that usually follows that one).
#if defined(__GNUC__) && !defined(RF2_SWITCH_DISPATCH)
#define RF2_COMPUTED_GOTO 1
#define vmdispatch(x) goto* targets[kDispatchIndex[x]];
#define vmcase(handler) L_##handler:
#define vmdefault L_none:
#define vmbreak           \
  if (st == Go) {         \
    ++m.pc;               \
    FETCH;                \
    vmdispatch(op);       \
  }                       \
  goto status
#else
#define RF2_COMPUTED_GOTO 0
#define vmdispatch(x) switch (x)
#define vmcase(handler) case kOps[OPI_##handler].byte:
#define vmdefault default:
#define vmbreak break
#endif

static bool build_initial_view_field(Machine& m) {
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
  // The view field is empty: it becomes K, label, dot.
  m.at(VIEW_FIELD).next = e1;
  m.at(e1).prev = VIEW_FIELD;
  m.at(e3).next = VIEW_FIELD;
  m.at(VIEW_FIELD).prev = e3;
  m.completion = 0;
  return true;
}

// Reports a dispatch that the bound check stopped: pc outside the image, an
// instruction cut off by the image end, or a byte without an instruction.
static Status bad_position(Machine& m, int32_t pos, uint8_t op) {
  if (pos >= m.image_length) return raise_fault(m, FaultKind::PcPastEnd);
  return raise_fault(m, FaultKind::Truncated, op);
}

#ifdef RF2_FUZZING
// A crafted image can make one step search exponentially many paths; the
// fuzzer caps the instructions of a run so that every input finishes.
#define FUZZ_CAP \
  if (m.dispatch_cap && --m.dispatch_cap == 0) return raise_fault(m, FaultKind::DispatchCap)
#else
#define FUZZ_CAP (void)0
#endif

// Reads the opcode at pc; the bound check sends pc outside the image, an
// instruction cut off by the image end, and bytes without an instruction
// (length 1, handled below) to their faults.
#define FETCH                                                 \
  FUZZ_CAP;                                                   \
  pos = m.code_base + m.pc;                                   \
  op = code[pos];                                             \
  if (pos + kMinLength[op] > m.image_length) [[unlikely]]     \
    return bad_position(m, pos, op)

// Executes the function's code from pc until the step is complete (Done),
// the sentinel entry is popped (Fail), or the run must end (Exhausted, Fault).
static Status execute(Machine& m) {
  const uint8_t* code = m.buffer;
  int32_t pos;
  uint8_t op;
  Status st;
#if RF2_COMPUTED_GOTO
  static void* const targets[kOpCount + 1] = {
#define OP(handler, byte, letter, mnemonic, operands, name) &&L_##handler,
#include "startup/ops.def"
#undef OP
      &&L_none};
#endif
dispatch:
  FETCH;
  vmdispatch(op) {
#define OP(handler, byte, letter, mnemonic, operands, name) \
  vmcase(handler) st = handler(m);                          \
  vmbreak;
#include "startup/ops.def"
#undef OP
    vmdefault st = raise_fault(m, FaultKind::NoInstruction, op);
    vmbreak;
  }
  if (st == Go) [[likely]] {
    ++m.pc;
    goto dispatch;
  }
status:
  if (st == Done) return Done;
  if (st == Exhausted || st == Fault) return st;
  {
    // Backtrack: pop the newest entry and resume at its pc, without the +1.
    if (m.depth <= 0) m.depth = 1;  // the sentinel entry is still in memory
    const BacktrackEntry& e = m.stack[--m.depth];
    m.B1 = e.b1;
    m.B2 = e.b2;
    m.table_top = e.top;
    m.pc = e.pc;
    if (e.pc == 0) return Fail;
    // Only a resumed entry may run lengthen open expression.
    m.resumed = code[m.code_base + m.pc] == 0x4B;
  }
  goto dispatch;
}

static void complete_step(Machine& m) {
  if (m.trace_flag == 1)
    print_output_line(m, m.cursor == FREE_LIST, m.next(FREE_LIST), m.cursor);
  Ref rest = m.next(m.cursor);
  if (m.cursor != FREE_LIST) link_after(m, m.left_neighbour, m.next(FREE_LIST), m.cursor);
  // The finished activation K..D goes to the front of the free list.
  Ref k = m.table[1], d = m.table[2];
  unlink_range(m, k, d);
  m.at(FREE_LIST).next = k;
  m.at(k).prev = FREE_LIST;
  m.at(d).next = rest;
  m.at(rest).prev = d;
  m.next_activation = m.successor;
  ++m.steps;
}

static void print_step_header(Machine& m, int64_t step) {
  m.out->write("\nS:", 3);
  put_decimal(*m.out, step);
}

static bool step_traced(const Machine& m) {
  return m.trace_switch == 0 && int64_t(m.steps) + 1 >= m.trace_start;
}

static void end_of_run(Machine& m) {
  static const char view_label[] = "\x8F\x87:";       // ПЗ:
  static const char burrow_label[] = "\x8A\x8E\x8F:";  // КОП:
  int limit = m.completion == 2 ? 1000 : -1;
  if (m.trace_switch == 0 || m.completion != 0) {
    print_step_header(m, m.steps);
    m.out->write(" cc=", 4);
    put_decimal(*m.out, m.completion);
    m.out->write(" M=", 3);
    put_decimal(*m.out, m.element_count);
    m.out->put('\n');
    print_range(m, view_label, m.next(VIEW_FIELD), m.prev(VIEW_FIELD), limit);
    print_range(m, burrow_label, m.next(BURROW), m.prev(BURROW));
  }
  if (m.completion != 0 && !step_traced(m) && m.B1 != NIL && m.B2 != NIL) {
    print_step_header(m, int64_t(m.steps) + 1);
    m.out->put('\n');
    print_range(m, "I:", m.B1, m.B2, limit);
    m.trace_flag = 1;
  }
}

// Ends a step that raised a fault as an abnormal end: the activation line
// then shows the whole activation, as after any step that found no sentence.
static void end_with_fault(Machine& m) {
  m.completion = 1;
  m.B1 = m.stack[0].b1;
  m.B2 = m.stack[0].b2;
}

void run(Machine& m) {
  if (!build_initial_view_field(m)) {
    m.completion = 2;
    end_of_run(m);
    return;
  }
  for (;;) {
    Ref dot = m.next_activation;
    if (dot == NIL) break;
    if (!m.valid(dot) || !m.valid(m.at(dot).info)) {
      // No activation can be named, so the report shows no activation line.
      raise_fault(m, FaultKind::BrokenChain);
      m.completion = 1;
      m.B1 = m.B2 = NIL;
      break;
    }
    Ref k = m.at(dot).info;
    m.B2 = m.table[2] = dot;
    m.table[1] = k;
    m.next_activation = m.successor = m.at(k).info;
    m.table[0] = m.left_neighbour = m.prev(k);
    m.table_top = 3;
    m.stack[0] = {k, dot, 3, 0, 0};
    m.depth = 1;
    m.B1 = m.next(k);
    if (m.at(m.B1).tag != TAG_LABEL) {
      m.completion = 1;
      break;
    }
    if (step_traced(m)) {
      print_step_header(m, int64_t(m.steps) + 1);
      m.out->put('\n');
      print_range(m, "I:", k, dot);
      m.trace_flag = 1;
    }
    int32_t base = int32_t(m.at(m.B1).info);
    m.pc = 0;
    m.cursor = FREE_LIST;
    m.last_closed = NIL;
    if (base < 0 || base >= m.image_length) [[unlikely]] {
      m.code_base = 0;
      raise_fault(m, FaultKind::LabelOutside, base);
      m.fault_offset = base;
      end_with_fault(m);
      break;
    }
    m.code_base = base;
    Status st = execute(m);
    // Every bracket and activation opened in a step is closed in it; one left
    // open would pair with elements of a later step's replacement.
    if (st == Done && (m.open_brackets != NIL || m.open_signs != NIL)) [[unlikely]]
      st = raise_fault(m, FaultKind::OpenAtStepEnd);
    if (st == Done) [[likely]] {
      complete_step(m);
      if (m.step_cap && m.steps >= m.step_cap) break;
      continue;
    }
    if (st == Exhausted) {
      m.completion = 2;
    } else if (st == Fault) {
      end_with_fault(m);
    } else {
      m.completion = 1;
    }
    break;
  }
  end_of_run(m);
}

}  // namespace rf2
