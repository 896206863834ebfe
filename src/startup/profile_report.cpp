// The profile report. The share of a function is its part of all the
// instructions dispatched in the run, in percent with one decimal. Steps
// are the steps completed, as the step counter counts them: a run that ends
// because no sentence applies counts the failing activation's instructions
// but not its step.
#include "startup/profile_report.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace rf2 {

// Completes a run's profile with source positions and sentence counts, and renders it as plain
// text or as an HTML page. attach_source goes first: it reads the counts in p.fetched by code
// offset, appends sentence rows to the functions and, unless helpers are to stay apart, folds
// library helpers into their owners. It appends, so a second call on the same profile would double
// the sentences. profile_text and profile_html then only read the profile, in the order its
// functions have; with an empty map nothing is attached and they show bare names. Shares in both
// are parts of p.instructions.
void attach_source(Profile& p, const srcmap::SourceMap& map, bool helpers_apart) {
  if (map.empty()) return;
  // Sums the counts over the offsets from `from` up to but not including `to`, clipped to the
  // recorded range, so map offsets outside it add nothing.
  auto counted = [&](int32_t from, int32_t to) {
    uint64_t n = 0;
    for (int32_t i = std::max(from, 0); i < to && size_t(i) < p.fetched.size(); ++i)
      n += p.fetched[size_t(i)];
    return n;
  };
  // The count at a single offset, 0 when it lies outside the recorded range.
  auto at = [&](int32_t i) {
    return i >= 0 && size_t(i) < p.fetched.size() ? p.fetched[size_t(i)] : 0;
  };
  for (FunctionProfile& f : p.functions) {
    const srcmap::Function* fn = map.function_named_at(f.offset);
    // A function the map does not know keeps an empty `where` and gets no sentences, but stays in
    // the report.
    if (!fn) continue;
    f.where = map.where(fn->pos, false);
    for (size_t k = 0; k < fn->sentences.size(); ++k) {
      const srcmap::Sentence& s = fn->sentences[k];
      SentenceProfile sp;
      sp.name = "sentence " + std::to_string(k + 1);
      sp.where = s.pos.known() ? map.where(s.pos, false) : f.where;
      // A sentence's first instruction is dispatched once per try. With start 10, match_end 14 and
      // end 20, tried is the count at 10, matched the count at 14, and instructions the sum over
      // 10 to 19.
      sp.tried = at(s.start);
      // When match_end is not before the end, the sentence has no instruction of its own after
      // matching, and the offset could belong to the next one; hence 0.
      sp.matched = s.match_end < s.end ? at(s.match_end) : 0;
      sp.instructions = counted(s.start, s.end);
      f.sentences.push_back(sp);
    }
  }
  if (!helpers_apart) {
    // A helper's counts go to the public function it is part of (a row of
    // its own when that one ran no step itself).
    std::vector<FunctionProfile> kept;
    // Holds indices into `kept`, not pointers, because `kept` may move its elements as it grows.
    std::map<std::string, size_t> row;
    // Helpers are set aside until all other rows stand, since an owner may come later in the list
    // than its helper.
    std::vector<std::pair<std::string, FunctionProfile>> helpers;
    for (FunctionProfile& f : p.functions) {
      const srcmap::Function* fn = map.function_named_at(f.offset);
      if (fn && fn->kind == srcmap::Kind::Library && !fn->owner.empty()) {
        helpers.push_back({fn->owner, std::move(f)});
        continue;
      }
      // The name must be used before the next line moves the function away.
      row[f.name] = kept.size();
      kept.push_back(std::move(f));
    }
    for (auto& [owner, h] : helpers) {
      auto it = row.find(owner);
      // The new row takes its offset and position from the map if the owner is found there. It is
      // entered in `row` as well, so a second helper of the same owner joins it instead of opening
      // another.
      if (it == row.end()) {
        FunctionProfile o;
        o.name = owner;
        for (const srcmap::Function& g : map.functions)
          if (g.name == owner && g.kind == srcmap::Kind::Library) {
            o.offset = g.start;
            o.where = map.where(g.pos, false);
          }
        // kept.size() is the index the row is about to get, so it has to be read before the
        // push_back.
        it = row.emplace(owner, kept.size()).first;
        kept.push_back(std::move(o));
      }
      // Taken only after the possible push_back, which could leave an earlier reference dangling.
      FunctionProfile& o = kept[it->second];
      o.steps += h.steps;
      o.instructions += h.instructions;
      o.resumed += h.resumed;
      o.builtin_calls += h.builtin_calls;
      for (SentenceProfile& s : h.sentences) {
        // The helper's name goes in front so that its "sentence 1" is not mistaken for the
        // owner's.
        s.name = h.name + " " + s.name;
        o.sentences.push_back(std::move(s));
      }
    }
    p.functions = std::move(kept);
    // Folding can lift an owner above functions that were busier before, so the rows are sorted
    // again; equal counts keep their order.
    std::stable_sort(p.functions.begin(), p.functions.end(),
                     [](const FunctionProfile& a, const FunctionProfile& b) {
                       return a.instructions > b.instructions;
                     });
  }
}

static std::string share_text(uint64_t part, uint64_t whole) {
  char s[32];
  // An empty run gives 0.0% instead of a division by zero; 1 of 8 gives 12.5%.
  double share = whole ? 100.0 * double(part) / double(whole) : 0.0;
  std::snprintf(s, sizeof s, "%.1f%%", share);
  return s;
}

// Shared by the text table, its width calculation, the chart and the HTML table, so a function is
// labelled alike in all of them.
static std::string row_name(const FunctionProfile& f) {
  return f.where.empty() ? f.name : f.where + " " + f.name;
}

// `sentence_rows` limits the functions that show their sentences, not the number of sentences: the
// first that many rows list all of theirs.
std::string profile_text(const Profile& p, size_t sentence_rows) {
  std::string t;
  char line[512];
  std::snprintf(line, sizeof line, "profile: %llu steps, %llu instructions dispatched\n",
                (unsigned long long)p.steps, (unsigned long long)p.instructions);
  t += line;
  // The name column is 24 wide, or as wide as the longest FILE:LINE name.
  size_t width = 24;
  // The extra 1 keeps a blank after the longest located name: 30 bytes make the column 31 wide.
  // Names without a position do not widen it.
  for (const FunctionProfile& f : p.functions)
    if (!f.where.empty()) width = std::max(width, row_name(f).size() + 1);
  std::string head = "function";
  head.resize(width, ' ');
  // The widths 12, 14, 7, 10 and 14 are those of the row format below; the two must change
  // together or the columns drift apart.
  std::snprintf(line, sizeof line, " %12s %14s %7s %10s %14s\n", "steps", "instructions", "share",
                "resumed", "built-in calls");
  t += head + line;
  size_t n = 0;
  for (const FunctionProfile& f : p.functions) {
    // A name longer than its column pushes the numbers on; they stay readable.
    std::snprintf(line, sizeof line, " %12llu %14llu %7s %10llu %14llu\n",
                  (unsigned long long)f.steps, (unsigned long long)f.instructions,
                  share_text(f.instructions, p.instructions).c_str(), (unsigned long long)f.resumed,
                  (unsigned long long)f.builtin_calls);
    // The name is appended as a string and not through `line`, so its length is not bound by that
    // buffer.
    std::string name = row_name(f);
    if (name.size() < width) name.resize(width, ' ');
    t += name;
    t += line;
    // The count goes up for functions without sentences too. With sentence_rows 2, n is 0 and 1
    // for the first two rows, and the third is skipped.
    if (n++ >= sentence_rows) continue;
    for (const SentenceProfile& s : f.sentences) {
      std::snprintf(line, sizeof line, "    %s, %s: tried %llu, matched %llu, %llu instructions\n",
                    s.name.c_str(), s.where.c_str(), (unsigned long long)s.tried,
                    (unsigned long long)s.matched, (unsigned long long)s.instructions);
      t += line;
    }
  }
  return t;
}

// Names are the program's own bytes; only the characters that HTML gives a
// meaning are escaped.
static std::string escape(const std::string& s) {
  std::string e;
  // Going byte by byte is harmless to UTF-8, whose multi-byte characters contain no ASCII bytes.
  // The single quote passes unchanged, so the result fits element text and double-quoted
  // attributes but not single-quoted ones.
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

// Builds one page that needs no other file, with style and script inside it. The class names and
// data attributes written into the rows are what the style rules and the script look for, so they
// must be renamed together.
std::string profile_html(const Profile& p) {
  std::string h;
  char buf[1024];
  std::string title = "rf2 profile" + (p.program.empty() ? "" : " of " + p.program);
  h += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>" + escape(title) +
       "</title>\n"
       "<style>\n"
       "body { font: 14px sans-serif; margin: 1.5em; color: #222; background: #fff; }\n"
       "table { border-collapse: collapse; margin-bottom: 1.5em; }\n"
       "th, td { padding: 3px 10px; border-bottom: 1px solid #ddd; }\n"
       "td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }\n"
       "tr.function.opens { cursor: pointer; }\n"
       "tr.function.opens td.name::before { content: \"\\25B8  \"; }\n"
       "tr.function.open td.name::before { content: \"\\25BE  \"; }\n"
       "tr.sentence td { color: #555; font-size: 13px; }\n"
       "tr.sentence td.sname { padding-left: 2.5em; }\n"
       "svg text { font: 12px sans-serif; fill: #222; }\n"
       "rect.bar { fill: #2a6fdb; }\n"
       "</style></head><body>\n<h1>" +
       escape(title) + "</h1>\n";
  std::snprintf(buf, sizeof buf,
                "<p id=\"summary\"><span id=\"steps\">%llu</span> steps, "
                "<span id=\"instructions\">%llu</span> instructions dispatched, "
                "<span id=\"time\">%.3f</span> s, peak list memory "
                "<span id=\"memory\">%lld</span> elements</p>\n",
                (unsigned long long)p.steps, (unsigned long long)p.instructions, p.seconds,
                (long long)p.peak_elements);
  h += buf;
  // The chart first: one bar a function, the busiest as wide as the chart,
  // the others in proportion.
  const int label_width = 260, bar_width = 500, row = 24;
  uint64_t most = 0;
  for (const FunctionProfile& f : p.functions) most = std::max(most, f.instructions);
  // Three functions give 3 * 24 + 10 = 82: the rows, with 5 above the first and 5 below the last.
  int height = int(p.functions.size()) * row + 10;
  std::snprintf(buf, sizeof buf,
                "<svg id=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" "
                "height=\"%d\" role=\"img\" aria-label=\"instructions by function\">\n",
                label_width + bar_width + 80, height);
  // The width is 260 for labels, 500 for bars and 80 for the share printed after a full-length
  // bar, 840 in all.
  h += buf;
  int y = 5;
  for (const FunctionProfile& f : p.functions) {
    // With a busiest count of 1000, a function with 250 gets 250 / 1000 * 500 = 125. If nothing
    // was dispatched the width is 0 and nothing is divided.
    double w = most ? double(f.instructions) / double(most) * bar_width : 0.0;
    if (w < 1 && f.instructions > 0) w = 1;  // every function that ran shows
    // The label is anchored at its end, at x 254, so names of different lengths all stop 6 short
    // of the bars.
    h += "<text x=\"" + std::to_string(label_width - 6) + "\" y=\"" + std::to_string(y + 15) +
         "\" text-anchor=\"end\">" + escape(row_name(f)) + "</text>";
    std::snprintf(buf, sizeof buf,
                  "<rect class=\"bar\" x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"%d\"/>"
                  "<text x=\"%.1f\" y=\"%d\">%s</text>\n",
                  label_width, y, w, row - 6, label_width + w + 6, y + 15,
                  share_text(f.instructions, p.instructions).c_str());
    h += buf;
    y += row;
  }
  h += "</svg>\n";
  h += "<table id=\"profile\">\n<thead><tr><th>function</th><th class=\"n\">steps</th>"
       "<th class=\"n\">instructions</th><th class=\"n\">share</th><th class=\"n\">resumed</th>"
       "<th class=\"n\">built-in calls</th></tr></thead>\n<tbody>\n";
  int index = 0;
  for (const FunctionProfile& f : p.functions) {
    ++index;
    // The class "opens" brings the arrow and the click handler, so a function without sentences
    // gets neither.
    std::string cls = f.sentences.empty() ? "function" : "function opens";
    // data-row carries the number that the sentence rows below repeat in data-of; this pair is how
    // the script finds the rows to show.
    h += "<tr class=\"" + cls + "\" data-row=\"" + std::to_string(index) +
         "\"><td class=\"name\">" + escape(row_name(f)) + "</td>";
    std::snprintf(buf, sizeof buf,
                  "<td class=\"n\">%llu</td><td class=\"n\">%llu</td><td class=\"n\">%s</td>"
                  "<td class=\"n\">%llu</td><td class=\"n\">%llu</td></tr>\n",
                  (unsigned long long)f.steps, (unsigned long long)f.instructions,
                  share_text(f.instructions, p.instructions).c_str(), (unsigned long long)f.resumed,
                  (unsigned long long)f.builtin_calls);
    h += buf;
    for (const SentenceProfile& s : f.sentences) {
      // Sentence rows share the function columns: tried stands under steps and matched under
      // resumed, which is why those cells carry their own words. The share is of the whole run,
      // not of the function. The rows start hidden and wait for a click.
      std::snprintf(buf, sizeof buf,
                    "<tr class=\"sentence\" data-of=\"%d\" hidden><td class=\"sname\">%s, %s</td>"
                    "<td class=\"n\" title=\"tried\">tried %llu</td>"
                    "<td class=\"n\" title=\"instructions\">%llu</td>"
                    "<td class=\"n\">%s</td><td class=\"n\" title=\"matched\">matched %llu</td>"
                    "<td></td></tr>\n",
                    index, escape(s.name).c_str(), escape(s.where).c_str(),
                    (unsigned long long)s.tried, (unsigned long long)s.instructions,
                    share_text(s.instructions, p.instructions).c_str(),
                    (unsigned long long)s.matched);
      h += buf;
    }
  }
  h += "</tbody></table>\n";
  // A function's row opens into its sentences and closes again.
  h += "<script>\n"
       "document.querySelectorAll('tr.function.opens').forEach(function (r) {\n"
       "  r.addEventListener('click', function () {\n"
       "    var open = r.classList.toggle('open');\n"
       "    document.querySelectorAll('tr[data-of=\"' + r.dataset.row + '\"]')\n"
       "        .forEach(function (s) { s.hidden = !open; });\n"
       "  });\n"
       "});\n"
       "</script>\n</body></html>\n";
  return h;
}

}  // namespace rf2
