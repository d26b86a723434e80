#include "core/index/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/ascii.h"
#include "base/utf8.h"
#include "core/index/rules.h"

namespace quenzo {

const std::array<std::string_view, 52> skip_folder_names = {
    "node_modules", "__pycache__", "site-packages", "venv", ".venv", "env", "target", "build",
    "dist", "out", "bin", "obj", "vendor", "cache", "caches", "tmp", "temp", "logs",
    "$recycle.bin", "system volume information", "windows", "program files",
    "program files (x86)", "programdata", "appdata", "application data", "msocache",
    "recovery", "perflogs", "intel", "nvidia", "steamapps", "steamlibrary", "epic games",
    "riot games", "thumbnails", "cachestorage", "code cache", "gpucache", "service worker",
    "indexeddb", "local storage", "session storage", "onedrivetemp", "winsxs", "installer",
    "packages", "lib", "libs", "include", "pods", "deriveddata"};

const ProjectMarkers project_markers = {
    {".hg", ".git", ".svn", "go.mod", "pom.xml", "gemfile", "makefile", "setup.py",
     "cargo.toml", "package.json", "build.gradle", "composer.json", "package.swift",
     "pyproject.toml", "cmakelists.txt", "requirements.txt"},
    {".sln", ".csproj", ".xcodeproj"}};

namespace {

constexpr std::size_t kMarkerScanLimit = 400;

// A vanished path (or one whose folder became a file) is gone; any other
// failure to read it says nothing about whether it is still there.
bool is_gone(int err) { return err == ENOENT || err == ENOTDIR; }

// open(2) of a folder by a path of any length. The system refuses a path of
// PATH_MAX bytes or more, and folders of long names reach that depth, so a
// longer path is opened a part at a time, each part shorter than the limit
// and opened from the folder the part before it gave. Links in the leading
// parts are followed as a plain open follows them; flags apply to the last.
int open_folder(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags);
  int at = AT_FDCWD;
  std::size_t from = 0;
  while (path.size() - from >= PATH_MAX) {
    // The part up to and with a "/" (so a leading "/" alone is a part).
    const std::size_t slash = path.rfind('/', from + PATH_MAX - 2);
    if (slash == std::string::npos || slash < from) {
      if (at != AT_FDCWD) ::close(at);
      errno = ENAMETOOLONG;  // one name longer than the limit
      return -1;
    }
    const std::string part = path.substr(from, slash + 1 - from);
    const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int err = errno;
    if (at != AT_FDCWD) ::close(at);
    if (next < 0) {
      errno = err;
      return -1;
    }
    at = next;
    from = slash + 1;
  }
  const int fd = ::openat(at, path.c_str() + from, flags);
  const int err = errno;
  if (at != AT_FDCWD) ::close(at);
  errno = err;
  return fd;
}

std::string join(const std::string& folder, std::string_view name) {
  std::string p;
  p.reserve(folder.size() + name.size() + 1);
  p = folder;
  if (p.empty() || p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

// The "/"-separated components of a path; empty ones (repeated, leading and
// trailing separators) do not count.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) out.push_back(path.substr(start, i - start));
  }
  return out;
}

bool starts_with_components(const std::vector<std::string_view>& whole,
                            const std::vector<std::string_view>& prefix) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// The components of an exclude entry; nothing for an absolute entry (which
// never equals a path relative to the root) or one without components.
std::optional<std::vector<std::string_view>> exclude_components(std::string_view entry) {
  if (entry.starts_with('/')) return std::nullopt;
  auto c = components(entry);
  if (c.empty()) return std::nullopt;
  return c;
}

bool is_excluded_folder(std::string_view relative, const Root& root) {
  if (root.exclude.empty()) return false;
  const auto rel = components(relative);
  for (const std::string& entry : root.exclude) {
    const auto ex = exclude_components(entry);
    if (ex && *ex == rel) return true;
  }
  return false;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// name already lower case, or ASCII compared ignoring case (the same thing
// for ASCII names, without a copy).
bool is_marker(std::string_view name) {
  for (std::string_view m : project_markers.exact)
    if (ascii_equal_ignoring_case(name, m)) return true;
  for (std::string_view e : project_markers.endings)
    if (name.size() >= e.size() && ascii_equal_ignoring_case(name.substr(name.size() - e.size()), e))
      return true;
  return false;
}

struct FileEntry {
  std::size_t name = 0;  // index into Listing::names
  bool have_stat = false;
  struct stat st {};
};

// One folder's entries, split the way the walk needs them.
struct Listing {
  std::vector<std::string> names;    // every entry read, links included
  std::vector<FileEntry> files;      // regular files
  std::vector<std::size_t> folders;  // indices into names
};

// Reads every entry of the open folder. An entry that vanished before its
// type was known is passed over; one that could not be read otherwise is
// passed over and named in scan.unreadable, as is the folder when reading it
// stopped part-way.
Listing read_listing(DIR* dir, const std::string& folder, Scan& scan) {
  Listing l;
  const int fd = dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (!e) {
      if (errno != 0) scan.unreadable.push_back(folder);
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    FileEntry fe;
    if (type == DT_UNKNOWN) {  // some file systems do not say; ask
      if (fstatat(fd, e->d_name, &fe.st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (!is_gone(errno)) scan.unreadable.push_back(join(folder, name));
        continue;
      }
      fe.have_stat = true;
      type = S_ISDIR(fe.st.st_mode) ? DT_DIR : S_ISREG(fe.st.st_mode) ? DT_REG : DT_LNK;
    }
    l.names.emplace_back(name);
    const std::size_t index = l.names.size() - 1;
    // Links are never followed. Pipes, sockets and devices are not files to
    // read (a pipe would block the index run), so only their name counts.
    if (type == DT_DIR) {
      l.folders.push_back(index);
    } else if (type == DT_REG) {
      fe.name = index;
      l.files.push_back(fe);
    }
  }
  return l;
}

// A file whose name passed the rules, waiting for its size and time.
struct Candidate {
  std::string path;
  const FileEntry* entry = nullptr;
  FileKind kind = FileKind::doc;
  struct stat st {};
  int err = 0;  // errno of a failed fstatat, else 0
};

// One fstatat per file costs far more than listing it, so a folder with many
// candidates has them read by the pool's threads; each writes only its own
// slot, and the calling thread takes the results in listing order, so the
// Scan is the same as a sequential one.
constexpr std::size_t kParallelStatMin = 32;

void read_details(int fd, const Listing& l, std::vector<Candidate>& cs) {
  const auto one = [&](Candidate& c) {
    if (c.entry->have_stat) {
      c.st = c.entry->st;
    } else if (fstatat(fd, l.names[c.entry->name].c_str(), &c.st, AT_SYMLINK_NOFOLLOW) != 0) {
      c.err = errno;
    }
  };
  if (cs.size() < kParallelStatMin) {
    for (Candidate& c : cs) one(c);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cs.size(), 16),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) one(cs[i]);
                    });
}

// Appends the folder's files that pass the rules. The size and time are read
// only for files whose name passes.
void take_files(DIR* dir, const std::string& folder, const Listing& l, const Root& root,
                bool project, const Custom& rules, Scan& scan) {
  std::vector<Candidate> cs;
  for (const FileEntry& f : l.files) {
    const std::string& name = l.names[f.name];
    if (name.starts_with('.')) continue;  // hidden
    std::string path = join(folder, name);
    const auto kind = file_rules_by_name(path, project, rules);
    if (!kind) continue;
    Candidate c;
    c.path = std::move(path);
    c.entry = &f;
    c.kind = *kind;
    cs.push_back(std::move(c));
  }
  read_details(dirfd(dir), l, cs);
  for (Candidate& c : cs) {
    if (c.err != 0) {
      if (!is_gone(c.err)) scan.unreadable.push_back(std::move(c.path));
      continue;
    }
    if (!S_ISREG(c.st.st_mode)) continue;  // replaced since the listing
    if (!size_allowed(c.kind, c.st.st_size)) continue;
    scan.files.push_back(ScannedFile{std::move(c.path), root.path, c.st.st_size,
                                     unix_seconds(c.st.st_mtim.tv_sec, c.st.st_mtim.tv_nsec),
                                     c.kind});
  }
}

}  // namespace

double unix_seconds(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0.0;
  return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
}

bool is_skipped_folder(std::string_view folder, const Custom& rules) {
  const std::string_view raw = last_component(folder);
  if (raw.empty()) return false;
  const std::string name = lower_text(raw);
  if (name.starts_with('$') || name.starts_with('.') || name.starts_with('~')) return true;
  if (std::find(skip_folder_names.begin(), skip_folder_names.end(), name) !=
      skip_folder_names.end())
    return true;
  for (const std::string& entry : rules.skip_folders) {
    std::string_view e = entry;
    while (e.ends_with('/')) e.remove_suffix(1);
    if (e.empty()) continue;
    // A folder name is the user's word and matches in any letter case; a
    // whole path names one folder of a case-sensitive file system.
    if (lower_text(e) == name || e == folder) return true;
  }
  return false;
}

bool is_project_folder(const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    if (is_ascii(n) ? is_marker(n) : is_marker(lower_text(n))) return true;
  }
  return false;
}

bool is_dataset_folder(const std::vector<std::string>& names) {
  if (names.size() < kDatasetMinFiles) return false;
  std::size_t numbered = 0;
  for (const std::string& n : names) {
    const std::size_t dot = n.rfind('.');
    const std::string_view stem = std::string_view(n).substr(0, dot);  // npos: whole name
    if (stem.empty()) continue;
    const auto digits = static_cast<std::size_t>(
        std::count_if(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }));
    if (10 * digits >= 7 * count_code_points(stem)) ++numbered;
  }
  return 10 * numbered >= 9 * names.size();
}

void walk_root(const std::string& folder, const Root& root, bool in_project,
               const Custom& rules, const std::atomic<bool>& stop, Scan& scan) {
  if (stop.load(std::memory_order_relaxed)) return;
  // The root itself may be a link to a folder; below it a folder that turned
  // into a link since its parent was listed is not followed.
  const bool is_root = folder.size() == root.path.size();
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW);
  const int fd = open_folder(folder, flags);
  if (fd < 0) {
    if (!is_gone(errno) && errno != ELOOP) scan.unreadable.push_back(folder);
    return;
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    scan.unreadable.push_back(folder);
    return;
  }
  Listing l = read_listing(dir, folder, scan);
  const bool project = in_project || is_project_folder(l.names);

  bool dataset = false;
  if (l.files.size() >= kDatasetMinFiles) {
    std::vector<std::string> file_names;
    file_names.reserve(l.files.size());
    for (const FileEntry& f : l.files) file_names.push_back(l.names[f.name]);
    dataset = is_dataset_folder(file_names);
  }
  if (dataset)
    scan.datasets.push_back(folder);
  else
    take_files(dir, folder, l, root, project, rules, scan);
  closedir(dir);

  std::vector<std::string> subfolders;
  subfolders.reserve(l.folders.size());
  for (std::size_t i : l.folders) subfolders.push_back(std::move(l.names[i]));
  l = Listing{};  // free the names before going deeper

  for (const std::string& name : subfolders) {
    if (name.starts_with('.')) continue;  // hidden
    const std::string sub = join(folder, name);
    if (is_skipped_folder(sub, rules)) continue;
    if (is_excluded_folder(std::string_view(sub).substr(root.path.size()), root)) continue;
    walk_root(sub, root, project, rules, stop, scan);
  }
}

namespace {

// A root inside another root finds its files twice, and the same root listed
// twice finds everything twice; a path is one files row, so each path keeps
// one entry, in its first place, owned by the innermost root (as root_of
// chooses for a touched path).
void keep_one_row_per_path(std::vector<ScannedFile>& files) {
  std::unordered_map<std::string, std::size_t> first;
  first.reserve(files.size());
  std::vector<ScannedFile> kept;
  kept.reserve(files.size());
  for (ScannedFile& f : files) {
    auto [it, fresh] = first.try_emplace(f.path, kept.size());
    if (fresh) {
      kept.push_back(std::move(f));
    } else if (f.root.size() > kept[it->second].root.size()) {
      kept[it->second] = std::move(f);
    }
  }
  files = std::move(kept);
}

}  // namespace

Scan walk_roots(const std::vector<Root>& roots, const Custom& rules,
                const std::atomic<bool>& stop) {
  Scan scan;
  for (const Root& root : roots) {
    if (stop.load(std::memory_order_relaxed)) break;
    struct stat st;
    if (stat(root.path.c_str(), &st) != 0) {
      if (!is_gone(errno) && !root.path.empty()) scan.unreadable.push_back(root.path);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    walk_root(root.path, root, false, rules, stop, scan);
  }
  if (roots.size() > 1) keep_one_row_per_path(scan.files);
  return scan;
}

std::vector<std::string> unreachable_roots(const std::vector<std::string>& roots) {
  std::vector<std::string> away;
  for (const std::string& root : roots) {
    struct stat st;
    if (root.find('\0') != std::string::npos || ::stat(root.c_str(), &st) != 0) {
      away.push_back(root);
      continue;
    }
    DIR* dir = ::opendir(root.c_str());
    if (!dir) {
      away.push_back(root);
      continue;
    }
    bool empty = true;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      empty = false;
      break;
    }
    const bool read_failed = errno != 0;
    ::closedir(dir);
    if (empty || read_failed) away.push_back(root);
  }
  return away;
}

bool folder_has_project_marker(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  std::vector<std::string> names;
  while (names.size() < kMarkerScanLimit) {
    const dirent* e = readdir(dir);
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return is_project_folder(names);
}

namespace {

// The root with the longest path that is a component-wise prefix of path;
// of equally long ones the last. Nothing when none is.
const Root* root_of(const std::string& path, const std::vector<Root>& roots) {
  const auto parts = components(path);
  const bool absolute = path.starts_with('/');
  const Root* best = nullptr;
  for (const Root& r : roots) {
    if (r.path.empty() || r.path.starts_with('/') != absolute) continue;
    if (!starts_with_components(parts, components(r.path))) continue;
    if (!best || r.path.size() >= best->path.size()) best = &r;
  }
  return best;
}

}  // namespace

PathCheck path_in_roots(const std::string& path, const std::vector<Root>& roots,
                        const Custom& rules) {
  PathCheck out;
  // Links are refused as the walk refuses them, so the path's own entry is
  // read without following one.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    out.state = is_gone(errno) ? PathState::gone : PathState::unreadable;
    return out;
  }
  if (S_ISDIR(st.st_mode)) {
    out.state = PathState::folder;
    return out;
  }
  out.state = PathState::left_out;
  if (!S_ISREG(st.st_mode)) return out;

  const Root* root = root_of(path, roots);
  if (!root) return out;
  const auto all = components(path);
  const std::vector<std::string_view> rel(all.begin() + static_cast<std::ptrdiff_t>(
                                                            components(root->path).size()),
                                          all.end());
  if (rel.empty()) return out;
  // "x/../.." would reach outside the root while looking like a path under it.
  if (std::find(rel.begin(), rel.end(), "..") != rel.end()) return out;
  for (const std::string& entry : root->exclude) {
    const auto ex = exclude_components(entry);
    if (ex && starts_with_components(rel, *ex)) return out;
  }

  bool project = folder_has_project_marker(root->path);
  std::string folder = root->path;
  for (std::size_t i = 0; i + 1 < rel.size(); ++i) {
    folder = join(folder, rel[i]);
    // The walk never enters a linked folder, so nothing under one is indexed.
    struct stat fst;
    if (lstat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode)) return out;
    if (is_skipped_folder(folder, rules)) return out;
    if (!project) project = folder_has_project_marker(folder);
  }

  const auto kind = file_rules(path, st.st_size, project, rules);
  if (!kind) return out;
  out.state = PathState::indexed;
  out.file = ScannedFile{path, root->path, st.st_size,
                         unix_seconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), *kind};
  return out;
}

}  // namespace quenzo
