// End-to-end cases: a .r2s file holds one or more program images in the text
// form and, in ";;" comment lines beside them, the runs to make and what each
// must show. The grammar of the directives is in tests/README.md.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace rf2::testing {

struct ExpectedFile {
  std::string name;
  std::string bytes;
};

struct Run {
  std::string name;
  int line = 0;                              // line of the run in its file
  std::vector<std::string> args{"IMG"};      // after the program name
  std::string input;                         // content of IN
  bool has_input = false;
  std::string stdin_bytes;
  std::string out;                           // expected standard output
  bool check_out = true;
  // The run-time report lines on standard error (FILE:LINE:COL: error: ...,
  // notes, source excerpts) are compared only in runs that ask for them.
  bool check_report = false;
  std::string err;                           // expected standard error
  // With err-match lines, standard error is compared line by line: each
  // expected line either exactly or as a regular expression (ECMAScript).
  struct ErrLine {
    bool pattern;
    std::string text;
  };
  std::vector<ErrLine> err_lines;
  bool err_patterns = false;
  int exit_status = 0;
  bool has_result = false;                   // result file expected
  bool no_result = false;                    // result file must not exist
  std::string result;
  std::vector<ExpectedFile> files;           // created before the run
  std::vector<ExpectedFile> expect_files;    // checked after the run
  std::vector<std::string> absent_files;     // must not exist after the run
};

struct Case {
  std::string file;
  std::string name;
  int line = 0;
  std::string source;  // the text form of the image
  std::vector<Run> runs;
};

// Parses a case file; on a malformed directive sets `error`.
std::vector<Case> parse_case_file(const std::string& path, const std::string& text,
                                  std::string& error);

// Turns the text of an expected line into bytes: Cyrillic letters in UTF-8
// become their CP866 bytes, and \xHH, \n, \t, \\ are escapes.
bool expected_bytes(const std::string& text, std::string& out, std::string& error);

// Shows bytes readably in a failure message.
std::string show_bytes(const std::string& bytes);

}  // namespace rf2::testing
