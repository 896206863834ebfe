// The profile of a run as text (a table for standard error or a file) and as
// a self-contained HTML page with a bar chart and the same table.
#pragma once
#include <string>

#include "engine/engine.h"
#include "srcmap/srcmap.h"

namespace rf2 {

// With the image's source map: each function's FILE:LINE and its
// sentences (tried, matched, instructions, from the fetch counts), and the
// library's helpers (rf2-...) folded into the public library function they
// are part of, unless `helpers_apart`. Without a map nothing changes.
void attach_source(Profile& p, const srcmap::SourceMap& map, bool helpers_apart);

// The text table; the sentences of the first `sentence_rows` functions
// (the busiest) are listed under their rows.
std::string profile_text(const Profile& p, size_t sentence_rows = 5);
std::string profile_html(const Profile& p);

}  // namespace rf2
