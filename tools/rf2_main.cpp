// rf2: runs a program image. rf2 IMAGE [INPUT [RESULT [TRACE-STEP]]]
#include <cstdio>
#include <string>

#include "startup/startup.h"

int main(int argc, char** argv) {
  rf2::OutStream out(1);
  rf2::InStream console(0, false);
  std::string error;
  int status = rf2::run_command_line(argc, argv, {&out, &console, &error});
  out.flush();
  if (!error.empty()) std::fprintf(stderr, "rf2: %s\n", error.c_str());
  return status;
}
