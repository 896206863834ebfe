// Runs a program with given arguments, standard input bytes and working
// directory, and collects its standard output, standard error and status.
#pragma once
#include <string>
#include <vector>

namespace rf2::testing {

struct ProcessResult {
  std::string out, err;
  int status = -1;        // exit status, or -1 when killed by a signal
  int signal = 0;
  bool timed_out = false;
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_bytes, const std::string& cwd,
                          int timeout_seconds = 60);

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool write_file(const std::string& path, const std::string& bytes);
bool read_file(const std::string& path, std::string& bytes);

}  // namespace rf2::testing
