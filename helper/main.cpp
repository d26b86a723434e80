// quenzo-helper: the worker program. Everything lives behind run_main.
#include <cstdlib>
#include <string>
#include <vector>

#include "helper/run_main.h"

int main(int argc, char** argv) {
  // The embedding engine's library prints a native backtrace on a fatal
  // fault by attaching a debugger; in a child process that only hangs.
  setenv("GGML_NO_BACKTRACE", "1", 1);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Exit at once on failure so no later output can follow the error line.
  int code = quenzo::run_main(arguments);
  if (code != 0) std::_Exit(code);
  return 0;
}
