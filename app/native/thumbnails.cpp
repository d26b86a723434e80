/*
 * Answers a thumbnail request with the path of a cached PNG, making the file on a miss. The source
 * file's metadata and the side give the cache name; if no such file exists, the request claims
 * that name, looks again and only then renders. The claims live in one process-wide set, so
 * requests for different names run side by side.
 */
#include "app/native/thumbnails.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "app/native/desktop_thumbnails.h"
#include "app/native/digest.h"
#include "core/settings/paths.h"

namespace quenzo {

namespace {

Error system_error(int code) { return Error(std::strerror(code)); }

// The keys being made now, so a second request for one waits for the first.
class KeysInFlight {
 public:
  // The test and the insert happen under one lock, so two waiters can't both claim a key. A thread
  // that already holds the key would wait here for ever.
  void enter(const std::string& key) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return keys_.count(key) == 0; });
    keys_.insert(key);
  }
  void leave(const std::string& key) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      keys_.erase(key);
    }
    // Waiters for all keys share one condition, so each must be woken to test its own; waking just
    // one could pick a waiter for another key.
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::set<std::string> keys_;  // guarded by lock_
};

KeysInFlight& keys_in_flight() {
  static KeysInFlight keys;
  return keys;
}

// Tries each prefix in turn: "/a/b" makes "/a", then "/a/b". Counting from 1 keeps a leading slash
// from giving an empty name.
Status make_folders(const std::string& folder) {
  std::string part;
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      part = folder.substr(0, i);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return system_error(errno);
    }
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the end result is checked
  // to be a folder.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return system_error(errno);
  if (!S_ISDIR(st.st_mode)) return system_error(ENOTDIR);
  return {};
}

// The target must end in a four-character extension, which is cut off to form the temporary name.
// The caller must hold the target's key.
Result<std::string> make_thumbnail(const std::string& path, std::uint32_t side, const std::string& folder,
                                   const std::string& target, ThumbnailSource& source) {
  if (Status made = make_folders(folder); !made) return made.error();
  auto picture = source.thumbnail(path, side);
  if (!picture.ok()) picture = source.icon(path, std::min<std::uint32_t>(side, 256));
  if (!picture.ok()) return picture.error();
  // A temporary file of this request's own, beside the target.
  std::string temp = target.substr(0, target.size() - 4) + ".XXXXXX.tmp";
  // Fills in the X's in place; 4 is the length of ".tmp". Only the name is needed, as write_png
  // opens the file itself.
  int fd = ::mkstemps(temp.data(), 4);
  if (fd < 0) return system_error(errno);
  ::close(fd);
  if (Status written = write_png(*picture, temp); !written) {
    ::unlink(temp.c_str());
    return written.error();
  }
  // Both names are in one folder, so the rename swaps the finished file in as a single step.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first because unlink may change errno.
    int code = errno;
    ::unlink(temp.c_str());
    return system_error(code);
  }
  return target;
}

}  // namespace

std::uint32_t thumbnail_side(std::optional<std::uint32_t> side) {
  if (!side) return 256;
  return std::clamp<std::uint32_t>(*side, 32, 1024);
}

std::string thumbnail_file_name(const std::string& path, std::uint64_t size, std::int64_t mtime_seconds,
                                std::uint32_t side) {
  // A 10-byte "/a.png" changed at second 5, at side 256, gives "/a.png|10|5|256". A new size or
  // time gives a new name, so an outdated picture isn't found. Times before 1970 count as 0.
  std::string key = path + "|" + std::to_string(size) + "|" + std::to_string(std::max<std::int64_t>(mtime_seconds, 0)) +
                    "|" + std::to_string(side);
  return blake3_hex(key).substr(0, 24) + ".png";
}

Result<std::string> cached_thumbnail(const std::string& path, std::uint32_t side, const std::string& folder,
                                     ThumbnailSource& source) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return system_error(errno);
  std::string target = join_path(folder, thumbnail_file_name(path, std::uint64_t(st.st_size), st.st_mtim.tv_sec, side));
  struct stat cached {};
  if (::stat(target.c_str(), &cached) == 0) return target;
  auto& keys = keys_in_flight();
  // No return may come between this and leave, or later requests for the same key would wait for
  // good.
  keys.enter(target);
  // Made meanwhile by the request this one waited for.
  Result<std::string> out = ::stat(target.c_str(), &cached) == 0
                                ? Result<std::string>(target)
                                : make_thumbnail(path, side, folder, target, source);
  keys.leave(target);
  return out;
}

Result<std::string> thumbnail_command(const std::string& path, std::optional<std::uint32_t> side) {
  // The side is clamped before it becomes part of the key, so requests for 2000 and 1024 share one
  // file.
  return cached_thumbnail(path, thumbnail_side(side), join_path(cache_dir(), "thumbs"), desktop_thumbnail_source());
}

}  // namespace quenzo
