// make-tiny-models FOLDER: writes the tiny random-weight embedding model and
// its projector into FOLDER under the real models' file names, for tests and
// for a sample run without the real 865 MB download.
#include <cstdio>

#include "tests/support/tiny_models.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-tiny-models FOLDER\n");
    return 2;
  }
  auto files = quenzo::testing::make_tiny_models(argv[1]);
  if (!files) {
    std::fprintf(stderr, "make-tiny-models: %s\n", files.error().text().c_str());
    return 1;
  }
  std::printf("%s\n%s\n", files->model.c_str(), files->encoder.c_str());
  return 0;
}
