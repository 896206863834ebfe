// The replay of one sentence's matching after a run ended because no
// sentence applied: the switch form of the dispatch loop compiled once more,
// with a hook in its fetch that records the furthest instruction of the
// sentence that ran and stops at the sentence's edges. Only the report of a
// failed run comes here; the runs themselves never do.
#undef RF2_DISPATCH_TAILCALL
#undef RF2_DISPATCH_GOTO
#undef RF2_DISPATCH_SWITCH
#define RF2_DISPATCH_SWITCH 1

#include "engine/engine.h"
#include "isa/opcodes.h"
#include "machine/regs.h"

namespace rf2 {
namespace {

// The sentence being replayed and what it reached; one replay at a time.
struct Replay {
  int32_t start = 0, match_end = 0, end = 0;
  MatchReplay seen;
};
Replay replay;

constexpr uint8_t kAlternative = kOps[OPI_op_alternative].byte, kFailOp = kOps[OPI_op_fail].byte;

// True when the replay stops before the instruction at ip: the sentence has
// given up (its code is left, towards the next sentence) or has matched (its
// construction is reached).
bool replay_stops(const Regs& r, int32_t ip, uint8_t op) {
  if (ip < replay.start || ip >= replay.end) return true;
  if (ip >= replay.match_end) {
    replay.seen.matched = true;
    return true;
  }
  // The alternatives and the failures of a hop stand for no element.
  if (op != kAlternative && op != kFailOp && ip > replay.seen.furthest) {
    replay.seen.furthest = ip;
    replay.seen.op = op;
    replay.seen.b1 = r.B1;
    replay.seen.b2 = r.B2;
  }
  return false;
}

}  // namespace
}  // namespace rf2

#define RF2_COUNT_INSTRUCTION(op)  \
  do {                             \
    if (replay_stops(m, ip, op)) { \
      m.store();                   \
      return Fail;                 \
    }                              \
  } while (0)
#define RF2_CHAIN_STEPS 0

#include "engine/dispatch.h"

namespace rf2 {

MatchReplay replay_match(Machine& m, int32_t start, int32_t match_end, int32_t end) {
  replay = Replay{start, match_end, end, {}};
  // The code replayed lies in the image, after the function's start.
  if (start < m.code_base || start > match_end || match_end > end || end > m.image_length)
    return replay.seen;
  // The registers of the failed step's start: its argument between the
  // label and the dot, the element table at its step entries, the sentinel
  // alone on the backtrack stack.
  Ref k = m.table[1], dot = m.table[2];
  if (!m.valid(k) || !m.valid(dot) || !m.valid(m.next(k))) return replay.seen;
  m.B1 = m.next(k);
  m.B2 = dot;
  m.table_top = kStepEntries;
  m.depth = 1;
  m.stack[0] = {NIL, NIL, kStepEntries, 0, kNotOpen};
  m.resumed = false;
  m.pc = start - m.code_base;
  int64_t cap = m.dispatch_cap;
  execute(m);
  m.dispatch_cap = cap;
  replay.seen.ran = true;
  return replay.seen;
}

}  // namespace rf2
