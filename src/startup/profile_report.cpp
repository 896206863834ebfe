// The profile report. The share of a function is its part of all the
// instructions dispatched in the run, in percent with one decimal.
#include "startup/profile_report.h"

#include <cstdio>

namespace rf2 {

// Renders one Profile in two forms, a plain text table and a self-contained HTML page with a table
// and an SVG bar chart. Both walk p.functions in the order given and take their percentages from
// share_text, so the figures agree between them. Numbers are formatted in fixed buffers, while
// function names are appended to the std::string directly and may have any length; in the page
// they pass through escape first. A run without instructions yields shares of 0.0% instead of a
// division by zero.
static std::string share_text(const FunctionProfile& f, const Profile& p) {
  char s[32];
  // 250 of 2000 instructions give 12.5%; 1 of 3000 rounds down to 0.0%.
  double share = p.instructions ? 100.0 * double(f.instructions) / double(p.instructions) : 0.0;
  std::snprintf(s, sizeof s, "%.1f%%", share);
  return s;
}

std::string profile_text(const Profile& p) {
  std::string t;
  char line[256];
  std::snprintf(line, sizeof line, "profile: %llu steps, %llu instructions dispatched\n",
                (unsigned long long)p.steps, (unsigned long long)p.instructions);
  t += line;
  std::snprintf(line, sizeof line, "%-24s %12s %14s %7s %10s %14s\n", "function", "steps",
                "instructions", "share", "resumed", "built-in calls");
  t += line;
  // The row's format starts with a blank and then repeats the header's widths from the second
  // column on, so it lines up once the name fills 24 characters.
  for (const FunctionProfile& f : p.functions) {
    // A name longer than its column pushes the numbers on; they stay readable.
    std::snprintf(line, sizeof line, " %12llu %14llu %7s %10llu %14llu\n",
                  (unsigned long long)f.steps, (unsigned long long)f.instructions,
                  share_text(f, p).c_str(), (unsigned long long)f.resumed,
                  (unsigned long long)f.builtin_calls);
    std::string name = f.name;
    // Only shorter names are resized, because resize would cut a longer one down to 24.
    if (name.size() < 24) name.resize(24, ' ');
    t += name;
    t += line;
  }
  return t;
}

// Names are the program's own bytes; only the characters that HTML gives a
// meaning are escaped.
static std::string escape(const std::string& s) {
  std::string e;
  // One pass over the input, so the '&' of an entity just written is not escaped again: "a<b"
  // becomes "a&lt;b".
  for (char c : s) {
    switch (c) {
      case '&': e += "&amp;"; break;
      case '<': e += "&lt;"; break;
      case '>': e += "&gt;"; break;
      case '"': e += "&quot;"; break;
      default: e += c;
    }
  }
  return e;
}

// Builds the page from top to bottom in one string: style, summary, table, chart. With no
// functions the table body is empty and the chart holds no bars.
std::string profile_html(const Profile& p) {
  std::string h;
  char buf[512];
  h += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>rf2 profile</title>\n"
       "<style>\n"
       "body { font: 14px sans-serif; margin: 1.5em; color: #222; background: #fff; }\n"
       "table { border-collapse: collapse; margin-bottom: 1.5em; }\n"
       "th, td { padding: 3px 10px; border-bottom: 1px solid #ddd; }\n"
       "td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }\n"
       "svg text { font: 12px sans-serif; fill: #222; }\n"
       "rect.bar { fill: #2a6fdb; }\n"
       "</style></head><body>\n<h1>rf2 profile</h1>\n";
  std::snprintf(buf, sizeof buf,
                "<p id=\"summary\"><span id=\"steps\">%llu</span> steps, "
                "<span id=\"instructions\">%llu</span> instructions dispatched</p>\n",
                (unsigned long long)p.steps, (unsigned long long)p.instructions);
  h += buf;
  h += "<table id=\"profile\">\n<thead><tr><th>function</th><th class=\"n\">steps</th>"
       "<th class=\"n\">instructions</th><th class=\"n\">share</th><th class=\"n\">resumed</th>"
       "<th class=\"n\">built-in calls</th></tr></thead>\n<tbody>\n";
  for (const FunctionProfile& f : p.functions) {
    h += "<tr><td class=\"name\">" + escape(f.name) + "</td>";
    std::snprintf(buf, sizeof buf,
                  "<td class=\"n\">%llu</td><td class=\"n\">%llu</td><td class=\"n\">%s</td>"
                  "<td class=\"n\">%llu</td><td class=\"n\">%llu</td></tr>\n",
                  (unsigned long long)f.steps, (unsigned long long)f.instructions,
                  share_text(f, p).c_str(), (unsigned long long)f.resumed,
                  (unsigned long long)f.builtin_calls);
    h += buf;
  }
  h += "</tbody></table>\n";
  // The chart: one bar a function, its length its share of the instructions.
  const int label_width = 200, bar_width = 500, row = 24;
  // Three functions need 3 * 24 + 10 = 82 pixels; the 10 leaves a margin of 5 above the first row.
  int height = int(p.functions.size()) * row + 10;
  std::snprintf(buf, sizeof buf,
                "<svg id=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" "
                "height=\"%d\" role=\"img\" aria-label=\"share of instructions by function\">\n",
                label_width + bar_width + 80, height);
  h += buf;
  int y = 5;
  for (const FunctionProfile& f : p.functions) {
    double share = p.instructions ? double(f.instructions) / double(p.instructions) : 0.0;
    // A share of 0.125 gives a bar of 62.5 pixels, with its percentage written at x = 200 + 62.5 +
    // 6 = 268.5. A full bar puts it at 706, inside the 780 pixel width that the extra 80 provides.
    double w = share * bar_width;
    // One instruction in 10000 would be 0.05 pixels wide and is drawn as 1; a function with no
    // instructions keeps width 0.
    if (w < 1 && f.instructions > 0) w = 1;  // every function that ran shows
    // The label ends 6 pixels left of the bars, so a long name grows to the left and does not run
    // over its bar.
    h += "<text x=\"" + std::to_string(label_width - 6) + "\" y=\"" + std::to_string(y + 15) +
         "\" text-anchor=\"end\">" + escape(f.name) + "</text>";
    std::snprintf(buf, sizeof buf,
                  "<rect class=\"bar\" x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"%d\"/>"
                  "<text x=\"%.1f\" y=\"%d\">%s</text>\n",
                  label_width, y, w, row - 6, label_width + w + 6, y + 15,
                  share_text(f, p).c_str());
    h += buf;
    // Each row takes 24 pixels, of which the bar fills 18; the step must match the one used for
    // height, or the last bars fall outside the picture.
    y += row;
  }
  h += "</svg>\n</body></html>\n";
  return h;
}

}  // namespace rf2
