/*
 * Turns the text of an end-to-end test file into cases, each holding a source and the runs to make
 * with it. Prefixed lines are directives that fill the latest run of the latest case, and the
 * other lines are its source, so the order of lines matters. Byte strings are read by
 * expected_bytes, for bare text with escapes, or by quoted, which uses the assembler's lexer. An
 * error gives up the whole file and returns no cases.
 */
#include "support/case_file.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <sstream>

#include "asm/lexer.h"

namespace rf2::testing {

// Walks the string once, turning escapes, ASCII and Cyrillic letters into single bytes, the
// letters as in code page 866. On failure `out` keeps what was decoded so far, so it is of use
// only after true. A backslash at the very end is kept as itself.
bool expected_bytes(const std::string& s, std::string& out, std::string& error) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    uint8_t c = uint8_t(s[i]);
    if (c == '\\' && i + 1 < s.size()) {
      char e = s[i + 1];
      if (e == 'x') {
        if (i + 3 >= s.size() || !std::isxdigit(uint8_t(s[i + 2])) ||
            !std::isxdigit(uint8_t(s[i + 3]))) {
          error = "\\x needs two hex digits";
          return false;
        }
        out.push_back(char(std::stoi(s.substr(i + 2, 2), nullptr, 16)));
        i += 4;
        continue;
      }
      if (e == 'n') out.push_back('\n');
      else if (e == 't') out.push_back('\t');
      else if (e == 'r') out.push_back('\r');
      else if (e == '\\') out.push_back('\\');
      else {
        error = std::string("unknown escape \\") + e;
        return false;
      }
      i += 2;
      continue;
    }
    if (c < 0x80) {
      out.push_back(char(c));
      ++i;
      continue;
    }
    // Two-byte UTF-8 sequences of the Cyrillic block.
    if ((c & 0xE0) != 0xC0 || i + 1 >= s.size()) {
      error = "only Cyrillic letters may be written outside escapes";
      return false;
    }
    // Joins the low five bits of the first byte and the low six of the second: D0 91 gives 0x411,
    // which becomes byte 0x81 below.
    unsigned cp = ((c & 0x1F) << 6) | (uint8_t(s[i + 1]) & 0x3F);
    int b;
    // Small letters lie in two ranges: U+043F gives 0xAF, but the next, U+0440, gives 0xE0.
    if (cp >= 0x410 && cp <= 0x42F) b = 0x80 + int(cp - 0x410);
    else if (cp >= 0x430 && cp <= 0x43F) b = 0xA0 + int(cp - 0x430);
    else if (cp >= 0x440 && cp <= 0x44F) b = 0xE0 + int(cp - 0x440);
    else if (cp == 0x401) b = 0xF0;
    else if (cp == 0x451) b = 0xF1;
    else {
      error = "a character outside the Cyrillic letters";
      return false;
    }
    out.push_back(char(b));
    i += 2;
  }
  return true;
}

// Writes a newline as \n plus a real line break, so that a mismatch is shown line by line, and a
// backslash as \x5C, so that shown escapes cannot be confused with literal text.
std::string show_bytes(const std::string& bytes) {
  std::string s;
  for (uint8_t b : bytes) {
    if (b == '\n') {
      s += "\\n\n";
    } else if (b >= 0x20 && b < 0x7F && b != '\\') {
      s += char(b);
    } else {
      char h[8];
      std::snprintf(h, sizeof h, "\\x%02X", b);
      s += h;
    }
  }
  return s;
}

// The bytes of the quoted strings (and byte values) after a directive word.
static bool quoted(const std::string& rest, std::string& out, std::string& error) {
  std::vector<text::Token> toks;
  if (!text::lex_line(rest, toks, error)) return false;
  out.clear();
  // Strings and values join in the order written, with nothing between them; a value outside 0 to
  // 255 refuses the whole line.
  for (const auto& t : toks) {
    if (t.kind == text::Tok::String) {
      out += t.text;
    } else if ((t.kind == text::Tok::Number || t.kind == text::Tok::Char) && t.value >= 0 &&
               t.value <= 255) {
      out.push_back(char(t.value));
    } else {
      error = "expected quoted strings or byte values";
      return false;
    }
  }
  return true;
}

// On success `error` is left as it was, so the caller must pass it in empty to tell failure from
// success.
std::vector<Case> parse_case_file(const std::string& path, const std::string& text,
                                  std::string& error) {
  std::vector<Case> cases;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  // A Refal-2 source carries its directives in comment lines, "*;;", and
  // keeps them in its text, so that the compiler's line numbers are the file's.
  bool refal = path.size() > 4 && path.compare(path.size() - 4, 4, ".ref") == 0;
  const std::string prefix = refal ? "*;;" : ";;";
  bool explicit_cases = text.find("\n" + prefix + " case") != std::string::npos ||
                        text.rfind(prefix + " case", 0) == 0;
  auto base = path.substr(path.find_last_of('/') + 1);
  if (!explicit_cases) cases.push_back({path, base.substr(0, base.size() - 4), 1, {}, {}});
  bool run_open = false;  // the current case has a run that directives fill
  auto fail = [&](const std::string& msg) {
    error = path + ":" + std::to_string(n) + ": " + msg;
    return std::vector<Case>{};
  };
  while (std::getline(in, line)) {
    ++n;
    if (line.rfind(prefix, 0) != 0) {
      if (!cases.empty()) cases.back().source += line + "\n";
      continue;
    }
    std::string d = line.substr(prefix.size());
    if (refal && !d.empty() && d.back() == '\r') d.pop_back();  // a CR LF source
    while (!d.empty() && d[0] == ' ') d.erase(0, 1);
    std::string word = d.substr(0, d.find(' '));
    // Drops just one space, so further ones belong to the value: two spaces after "out" expect a
    // line beginning with a space.
    std::string rest = d.size() > word.size() ? d.substr(word.size() + 1) : "";
    if (word == "case") {
      cases.push_back({path, rest, n, {}, {}});
      run_open = false;
      // Keeps line numbers of errors close (exact for a Refal-2 source).
      cases.back().source += refal ? std::string(size_t(n), '\n') : "\n";
      continue;
    }
    if (cases.empty()) continue;  // remarks before the first case
    Case& c = cases.back();
    c.source += refal ? line + "\n" : "\n";
    if (word.empty() || word[0] == '-' || word == ";") continue;  // a remark line
    if (word == "run") {
      c.runs.push_back({});
      c.runs.back().name = rest;
      c.runs.back().line = n;
      run_open = true;
      continue;
    }
    // Directives before any run line open an unnamed run; a run line after them starts a second
    // one.
    if (!run_open) {
      c.runs.push_back({});
      c.runs.back().line = n;
      run_open = true;
    }
    Run& r = c.runs.back();
    std::string bytes, err;
    if (word == "args") {
      r.args.clear();
      std::istringstream a(rest);
      for (std::string t; a >> t;) r.args.push_back(t);
    } else if (word == "input") {
      if (!quoted(rest, bytes, err)) return fail(err);
      r.input += bytes;
      r.has_input = true;
    } else if (word == "stdin") {
      if (!quoted(rest, bytes, err)) return fail(err);
      r.stdin_bytes += bytes;
    } else if (word == "out") {
      if (!expected_bytes(rest, bytes, err)) return fail(err);
      r.out += bytes + "\n";
    } else if (word == "out-raw") {
      if (!quoted(rest, bytes, err)) return fail(err);
      r.out += bytes;
    } else if (word == "out-any") {
      r.check_out = false;
    } else if (word == "report") {
      r.check_report = true;
    } else if (word == "out-utf8") {
      // The text's own UTF-8 bytes; only the escapes are turned into bytes.
      for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '\\') {
          bytes += rest[i];
          continue;
        }
        // A \x escape takes four characters and the others two; the loop's own ++i accounts for
        // one of them, hence len - 1.
        size_t len = i + 1 < rest.size() && rest[i + 1] == 'x' ? 4 : 2;
        std::string one;
        if (!expected_bytes(rest.substr(i, len), one, err)) return fail(err);
        bytes += one;
        i += len - 1;
      }
      r.out += bytes + "\n";
    } else if (word == "err") {
      if (!expected_bytes(rest, bytes, err)) return fail(err);
      // Kept in both forms: one err-match line makes the runner compare line by line, and then the
      // plain err lines count too.
      r.err += bytes + "\n";
      r.err_lines.push_back({false, bytes});
    } else if (word == "err-match") {
      r.err_lines.push_back({true, rest});
      r.err_patterns = true;
    } else if (word == "exit") {
      r.exit_status = std::atoi(rest.c_str());
    } else if (word == "result") {
      if (!quoted(rest, bytes, err)) return fail(err);
      r.result += bytes;
      r.has_result = true;
    } else if (word == "no-result") {
      r.no_result = true;
    } else if (word == "file" || word == "expect-file") {
      std::string name = rest.substr(0, rest.find(' '));
      std::string content = rest.size() > name.size() ? rest.substr(name.size() + 1) : "";
      if (!quoted(content, bytes, err)) return fail(err);
      auto& list = word == "file" ? r.files : r.expect_files;
      bool found = false;
      for (auto& f : list)
        if (f.name == name) {
          f.bytes += bytes;
          found = true;
        }
      if (!found) list.push_back({name, bytes});
    } else if (word == "no-file") {
      r.absent_files.push_back(rest);
    } else {
      return fail("unknown directive '" + word + "'");
    }
  }
  // The test runner makes one test per run, so a case with no run would otherwise vanish from the
  // tests.
  for (auto& c : cases)
    if (c.runs.empty()) c.runs.push_back({});
  return cases;
}

}  // namespace rf2::testing
