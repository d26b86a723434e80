// Folders and files whose paths are longer than the system opens (PATH_MAX),
// made and removed a folder at a time through descriptors, as no call that
// takes the whole path can. For tests only; failures abort the test program.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace quenzo::testing {

namespace long_paths_detail {

inline void must(bool ok, const std::string& what) {
  if (ok) return;
  std::perror(what.c_str());
  std::abort();
}

// Opens the folder path names (which must exist), one component at a time.
inline int open_deep(const std::string& path) {
  int at = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  must(at >= 0, "/");
  std::size_t from = 1;
  while (from < path.size()) {
    std::size_t end = path.find('/', from);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(from, end - from);
    const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    must(next >= 0, name);
    ::close(at);
    at = next;
    from = end + 1;
  }
  return at;
}

inline void remove_at(int parent, const std::string& name) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    (void)::unlinkat(parent, name.c_str(), 0);
    return;
  }
  std::vector<std::string> names;
  if (DIR* dir = ::fdopendir(::dup(fd))) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(dir);
  }
  for (const std::string& n : names) remove_at(fd, n);
  ::close(fd);
  (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace long_paths_detail

// Makes folders under base (an absolute folder that exists), nested, with
// names of up to 200 bytes, until the deepest one's path is exactly length
// bytes long; gives that path.
inline std::string make_long_folder(const std::string& base, std::size_t length,
                                    char letter = 'd') {
  using namespace long_paths_detail;
  must(length > base.size() + 1, "length");
  int at = open_deep(base);
  std::string path = base;
  while (path.size() < length) {
    std::size_t name_length = std::min<std::size_t>(200, length - path.size() - 1);
    // Never leave a last name too short to make (under one byte).
    if (length - path.size() - 1 - name_length == 1) --name_length;
    const std::string name(name_length, letter);
    must(::mkdirat(at, name.c_str(), 0755) == 0 || errno == EEXIST, name);
    const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    must(next >= 0, name);
    ::close(at);
    at = next;
    path += "/" + name;
  }
  ::close(at);
  return path;
}

// Writes bytes to folder/name, the folder being of any length.
inline std::string write_long_file(const std::string& folder, const std::string& name,
                                   const std::string& bytes) {
  using namespace long_paths_detail;
  const int at = open_deep(folder);
  const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  must(fd >= 0, name);
  must(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), name);
  ::close(fd);
  ::close(at);
  return folder + "/" + name;
}

// Removes folder (of a path the system still opens) and everything in it,
// however deep.
inline void remove_long_tree(const std::string& folder) {
  using namespace long_paths_detail;
  const std::size_t slash = folder.rfind('/');
  const int parent = open_deep(slash == 0 ? "/" : folder.substr(0, slash));
  remove_at(parent, folder.substr(slash + 1));
  ::close(parent);
}

}  // namespace quenzo::testing
