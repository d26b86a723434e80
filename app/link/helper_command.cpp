/*
 * Builds the worker's argument list from the folder of the application's executable, checking that
 * the program exists before anyone tries to start it.
 */
#include "app/link/helper_command.h"

#include <sys/stat.h>

#include "app/link/fd.h"
#include "platform/process/program_path.h"

namespace quenzo {

Result<std::vector<std::string>> helper_command(const std::vector<std::string>& args,
                                                const std::string& self_exe) {
  std::string exe = self_exe;
  if (exe.empty()) {
    auto own = own_program_path();
    if (!own) return own.error();
    exe = std::move(*own);
  }
  auto slash = exe.rfind('/');
  if (slash == std::string::npos) return Error("the app has no folder");
  // For "/app" the slash is at 0 and the folder is the root itself; an empty name would spoil the
  // error text below.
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
