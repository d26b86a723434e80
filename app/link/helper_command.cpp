#include "app/link/helper_command.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/link/fd.h"

namespace quenzo {
namespace {

Result<std::string> own_executable() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return system_error(errno);
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

}  // namespace

Result<std::vector<std::string>> helper_command(const std::vector<std::string>& args,
                                                const std::string& self_exe) {
  std::string exe = self_exe;
  if (exe.empty()) {
    auto own = own_executable();
    if (!own) return own.error();
    exe = std::move(*own);
  }
  auto slash = exe.rfind('/');
  if (slash == std::string::npos) return Error("the app has no folder");
  std::string folder = slash == 0 ? "/" : exe.substr(0, slash);
  std::string program = folder == "/" ? "/" + std::string(kHelperName)
                                      : folder + "/" + kHelperName;
  struct stat st;
  if (::stat(program.c_str(), &st) != 0)
    return Error(std::string(kHelperName) + " is missing from " + folder);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace quenzo
