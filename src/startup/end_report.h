// The report of a run that did not end normally, on standard error, in the
// GNU form FILE:LINE:COLUMN: error: ... (with a source map; without one the
// image, the function and the code offset): why no sentence applied, with a
// note for each sentence at the pattern element where it gave up, the
// pending activations, a built-in's refusal, the step of a stop or of
// exhausted memory, the source position of a fault.
#pragma once
#include <string>

#include "machine/machine.h"
#include "srcmap/srcmap.h"

namespace rf2 {

// Finds the source map of an image read from `image_path`, after its run:
// the file `map_option` names, or the one beside the image
// (srcmap::map_name). An image without a map beside it has none (no
// warning); a map that cannot be read or belongs to other bytes (the
// image's cell slots, which the run fills, taken as zeros) leaves `map`
// empty with one line in `warning`.
void find_source_map(const std::string& image_path, const std::string& map_option, const Machine& m,
                     srcmap::SourceMap& map, std::string& warning);

// How the run ended, beyond the machine's registers.
struct EndOfRun {
  bool interrupted = false;  // by a signal
  bool step_limit = false;   // at the step limit
};

// The report's text, line by line, or nothing after a normal end. Replays
// matching on the machine (only its matching registers change).
std::string end_report(Machine& m, const srcmap::SourceMap& map, const std::string& image_name,
                       const EndOfRun& how);

// An expression of list memory from `first` to `last` in source notation:
// strings as 'abc', numbers, /labels/, brackets, <activations>; cut with
// "..." past `limit` bytes.
std::string source_notation(const Machine& m, const srcmap::SourceMap& map, Ref first, Ref last,
                            size_t limit = 60);

}  // namespace rf2
