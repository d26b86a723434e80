#include "app/core/save_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "app/core/settings_json.h"
#include "app/link/fd.h"
#include "core/settings/paths.h"

namespace quenzo {
namespace {

// One lock per target path: two saves of one file share its temporary name.
std::mutex& target_lock(const std::string& target) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> hold(guard);
  auto& l = locks[target];
  if (!l) l = std::make_unique<std::mutex>();
  return *l;
}

std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Status make_private_dirs(const std::string& path) {
  if (path.empty()) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return system_error(ENOTDIR);
  }
  if (std::string up = parent_of(path); !up.empty() && up != path)
    if (Status s = make_private_dirs(up); !s) return s;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return system_error(errno);
  return {};
}

std::string temporary_config_path(const std::string& target) {
  auto slash = target.rfind('/');
  std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  auto dot = target.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot <= name_at) return target + ".json.tmp";
  return target.substr(0, dot) + ".json.tmp";
}

Status save_config_to(const Config& config, const std::string& target) {
  std::string folder = parent_of(target);
  if (Status s = make_private_dirs(folder); !s) return s;
  auto text = config_file_text(config);
  if (!text) return text.error();

  std::lock_guard<std::mutex> hold(target_lock(target));
  std::string tmp = temporary_config_path(target);
  {
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.valid()) return system_error(errno);
    // A save that fails from here on leaves no temporary file behind: on a
    // full disk it would hold what little space is left.
    auto failed = [&tmp, &out](Status why) {
      out.reset();
      (void)::unlink(tmp.c_str());
      return why;
    };
    // A temporary file left by an earlier save may have had another mode.
    if (::fchmod(out.get(), 0600) != 0) return failed(system_error(errno));
    if (Status s = write_all(out.get(), *text); !s) return failed(s);
    // Without the flush a crash after the rename can leave an empty file:
    // the setup screen again, every root gone.
    if (::fsync(out.get()) != 0) return failed(system_error(errno));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    (void)::unlink(tmp.c_str());
    return system_error(err);
  }
  // The rename itself reaches the disk with the folder's flush.
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
  return {};
}

Status save_config(const Config& config) { return save_config_to(config, config_json_path()); }

}  // namespace quenzo
