// Prints own_program_path() and own_program_folder() on two lines. Run from
// a copy in a test's folder, it shows where the running program is found.
#include <cstdio>

#include "platform/process/program_path.h"

int main() {
  auto path = quenzo::own_program_path();
  if (!path) return 1;
  std::printf("%s\n%s\n", path->c_str(), quenzo::own_program_folder().c_str());
  return 0;
}
