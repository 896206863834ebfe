// The machine state of the interpreter: the list element record, list memory
// and every register, in one Machine object. Handlers are functions of the
// form Status f(Machine&).
#pragma once
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>

#include "isa/tags.h"
#include "machine/limits.h"
#include "machine/streams.h"

namespace rf2 {

// A reference is an index into list memory. NIL is the null reference;
// element 0 is a real element (the view field head).
using Ref = uint32_t;
constexpr Ref NIL = 0xFFFFFFFFu;

// One list element, 16 bytes. `head` marks list heads (never part of a list's
// content); walks that meet a head before their target have left the range.
// The head of an exchange cell keeps the image offset of the cell slot that
// names it in `cell_slot` (0 for every other element; a slot never starts at
// offset 0).
struct Link {
  uint32_t info;
  Ref prev;
  Ref next;
  uint8_t tag;
  uint8_t head;
  uint16_t cell_slot;
};
static_assert(sizeof(Link) == 16, "a list element costs 16 bytes");

// The fixed heads of the initial block.
constexpr Ref VIEW_FIELD = 0;
constexpr Ref FREE_LIST = 1;
constexpr Ref BURROW = 2;
constexpr Ref CELL_CHAIN = 3;

// Handler status. Fault is the interpreter's own: the image did something
// that no well-formed image does; the step loop ends the run with code 1.
// Stepped is the dispatch's own, never a handler's: it has completed the
// step itself (and maybe set up and run more), and the step loop goes on
// with the next activation.
enum Status : int32_t { Go = 0, Fail = 1, Exhausted = 2, Fault = 3, Done = 10, Stepped = 11 };

// Completion codes: how a run ended, and the interpreter's exit status.
enum Completion : int32_t { NormalEnd = 0, AbnormalEnd = 1, MemoryExhausted = 2 };

enum class FaultKind : int32_t {
  None,
#define FAULT(name, message) name,
#include "machine/faults.def"
#undef FAULT
};

// Element table entries 0 to 2 of every step: the left neighbour of the
// activation, its K sign and its dot. A step's own entries start above them.
constexpr int32_t kStepEntries = 3;

struct BacktrackEntry {
  Ref b1, b2;
  int32_t top;
  // The instruction position to resume at. The sentinel entry, the first,
  // resumes nowhere: no sentence applies; so does any other entry that
  // names the start of the function's code (code offset 0).
  int32_t ip;
  // Lengthenings made on this entry by lengthen open expression; bounds the
  // lengthening of an open expression whose range has no end. Only the entry
  // of an open expression, whose pair lies at `top`, may be lengthened: every
  // other entry starts at kNotOpen, past any count that lengthening allows,
  // so that the same one compare refuses it.
  uint32_t lengthenings;
};
constexpr uint32_t kNotOpen = 0x80000000u;
// List memory never holds kNotOpen elements (see set_up_list_memory).
static_assert(kDefaultElementBound < kNotOpen, "no open expression counts up to kNotOpen");

// A saved position, the entry that mark transplant position appends, holds
// the cursor with this bit set; an element reference never has it (list
// memory holds fewer than kNotOpen elements), and null has it too. So every
// reader that takes an entry for an element and tests it for null by its
// sign also refuses a saved position, and transplant expression refuses an
// entry that no mark wrote, both at no extra cost (see saved_position).
constexpr Ref kSavedPosition = 0x80000000u;
static_assert(kSavedPosition == kNotOpen, "a saved position is no element reference");
// With a step limit, the work one step may do: its backtracking pops, and
// the elements passed by the walks that backtracking repeats (compares with
// an earlier value, open expression searches, set tests). It is counted in
// windows of this many units: the pop that ends a window opens the next one,
// unless the window began in the same step, which then ends the run as the
// step limit does. A step is thus stopped after at least kStepWork units
// and at most twice that.
constexpr uint64_t kStepWork = uint64_t(1) << 25;

static_assert(kMaxImage <= 0xFFFF, "every cell slot offset fits a Link's cell_slot");

// The open files of a run. The file built-ins define the table and fill it;
// the machine owns it, so that destroying the machine flushes and closes
// every file, whichever way the run ended.
struct FileTableBase {
  virtual ~FileTableBase() = default;
};

struct Machine {
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // ---- list memory -------------------------------------------------------
  Link* mem = nullptr;      // list memory, reserved up front, never moves
  uint32_t mem_top = 0;     // elements allocated so far (valid refs are below)
  uint32_t mem_bound = 0;   // upper bound on mem_top
  size_t mem_reserved = 0;  // bytes reserved for list memory

  // ---- matching registers ------------------------------------------------
  Ref B1 = NIL, B2 = NIL;
  Ref table[kTableEntries];
  int32_t table_top = 0;
  BacktrackEntry stack[kBacktrackEntries];
  int32_t depth = 0;
  // Set when dispatch resumes a popped entry at lengthen open expression, the
  // only way that instruction may run.
  bool resumed = false;

  // ---- code registers ----------------------------------------------------
  int32_t code_base = 0;  // offset of the function's code in the image
  int32_t pc = 0;         // code offset of the instruction, from code_base

  // ---- activation registers ----------------------------------------------
  Ref next_activation = NIL;
  Ref successor = NIL;
  Ref last_closed = NIL;

  // ---- construction registers --------------------------------------------
  Ref cursor = FREE_LIST;
  Ref open_brackets = NIL;
  Ref open_signs = NIL;

  // ---- built-in call registers -------------------------------------------
  Ref arg_left = NIL, arg_right = NIL;
  Ref result_left = NIL, result_right = NIL;

  // ---- set-test registers ------------------------------------------------
  int32_t test_mode = 0;
  int32_t test_kind = 0;
  Ref test_start = NIL;
  Ref test_end = NIL;
  int32_t test_verdict = 0;

  // ---- run registers -----------------------------------------------------
  int32_t completion = NormalEnd;  // a Completion
  // The step counter and the trace start step are 64 bits wide: a long run
  // passes 2^31 steps, and its step numbers must still print right.
  int64_t steps = 0;
  int32_t trace_switch = -1;
  int64_t trace_start = 0;
  int64_t trace_from = INT64_MAX;  // first traced step: the start step, or none
  int32_t code_limit = 0;          // see the step loop's fetch
  int32_t trace_flag = 0;
  int32_t element_count = 0;
  // Long arithmetic's digit positions since it last arranged the free list,
  // and the free elements that arrangement walked (see free_operands).
  uint64_t arrange_credit = 0;
  uint64_t arrange_cost = 0;
  int32_t image_length = 0;
  // The step loop stops once the step counter reaches this value (a step
  // limit), and a signal handler stores a negative value into it: the next
  // step boundary or backtrack pop then ends the run. A relaxed load is a
  // plain load, and a lock-free atomic may be stored from a signal handler.
  std::atomic<int64_t> stop_at{INT64_MAX};
  bool stopped = false;  // the run ended at stop_at, not by itself

  // ---- program buffer and streams ----------------------------------------
  // The image and the result area after it; a separate line area keeps long
  // lines from running into stored results.
  uint8_t buffer[kProgramBuffer + kCodeSlack];
  uint8_t line_area[kProgramBuffer];
  OutStream* out = nullptr;
  OutStream* trace_out = nullptr;  // the trace and final report; null: out
  bool utf8_texts = false;         // own Russian texts in UTF-8, not CP866
  InStream* input = nullptr;       // the input file; null or at end when none
  InStream* console = nullptr;     // standard input

  // ---- files -------------------------------------------------------------
  std::unique_ptr<FileTableBase> files;  // created by the first open file

  // ---- faults ------------------------------------------------------------
  FaultKind fault = FaultKind::None;
  int32_t fault_arg = 0;
  int32_t fault_offset = 0;
  // Cap used by the fuzzer so that every input finishes; 0 means no cap.
  int64_t dispatch_cap = 0;  // instructions left to run; fuzzing builds only

  // ---- code starts -------------------------------------------------------
  // For each image offset that a label has named, the image position at
  // which the code there starts to run; 0 where none is known yet (the step
  // loop clears them as a run starts). An entry depends on the image
  // bytes at its offset and the next, and on the opcode byte at the position
  // it holds (whose instruction fits in the image), so that a write into the
  // image clears the entries of the bytes it changes and of those before
  // them, and those that hold a position it writes (forget_code_starts).
  uint16_t code_starts[kMaxImage];

  // ---- work of steps -----------------------------------------------------
  // The work of steps (kStepWork): counted by every pop and the walks named
  // there; the pop that finds it past work_stop looks at the window, which
  // began in step work_step. No window ends without a step limit. (Last,
  // so that the registers above keep their places.)
  uint64_t work = 0;
  uint64_t work_stop = UINT64_MAX;
  int64_t work_step = 0;
  bool work_spent = false;  // a step used up its work: the run stopped there

  // ---- element access ----------------------------------------------------
  Link& at(Ref r) { return mem[r]; }
  const Link& at(Ref r) const { return mem[r]; }
  bool valid(Ref r) const { return r < mem_top; }
  Ref next(Ref r) const { return mem[r].next; }
  Ref prev(Ref r) const { return mem[r].prev; }
};

// The left neighbour of the activation, the element before its K sign: the
// step's element table entry 0, which no instruction writes (every entry an
// instruction records lies at or above the table top, never below 3).
inline Ref left_neighbour(const Machine& m) { return m.table[0]; }

// Clears the code starts that the image bytes first..last feed, once they
// have been written: those of these offsets and of the one before, and
// those that hold a position among them (a start past a function
// descriptor, at most 257 bytes after its offset).
inline void forget_code_starts(Machine& m, int32_t first, int32_t last) {
  for (int32_t o = first - 1; o <= last; ++o)
    if (o >= 0 && o < kMaxImage) m.code_starts[o] = 0;
  for (int32_t o = first - 257; o < first - 1; ++o)
    if (o >= 0 && o < kMaxImage && m.code_starts[o] >= first && m.code_starts[o] <= last)
      m.code_starts[o] = 0;
}

// Elements allocated so far: every valid reference lies below.
inline uint32_t element_top(const Machine& m) { return m.mem_top; }
inline int32_t image_length_of(const Machine& m) { return m.image_length; }
// The instruction position: pc as a position in the program buffer.
inline int32_t ip_of(const Machine& m) { return m.code_base + m.pc; }
// The stream of the trace and the final report.
inline OutStream& trace_stream(Machine& m) { return m.trace_out ? *m.trace_out : *m.out; }
// True once a signal has asked the run to stop.
inline bool stop_requested(const Machine& m) {
  return m.stop_at.load(std::memory_order_relaxed) < 0;
}

// The sanitizer build (and a fuzzing build compiled with RF2_FUZZ_POISON)
// poisons the elements each step frees (its activation and what is left of
// its argument): a tag and info that no instruction or built-in makes, and
// that a copy keeps. Every element that is printed (the range printer) or
// written out as a byte (print, store, write file) is checked: a poisoned
// one there traps, as output that came from an element freed in an earlier
// step. Producers set tag and info of every element they take, so a live
// element is never poisoned. (The plain fuzzing build leaves it out: it
// finds, within seconds, a transplant of two entries that are no pair and
// so no range, which a constant-time move cannot tell from one.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RF2_ASAN_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RF2_ASAN_BUILD 1
#endif
#if defined(RF2_FUZZ_POISON) || (defined(RF2_ASAN_BUILD) && !defined(RF2_FUZZING))
#define RF2_POISON_FREED 1
#endif
constexpr uint8_t kPoisonTag = 0xEE;
constexpr uint32_t kPoisonInfo = 0xDEADBEEFu;
inline void poison_freed([[maybe_unused]] Link* mem, [[maybe_unused]] uint32_t top,
                         [[maybe_unused]] Ref k, [[maybe_unused]] Ref d) {
#ifdef RF2_POISON_FREED
  // The stretch k..d; a walk that leaves it (a broken image) stops at a head
  // or after as many elements as list memory holds.
  for (uint64_t budget = top; budget != 0; --budget) {
    if (k >= top || mem[k].head) return;
    mem[k].tag = kPoisonTag;
    mem[k].info = kPoisonInfo;
    if (k == d) return;
    k = mem[k].next;
  }
#endif
}
inline void check_not_freed([[maybe_unused]] const Link& e) {
#ifdef RF2_POISON_FREED
  if (e.tag == kPoisonTag && e.info == kPoisonInfo) __builtin_trap();
#endif
}

// The position that a saved-position entry holds; one that no mark wrote
// (an element or null) reads as a reference at or past mem_top.
inline Ref saved_position(Ref entry) { return entry ^ kSavedPosition; }

// The cold calls of the instruction handlers keep every register of their
// caller where the compiler allows it, so that a handler's fast path does
// not save and restore registers for them.
#if defined(__clang__) && defined(__x86_64__)
#define RF2_COLD_CALL __attribute__((preserve_most))
#else
#define RF2_COLD_CALL
#endif

// ---- list memory (list_memory.cpp) ------------------------------------------

// Reserves list memory for at most `bound` elements (0: the default bound),
// or fewer when the address space allows no more (the bound is then what was
// reserved), and lays out the initial block: four heads and n free elements
// in ascending order. Returns false when not even that block can be reserved.
bool set_up_list_memory(Machine& m, uint32_t n, uint32_t bound = 0);
// Appends n new elements after the free list's last element. Returns false,
// changing nothing, when list memory would pass its bound.
bool extend_free_list(Machine& m, uint32_t n);
// The same, but the new elements go to the front of the free list: for the
// built-ins that take their elements from its far end, so that the elements
// they have taken there stay one stretch.
bool extend_free_list_front(Machine& m, uint32_t n);

// The free list in runs of neighbouring elements (list_memory.cpp). Walks
// along the elements taken from the free list (copies at its front, long
// numbers at its end) run on in memory order where the list does; which
// free element stands where is seen nowhere else. In steps, while nothing
// is taken from the free list (the cursor is its head): mark_free_list
// reads it, counts its elements in `walked`, and is false unless it is
// plain (each element in list memory, no list head, each the previous
// link of its successor);
// outside_free_list then tells that none of `n` stretches of neighbouring
// elements (lo..hi, each element linked to e - 1 and e + 1 inside) holds a
// free element, and once they are cut out of their list,
// arrange_free_list relinks the free list with them, which join it. The
// longest run of neighbouring free elements goes to the front, the next
// longest to the end, the rest in memory order between them; only the ends
// of the runs found are linked anew.
struct NeighbourRun {
  Ref lo, hi;
};
bool mark_free_list(Machine& m, uint64_t& walked);
bool outside_free_list(const NeighbourRun* runs, int n);
void arrange_free_list(Machine& m, const NeighbourRun* runs, int n);

// Take an element: the element after the cursor becomes the newest element
// of the replacement. Returns false when the free list cannot be extended.
// The slow path of take an element: extends the free list after the cursor.
// (These cold calls return nothing: a value-returning function of this
// calling convention loses its result under some compilers.)
// Written once for the Machine and for the dispatch loop's registers (Regs),
// which hold their own cursor; machine_of names the Machine behind either.
RF2_COLD_CALL void extend_after_cursor(Machine& m);
inline Machine& machine_of(Machine& m) { return m; }
template <class M>
[[gnu::always_inline]] inline bool take_element(M& m) {
  Ref n = m.mem[m.cursor].next;
  if (n == FREE_LIST) [[unlikely]] {
    extend_after_cursor(machine_of(m));
    n = m.mem[m.cursor].next;
    if (n == FREE_LIST) return false;  // list memory is at its bound
  }
  m.cursor = n;
  return true;
}

// The exchange cell named by the 4-byte cell slot at image offset `slot`;
// false when the slot holds no cell of this run (cells.cpp).
bool cell_of_slot(const Machine& m, int32_t slot, Ref& head);

// Records a fault at the current code position and returns Fault.
RF2_COLD_CALL void record_fault(Machine& m, FaultKind kind, int32_t arg);
inline Status raise_fault(Machine& m, FaultKind kind, int32_t arg = 0) {
  record_fault(m, kind, arg);
  return Fault;
}

// Splices the stretch first..last out of its list.
inline void unlink_range(Machine& m, Ref first, Ref last) {
  Ref before = m.mem[first].prev, after = m.mem[last].next;
  m.mem[before].next = after;
  m.mem[after].prev = before;
}

// Links the stretch first..last in between `before` and its successor.
inline void link_after(Machine& m, Ref before, Ref first, Ref last) {
  Ref after = m.mem[before].next;
  m.mem[before].next = first;
  m.mem[first].prev = before;
  m.mem[last].next = after;
  m.mem[after].prev = last;
}

}  // namespace rf2
