/*
 * Keeps inotify watches on folder trees and turns kernel events into WatchReport callbacks. create
 * opens the inotify descriptor and an eventfd, then starts a thread in run, which polls both and
 * passes events to handle. handle finds the folder's path in paths_ by watch descriptor, and calls
 * add_tree or forget_tree when folders come or go. watch fills the same map from its caller's
 * thread, so lock_ guards it; callbacks are made with lock_ released.
 */
#include "app/watcher/folder_watcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quenzo {
namespace {

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                      IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Both halves of a move map to rename, so a move inside the tree gives two reports, one per path.
WatchKind kind_of(std::uint32_t mask) {
  if (mask & (IN_CREATE)) return WatchKind::create;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return WatchKind::remove;
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return WatchKind::rename;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) return WatchKind::modify;
  if (mask & IN_ACCESS) return WatchKind::access;
  return WatchKind::other;
}

std::string joined(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool is_folder_entry(const std::string& path, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  // Some filesystems leave d_type unknown; lstat then decides, and a link to a folder does not
  // count as one.
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FolderWatcher::FolderWatcher(int inotify_fd, int wake_fd, WatchCallback callback)
    : inotify_(inotify_fd), wake_(wake_fd), callback_(std::move(callback)) {}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::create(WatchCallback callback) {
  int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0) return system_error(errno);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // close may overwrite errno, so the reason is saved first.
    int err = errno;
    ::close(in);
    return system_error(err);
  }
  auto watcher = std::make_unique<FolderWatcher>(in, wake, std::move(callback));
  try {
    // Started only after construction, so run sees complete members; the raw pointer holds because
    // the destructor joins the thread.
    watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
  } catch (const std::system_error& e) {
    return Error("can't start the folder watcher").because(e.what());
  }
  return watcher;
}

FolderWatcher::~FolderWatcher() {
  // A nonzero count makes the eventfd readable, which ends the poll without timeout in run;
  // otherwise the join could wait for ever.
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

std::size_t FolderWatcher::watch_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return paths_.size();
}

Status FolderWatcher::watch(const std::string& root) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return system_error(errno);
  if (!S_ISDIR(st.st_mode)) return system_error(ENOTDIR);
  // A root that is itself a link is watched where it leads, as it was named.
  std::string folder = root;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Hitting the limit still returns success; this rescan report is made on the caller's thread.
  if (!add_tree(folder, nullptr)) callback_(WatchReport{false, WatchKind::rescan, {}});
  return {};
}

bool FolderWatcher::add_tree(const std::string& top, std::vector<std::string>* found) {
  bool complete = true;
  std::vector<std::string> pending{top};
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    {
      // Held across the add and the insert, so handle cannot look up a new descriptor before its
      // path is stored.
      std::lock_guard<std::mutex> hold(lock_);
      // The top may be a root named through a link; folders below never are
      // followed (IN_DONT_FOLLOW, and lstat-typed entries).
      std::uint32_t mask = folder == top ? (kFolderMask & ~IN_DONT_FOLLOW) : kFolderMask;
      int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), mask);
      if (wd < 0) {
        // Other failures, such as a folder already gone or unreadable, skip that folder and leave
        // the result true.
        if (errno == ENOSPC || errno == ENOMEM) complete = false;
        continue;
      }
      paths_[wd] = folder;
    }
    // Listing before the watch was set would lose entries made in between; this order may report
    // them twice instead.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    while (dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      std::string path = joined(folder, name);
      if (found) found->push_back(path);
      if (is_folder_entry(path, entry)) pending.push_back(std::move(path));
    }
    ::closedir(dir);
  }
  return complete;
}

void FolderWatcher::forget_tree(const std::string& folder) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = paths_.begin(); it != paths_.end();) {
    const std::string& p = it->second;
    // The slash test keeps siblings out: for /a/b it takes /a/b/c but leaves /a/bc.
    bool below = p == folder || (p.starts_with(folder) && p.size() > folder.size() && p[folder.size()] == '/');
    if (below) {
      (void)::inotify_rm_watch(inotify_.get(), it->first);
      it = paths_.erase(it);
    } else {
      ++it;
    }
  }
}

void FolderWatcher::handle(const ::inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    callback_(WatchReport{false, WatchKind::rescan, {}});
    return;
  }
  std::string folder;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = paths_.find(event.wd);
    // Events still queued for a watch that forget_tree removed end here, its IN_IGNORED included.
    if (it == paths_.end()) return;
    folder = it->second;
    if (event.mask & IN_IGNORED) {
      paths_.erase(it);
      return;
    }
  }
  std::string path = event.len > 0 && event.name[0] ? joined(folder, event.name) : folder;
  WatchReport report{false, kind_of(event.mask), {path}};
  bool folder_event = event.mask & IN_ISDIR;
  // Watches follow the inode, so a folder moved away would go on reporting under its old path.
  if (folder_event && (event.mask & IN_MOVED_FROM)) forget_tree(path);
  if (folder_event && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
    // Whatever landed in the folder before its watch was there is reported
    // with it.
    if (!add_tree(path, &report.paths)) callback_(WatchReport{false, WatchKind::rescan, {}});
  }
  // A moved root may have no watched parent to send IN_MOVED_FROM, so its own event drops the
  // tree.
  if ((event.mask & IN_MOVE_SELF) && event.len == 0) forget_tree(folder);
  callback_(report);
}

void FolderWatcher::run() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      callback_(WatchReport{true, WatchKind::other, {}});
      return;
    }
    if (fds[1].revents) return;
    for (;;) {
      ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // The descriptor is non-blocking: a drained queue gives EAGAIN, and control goes back to
      // poll.
      if (n <= 0) break;
      for (char* at = buffer; at < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        handle(*event);
        // Records vary in size: len counts the name with its padding.
        at += sizeof(inotify_event) + event->len;
      }
    }
  }
}

}  // namespace quenzo
