// The step loop: one step after another in activation chain order, each with
// set-up, dispatch through the opcode map, backtracking and completion.
#include <array>

#include "engine/engine.h"
#include "engine/handlers.h"
#include "machine/regs.h"
#include "isa/opcodes.h"

namespace rf2 {

// Three forms of dispatch run the same handlers. Under clang, every handler
// is a small function of its own that gets the hot registers as arguments
// and ends with a guaranteed tail call of the next instruction's handler, so
// the registers never leave machine registers (the fastest form; see
// bench/RESULTS.md). Otherwise one dispatch loop is written behind the
// macros below: with computed goto under GCC, where every handler ends with
// its own copy of the fetch and jump, so that each copy's indirect jump
// predicts the instruction that usually follows that one; or as a plain
// switch (RF2_SWITCH_DISPATCH), which any compiler builds.
#if defined(__clang__) && !defined(RF2_SWITCH_DISPATCH) && !defined(RF2_NO_TAIL_CALLS)
#define RF2_TAIL_CALLS 1
#else
#define RF2_TAIL_CALLS 0
#endif
#if RF2_TAIL_CALLS
#define RF2_COMPUTED_GOTO 0
#elif defined(__GNUC__) && !defined(RF2_SWITCH_DISPATCH)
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

// Backtracking: pops the newest entry, to resume at its pc without the +1.
// False when that entry is the sentinel: no sentence applies; the
// registers are stored then.
[[gnu::always_inline]] static inline bool pop_backtrack(Regs& r) {
  Machine& m = r.machine;
  if (m.depth <= 0) m.depth = 1;  // the sentinel entry is still in memory
  const BacktrackEntry& e = m.stack[--m.depth];
  r.B1 = e.b1;
  r.B2 = e.b2;
  m.table_top = e.top;
  r.pc = m.code_base + e.pc;
  if (e.pc == 0) {
    r.store();
    return false;
  }
  // Only a resumed entry may run lengthen open expression.
  m.resumed = r.buffer[r.pc] == 0x4B;
  return true;
}

// Reports a dispatch that the bound check stopped: pc outside the image, an
// instruction cut off by the image end, or a byte without an instruction.
static Status bad_position(Regs& m, int32_t pos, uint8_t op) {
  if (pos >= image_length_of(m)) return raise_fault(m, FaultKind::PcPastEnd);
  return raise_fault(m, FaultKind::Truncated, op);
}

#if !RF2_TAIL_CALLS
#ifdef RF2_FUZZING
// A crafted image can make one step search exponentially many paths; the
// fuzzer caps the instructions of a run so that every input finishes.
#define FUZZ_CAP \
  if (machine.dispatch_cap && --machine.dispatch_cap == 0) \
    return raise_fault(m, FaultKind::DispatchCap)
#else
#define FUZZ_CAP (void)0
#endif

// Reads the opcode at pc; the bound check sends pc outside the image, an
// instruction cut off by the image end, and bytes without an instruction
// (length 1, handled below) to their faults.
#define FETCH                                                 \
  FUZZ_CAP;                                                   \
  pos = m.pc;                                                 \
  op = code[pos];                                             \
  if (pos > m.machine.code_limit &&                           \
      pos + kMinLength[op] > image_length_of(m)) [[unlikely]]     \
    return bad_position(m, pos, op)

// Executes the function's code from pc until the step is complete (Done),
// the sentinel entry is popped (Fail), or the run must end (Exhausted, Fault).
static Status execute(Machine& machine) {
  Regs m(machine);
  const uint8_t* code = m.buffer;
  int32_t pos;
  uint8_t op;
  Status st;
#if RF2_COMPUTED_GOTO
  static void* const targets[kOpCount + 1] = {
#define OP(handler, byte, letter, mnemonic, operands, name) &&L_##handler,
#include "isa/ops.def"
#undef OP
      &&L_none};
#endif
dispatch:
  FETCH;
  vmdispatch(op) {
#define OP(handler, byte, letter, mnemonic, operands, name) \
  vmcase(handler) st = call_handler<handler>(m);            \
  vmbreak;
#include "isa/ops.def"
#undef OP
    vmdefault st = raise_fault(m, FaultKind::NoInstruction, op);
    vmbreak;
  }
  if (st == Go) [[likely]] {
    ++m.pc;
    goto dispatch;
  }
  goto status;  // the computed-goto handlers jump here directly
status:
  if (st == Done || st == Exhausted || st == Fault) {
    m.store();
    return st;
  }
  if (!pop_backtrack(m)) return Fail;
  goto dispatch;
}

#endif  // !RF2_TAIL_CALLS

#if RF2_TAIL_CALLS
// Tail-call dispatch: every handler is its own small function that receives
// the hot registers as arguments and ends by calling the next instruction's
// handler as a tail call, so the registers never leave machine registers.
#define TAIL_PARAMS Machine &mm, Link *mem, Ref b1, Ref b2, Ref cur, int32_t pc
using TailHandler = Status (*)(TAIL_PARAMS);
extern const std::array<TailHandler, 256> kTailTable;

[[gnu::noinline]] static Status tail_bad_position(Machine& mm, Link* mem, Ref b1, Ref b2, Ref cur,
                                                 int32_t pos) {
  Regs r(mm, mem, b1, b2, cur, pos);
  return bad_position(r, pos, r.buffer[pos]);
}

#ifdef RF2_FUZZING
#define TAIL_FUZZ_CAP(r)                                              \
  if (r.machine.dispatch_cap && --r.machine.dispatch_cap == 0) \
  return raise_fault(r, FaultKind::DispatchCap)
#else
#define TAIL_FUZZ_CAP(r) (void)0
#endif

// Continues with the instruction at r.pc.
#define TAIL_DISPATCH(r)                                                              \
  do {                                                                                \
    TAIL_FUZZ_CAP(r);                                                                 \
    int32_t pos_ = r.pc;                                                              \
    uint8_t op_ = r.buffer[pos_];                                                     \
    if (pos_ > r.machine.code_limit &&                                                \
        pos_ + kMinLength[op_] > r.machine.image_length) [[unlikely]]                 \
      return tail_bad_position(r.machine, r.mem, r.B1, r.B2, r.cursor, pos_);          \
    [[clang::musttail]] return kTailTable[op_](r.machine, r.mem, r.B1, r.B2, r.cursor, \
                                               pos_);                                \
  } while (0)

// Backtracking: pops the newest entry and resumes at its pc.
static Status tail_pop(TAIL_PARAMS) {
  Regs r(mm, mem, b1, b2, cur, pc);
  if (!pop_backtrack(r)) return Fail;
  TAIL_DISPATCH(r);
}

template <auto H>
static Status tail_op(TAIL_PARAMS) {
  Regs r(mm, mem, b1, b2, cur, pc);
  Status st = call_handler<H>(r);
  if (st == Go) [[likely]] {
    ++r.pc;
    TAIL_DISPATCH(r);
  }
  // A fault has stored the registers already.
  if (st == Fault) return st;
  if (st == Done || st == Exhausted) {
    r.store();
    return st;
  }
  [[clang::musttail]] return tail_pop(mm, r.mem, r.B1, r.B2, r.cursor, r.pc);
}

static Status tail_none(TAIL_PARAMS) {
  Regs r(mm, mem, b1, b2, cur, pc);
  return raise_fault(r, FaultKind::NoInstruction, r.buffer[pc]);
}

static constexpr std::array<TailHandler, 256> build_tail_table() {
  std::array<TailHandler, 256> table{};
  for (auto& e : table) e = tail_none;
#define OP(handler, byte, letter, mnemonic, operands, name) table[byte] = tail_op<handler>;
#include "isa/ops.def"
#undef OP
  return table;
}
const std::array<TailHandler, 256> kTailTable = build_tail_table();

static Status execute(Machine& machine) {
  Regs r(machine);
  TAIL_FUZZ_CAP(r);
  int32_t pos = r.pc;
  uint8_t op = r.buffer[pos];
  if (pos + kMinLength[op] > machine.image_length) [[unlikely]]
    return bad_position(r, pos, op);
  return kTailTable[op](machine, r.mem, r.B1, r.B2, r.cursor, pos);
}
#endif  // RF2_TAIL_CALLS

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

static bool step_traced(const Machine& m) { return m.steps + 1 >= m.trace_from; }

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
  m.stack[0] = {NIL, NIL, 3, 0, 0, false};
  m.trace_from = m.trace_switch == 0 ? m.trace_start : INT64_MAX;
  // Instructions that start at or before this position always fit in the
  // image; only those after it need their length checked.
  m.code_limit = m.image_length - kMaxFixedLength;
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
    // The sentinel entry; its table top, pc 0 and count never change.
    m.stack[0].b1 = k;
    m.stack[0].b2 = dot;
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
    if (base < 0 || base >= image_length_of(m)) [[unlikely]] {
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
