// Every instruction handler. Those of the hot instructions are inline and
// take the dispatch loop's registers (Regs); the rest take the Machine.
#pragma once
#include "construct/activations.h"
#include "construct/copy.h"
#include "construct/elements.h"
#include "construct/heads.h"
#include "match/brackets.h"
#include "match/open.h"
#include "match/sets.h"
#include "match/symbols.h"
#include "match/variables.h"

namespace rf2 {

// Runs a handler from the dispatch loop: an inline one on the loop's
// registers, any other on the machine, with the registers stored before and
// loaded after.
template <Status (*H)(Regs&)>
[[gnu::always_inline]] inline Status call_handler(Regs& r) {
  return H(r);
}
template <Status (*H)(Machine&)>
[[gnu::always_inline]] inline Status call_handler(Regs& r) {
  r.store();
  Status s = H(r.machine);
  r.load();
  return s;
}

}  // namespace rf2
