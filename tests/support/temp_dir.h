// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the object goes. Not thread-safe to share.
#pragma once

#include <string>

namespace quenzo::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;
  // Writes bytes to path() + "/" + name (parent folders created) and returns
  // the full path; aborts the test program on failure.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// The whole content of a file, or "" when it cannot be read.
std::string read_all(const std::string& path);

}  // namespace quenzo::testing
