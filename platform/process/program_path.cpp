#include "platform/process/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quenzo {

Result<std::string> own_program_path() {
  // readlink says nothing of a cut, so a result that fills the buffer is
  // read again with a larger one.
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Error(std::strerror(errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::string own_program_folder() {
  Result<std::string> path = own_program_path();
  if (!path) return {};
  const std::size_t slash = path->rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path->substr(0, slash);
}

bool is_runnable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace quenzo
