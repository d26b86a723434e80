// Prints find_tool(argv[1], argv[2]) and exits 0, or exits 1 when nothing is
// found. Run from a copy in a test's folder, it shows the worker's-own-folder
// rule at work.
#include <cstdio>

#include "core/readers/media/tools.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto found = quenzo::find_tool(argv[1], argv[2]);
  if (!found) return 1;
  std::printf("%s", found->c_str());
  return 0;
}
