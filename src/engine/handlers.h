// Every instruction handler, declared from the one instruction table.
#pragma once
#include "machine/machine.h"

namespace rf2 {
#define OP(handler, byte, letter, mnemonic, operands, name) Status handler(Machine& m);
#include "startup/ops.def"
#undef OP
}  // namespace rf2
