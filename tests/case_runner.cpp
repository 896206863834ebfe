// Runs every end-to-end case under tests/cases and tests/refal (and the
// examples): each case is assembled with the project's assembler, or
// compiled with rf2c's compiler when it is a Refal-2 source, and each of its
// runs executes the real rf2 executable in a temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>

#include "asm/asm.h"
#include "compiler/compiler.h"
#include "support/case_file.h"
#include "support/process.h"

namespace rf2::testing {
namespace {


struct CaseRun {
  Case c;
  size_t run;
  std::string id;
};

std::vector<CaseRun> discover() {
  std::vector<CaseRun> all;
  std::vector<std::string> paths;
  for (const char* root : {RF2_CASES_DIR}) {
    if (!std::filesystem::exists(root)) continue;
    for (auto& e : std::filesystem::recursive_directory_iterator(root))
      if (e.path().extension() == ".r2s" || e.path().extension() == ".ref")
        paths.push_back(e.path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::map<std::string, int> seen;
  for (const auto& path : paths) {
    std::string text, error;
    read_file(path, text);
    std::vector<Case> cases = parse_case_file(path, text, error);
    if (!error.empty()) {
      Case bad{path, "parse_error", 0, {}, {Run{}}};
      bad.runs[0].name = error;
      all.push_back({bad, 0, path + "/parse_error"});
      continue;
    }
    for (auto& c : cases)
      for (size_t i = 0; i < c.runs.size(); ++i) {
        std::string rel = std::filesystem::relative(path, RF2_TESTS_DIR).string();
        std::string id = rel;
        id += '/';
        id += c.name;
        if (c.runs.size() > 1) {
          id += '/';
          id += std::to_string(i + 1);
        }
        std::string key = id;
        for (char& ch : key)
          if (!std::isalnum(uint8_t(ch))) ch = '_';
        if (int n = seen[key]++) {
          id += '_';
          id += std::to_string(n + 1);
        }
        all.push_back({c, i, id});
      }
  }
  return all;
}

// Test names come from the file, case and run names, so that they stay the
// same when other cases are added; a repeated name gets a number.
std::string test_name(const ::testing::TestParamInfo<CaseRun>& info) {
  std::string s = info.param.id;
  for (char& ch : s)
    if (!std::isalnum(uint8_t(ch))) ch = '_';
  return s;
}

void PrintTo(const CaseRun& cr, std::ostream* os) { *os << cr.id; }

class Cases : public ::testing::TestWithParam<CaseRun> {};

TEST_P(Cases, Case) {
  const CaseRun& cr = GetParam();
  const Case& c = cr.c;
  const rf2::testing::Run& r = c.runs[cr.run];
  ASSERT_NE(c.name, "parse_error") << r.name;
  SCOPED_TRACE(c.file + ":" + std::to_string(r.line ? r.line : c.line) + " case " + c.name +
               (r.name.empty() ? "" : " run " + r.name));
  AsmOptions options;
  options.size_limit = 0;  // cases may build images past the loader's limit
  AsmResult img;
  if (c.file.size() > 4 && c.file.compare(c.file.size() - 4, 4, ".ref") == 0) {
    // A Refal-2 program: compiled, and its text form must assemble to the
    // same image.
    compiler::Output out = compiler::compile(c.file, c.source, true);
    std::string errors;
    for (const auto& e : out.errors) errors += compiler::format(c.file, e) + "\n";
    ASSERT_TRUE(out.ok) << errors;
    AsmResult again = assemble(out.text, c.file + " (text form)");
    ASSERT_TRUE(again.ok()) << again.errors[0];
    EXPECT_TRUE(again.image == out.image) << "the text form assembles to another image";
    img.image = out.image;
  } else {
    img = assemble(c.source, c.file, options);
  }
  ASSERT_TRUE(img.ok()) << img.errors[0];
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(write_file(dir.file("image.img"), std::string(img.image.begin(), img.image.end())));
  // IN names input.txt; a run that gives no input bytes gets an empty file,
  // so that it reads an empty input without rf2 warning of a missing file.
  bool names_input = std::find(r.args.begin(), r.args.end(), "IN") != r.args.end();
  if (r.has_input || names_input) {
    ASSERT_TRUE(write_file(dir.file("input.txt"), r.input));
  }
  for (const auto& f : r.files) {
    ASSERT_TRUE(write_file(dir.file(f.name), f.bytes));
  }
  std::vector<std::string> args;
  for (const auto& a : r.args) {
    if (a == "SRC") {
      // The case's own Refal-2 source, as a file for rf2 to compile.
      ASSERT_TRUE(write_file(dir.file("prog.ref"), c.source));
      args.push_back("prog.ref");
    } else if (a == "IMG")
      args.push_back("image.img");
    else if (a == "IN")
      args.push_back("input.txt");
    else if (a == "RES")
      args.push_back("result.bin");
    else
      args.push_back(a);
  }
  ProcessResult p = run_process(RF2_BINARY, args, r.stdin_bytes, dir.path());
  ASSERT_FALSE(p.timed_out) << "rf2 did not finish";
  ASSERT_EQ(p.signal, 0) << "rf2 was killed by signal " << p.signal << "\nstderr: " << p.err;
  if (r.check_out) {
    EXPECT_EQ(show_bytes(p.out), show_bytes(r.out)) << "standard output";
  }
  if (!r.check_report) p.err = testing::without_report(p.err);
  if (r.err_patterns) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < p.err.size();) {
      size_t nl = p.err.find('\n', at);
      if (nl == std::string::npos) nl = p.err.size();
      lines.push_back(p.err.substr(at, nl - at));
      at = nl + 1;
    }
    EXPECT_EQ(lines.size(), r.err_lines.size()) << "standard error lines:\n" << p.err;
    for (size_t i = 0; i < lines.size() && i < r.err_lines.size(); ++i) {
      const auto& want = r.err_lines[i];
      if (want.pattern)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(want.text)))
            << "standard error line " << i + 1 << ": " << lines[i] << "\ndoes not match "
            << want.text;
      else
        EXPECT_EQ(lines[i], want.text) << "standard error line " << i + 1;
    }
  } else {
    EXPECT_EQ(p.err, r.err) << "standard error";
  }
  EXPECT_EQ(p.status, r.exit_status) << "exit status";
  std::string result;
  bool have_result = read_file(dir.file("result.bin"), result);
  if (r.has_result) {
    EXPECT_TRUE(have_result) << "result file missing";
    EXPECT_EQ(show_bytes(result), show_bytes(r.result)) << "result file";
  }
  if (r.no_result) {
    EXPECT_FALSE(have_result) << "a result file was written";
  }
  for (const auto& f : r.expect_files) {
    std::string bytes;
    EXPECT_TRUE(read_file(dir.file(f.name), bytes)) << f.name << " missing";
    EXPECT_EQ(show_bytes(bytes), show_bytes(f.bytes)) << "file " << f.name;
  }
  for (const auto& name : r.absent_files)
    EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name << " exists";
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Cases, ::testing::ValuesIn(discover()), test_name);

}  // namespace
}  // namespace rf2::testing
