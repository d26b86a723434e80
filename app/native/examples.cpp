/*
 * Keeps example files in a folder under names made from their content. save_example_in() checks
 * the input before touching the disk, then makes the folder, writes the file and prunes older
 * ones, all under one lock. Pruning comes last, so a failed write removes no earlier example.
 */
#include "app/native/examples.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "app/native/digest.h"
#include "base/ascii.h"
#include "core/settings/paths.h"

namespace quenzo {

namespace {

Error system_error(int code) { return Error(std::strerror(code)); }

// Makes each leading part in turn: "/a/b" tries "/a", then "/a/b". Starting at 1 skips the root
// slash. EEXIST also comes back for a plain file, so the stat at the end checks that the result is
// a folder.
Status make_folders(const std::string& folder) {
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      std::string part = folder.substr(0, i);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return system_error(errno);
    }
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return system_error(errno);
  if (!S_ISDIR(st.st_mode)) return system_error(ENOTDIR);
  return {};
}

// Writes beside the target and renames over it, so a reader of the path finds the old file or the
// whole new one, never a part.
Status write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return system_error(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands in for it.
      int code = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temp.c_str());
      return system_error(code);
    }
    done += std::size_t(n);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return system_error(code);
  }
  return {};
}

struct Entry {
  std::string path;
  struct timespec changed;
};

// Removes the files of the folder beyond the newest `keep` (the just-saved
// file always stays). Failures are ignored: an old example left is harmless.
void remove_older(const std::string& folder, const std::string& saved, std::size_t keep) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<Entry> files;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || path == saved) continue;
    files.push_back({path, st.st_mtim});
  }
  ::closedir(dir);
  std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
    if (a.changed.tv_sec != b.changed.tv_sec) return a.changed.tv_sec > b.changed.tv_sec;
    if (a.changed.tv_nsec != b.changed.tv_nsec) return a.changed.tv_nsec > b.changed.tv_nsec;
    return a.path > b.path;
  });
  // The saved file isn't in the list, so it takes one of the places: with keep 3 and five others,
  // the newest two stay and three go.
  for (std::size_t i = keep > 0 ? keep - 1 : 0; i < files.size(); ++i) ::unlink(files[i].path.c_str());
}

std::mutex& save_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// The limit counts kept characters, not those read: "tar.gzip" with limit 5 gives "targz". Dots
// and slashes are dropped, so the extension can't alter the path.
std::string keep_ext_chars(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() >= limit) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

Result<std::string> save_example_in(const std::string& folder, const std::vector<std::uint8_t>& bytes,
                                    const std::string& extension) {
  std::string ext = keep_ext_chars(extension, 5);
  if (bytes.empty() || bytes.size() > kMaxExampleBytes || ext.empty()) return Error("that can't be searched by");
  ext = ascii_lower(ext);
  // Equal bytes and extension give the same path and the same temporary file, so two saves at once
  // in this process would write over each other without the lock.
  std::lock_guard<std::mutex> hold(save_lock());
  if (Status made = make_folders(folder); !made) return made.error();
  std::string digest =
      blake3_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())).substr(0, 12);
  std::string path = join_path(folder, "example-" + digest + "." + ext);
  if (Status written = write_file(path, bytes); !written) return written.error();
  remove_older(folder, path, kKeptExamples);
  return path;
}

Result<std::string> save_example(const std::vector<std::uint8_t>& bytes, const std::string& extension) {
  return save_example_in(join_path(cache_dir(), "examples"), bytes, extension);
}

}  // namespace quenzo
