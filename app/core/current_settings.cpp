#include "app/core/current_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <utility>

#include "app/link/fd.h"
#include "core/settings/paths.h"
#include "core/settings/record_reader.h"

namespace quenzo {
namespace {

constexpr const char* kDamagedSuffix = ".damaged";

// The damage last kept, for each settings file (one in the application; a
// test's own data home has its own): how it looked, and whether the user is
// yet to hear of it.
struct Damage {
  std::string seen;
  std::optional<std::string> untold;  // the kept name, "" when not kept
};

std::mutex& damage_lock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, Damage>& damages() {
  static std::map<std::string, Damage> by_path;  // guarded by damage_lock
  return by_path;
}

std::string file_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What tells one damage from the next: the bytes (by their hash) when they
// could be read, else the name's own entry.
std::string look_of(const std::string& path, const FileBytes& file) {
  if (file.state == FileBytes::State::read)
    return "bytes " + std::to_string(file.bytes.size()) + " " + std::to_string(std::hash<std::string>{}(file.bytes));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "gone";
  return "entry " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
         std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
         "." + std::to_string(st.st_mtim.tv_nsec);
}

// The damaged file at path + ".damaged", through a temporary name, so an
// older copy is replaced whole or not at all.
Status keep_copy(const std::string& path, const FileBytes& file) {
  std::string target = path + kDamagedSuffix;
  std::string tmp = target + ".tmp";
  (void)::unlink(tmp.c_str());
  if (file.state == FileBytes::State::read) {
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) return system_error(errno);
    Status written = write_all(out.get(), file.bytes);
    if (written && ::fsync(out.get()) != 0) written = system_error(errno);
    if (!written) {
      (void)::unlink(tmp.c_str());
      return written;
    }
  } else if (::link(path.c_str(), tmp.c_str()) != 0) {
    // A name that cannot be read (a link to a drive not mounted) is kept as
    // it is; a folder cannot be, and a save cannot replace one either.
    return system_error(errno);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    (void)::unlink(tmp.c_str());
    return system_error(err);
  }
  return {};
}

// A good file read ends the damage: the same damage later is a new one.
void forget_damage(const std::string& path) {
  std::lock_guard<std::mutex> hold(damage_lock());
  if (auto found = damages().find(path); found != damages().end()) found->second.seen.clear();
}

// Called with the settings file found damaged; `defaults` when the
// application goes by the defaults because of it.
void keep_damage(const std::string& path, bool defaults) {
  FileBytes file = read_file_bytes(path);
  // Mended (or gone) since it was read: nothing to keep.
  if (file.state == FileBytes::State::absent) return;
  if (file.state == FileBytes::State::read && parse_config(file.bytes)) return;
  std::string look = look_of(path, file);
  std::lock_guard<std::mutex> hold(damage_lock());
  Damage& damage = damages()[path];
  if (damage.seen == look) return;
  damage.seen = look;
  std::string kept = keep_copy(path, file).ok() ? file_name(path) + kDamagedSuffix : "";
  if (defaults) damage.untold = kept;
}

}  // namespace

Config current_settings(App& app) {
  std::string path = config_json_path();
  LoadedConfig loaded = load_config_file(path);
  std::lock_guard<std::mutex> hold(app.settings_lock);
  if (loaded.state == ConfigFileState::invalid) {
    keep_damage(path, !app.settings_seen);
    if (app.settings_seen) return *app.settings_seen;
    return loaded.config;
  }
  if (loaded.state == ConfigFileState::valid) forget_damage(path);
  app.settings_seen = loaded.config;
  return loaded.config;
}

void remember_settings(App& app, const Config& settings) {
  std::lock_guard<std::mutex> hold(app.settings_lock);
  app.settings_seen = settings;
}

std::optional<std::string> take_settings_damage() {
  std::lock_guard<std::mutex> hold(damage_lock());
  auto found = damages().find(config_json_path());
  if (found == damages().end()) return std::nullopt;
  return std::exchange(found->second.untold, std::nullopt);
}

}  // namespace quenzo
