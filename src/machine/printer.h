// The range printer: the one textual form in which the interpreter shows
// expressions (trace lines and the final report), and the text of a fault.
#pragma once
#include <cstdint>
#include <string>

#include "machine/machine.h"

namespace rf2 {

// Prints label, then " " and the printed form of each element from first
// through last, then a line feed. limit < 0 prints the whole range. An empty
// range is one whose first element's prev is the last element.
void print_range(Machine& m, const char* label, Ref first, Ref last, int limit = -1);

// Prints the "O:" line of a traced step for the stretch first..last, or
// "O:\n" when `empty`, and clears the trace flag.
void print_output_line(Machine& m, bool empty, Ref first, Ref last);

// The text of the fault recorded in the machine, e.g.
// "no instruction 0x07 at offset 212"; empty when there is none.
std::string fault_text(const Machine& m);

// The interpreter's own Russian texts are stored as CP866 bytes; this gives
// their UTF-8 form (bytes that are no Cyrillic letter stay as they are).
std::string cp866_to_utf8(const char* text, size_t n);
// Writes an own text (CP866 bytes, zero-ended) to out: as it is, or in UTF-8
// when the machine's utf8_texts is set.
void put_text(Machine& m, OutStream& out, const char* cp866);

// Decimal digits of v into out.
void put_decimal(OutStream& out, int64_t v);

}  // namespace rf2
