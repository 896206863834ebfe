// rf2: runs a program image. rf2 [OPTION]... IMAGE [INPUT [RESULT [TRACE-STEP]]]
#include "startup/startup.h"

int main(int argc, char** argv) {
  rf2::open_standard_descriptors();
  rf2::OutStream out(1);
  rf2::OutStream err(2);
  rf2::InStream console(0, false);
  int status = rf2::run_command_line(argc, argv, {&out, &console, &err});
  out.flush();
  err.flush();
  return status;
}
