// The profile of a run as text (a table for standard error or a file) and as
// a self-contained HTML page with the same table and a bar chart.
#pragma once
#include <string>

#include "engine/engine.h"

namespace rf2 {

std::string profile_text(const Profile& p);
std::string profile_html(const Profile& p);

}  // namespace rf2
