// FolderWatcher: a recursive folder watcher over inotify. Each folder below
// a watched root gets one watch (creations, deletions, writes, closes after
// writing, metadata, moves, and the folder's own deletion or move; never
// reads, opens or closes after reading), kept in a watch-to-path map. A
// folder created or moved in is watched and read at once, and everything
// already inside it is reported, so files written before its watch existed
// are not missed. Symbolic links are never followed.
//
// Reports go to the callback on the watcher's own thread. A lost stretch of
// changes (the kernel's queue overflowed, or a watch could not be added
// because the user's watch limit is reached) is reported as `rescan`.
// Dropping the watcher stops its thread and closes its watches.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/inotify.h>

#include "app/core/background.h"
#include "app/link/fd.h"
#include "base/error.h"

namespace quenzo {

enum class WatchKind { access, create, modify, remove, rename, other, rescan };

struct WatchReport {
  bool failed = false;  // the watcher could not read its reports
  WatchKind kind = WatchKind::other;
  std::vector<std::string> paths;
};

using WatchCallback = std::function<void(const WatchReport&)>;

class FolderWatcher : public BackgroundService {
 public:
  // Starts the reading thread; fails when inotify or the thread can't be had.
  static Result<std::unique_ptr<FolderWatcher>> create(WatchCallback callback);
  ~FolderWatcher() override;

  // Watches the folder and every folder below it. Fails (with nothing
  // watched) when it is not a folder; folders below that can't be watched
  // are left out.
  Status watch(const std::string& root);

  std::size_t watch_count();

  FolderWatcher(int inotify_fd, int wake_fd, WatchCallback callback);

 private:
  void run();
  void handle(const ::inotify_event& event);
  // Adds watches below `folder` (itself included); the paths found below it
  // go to `found` when asked. False when the watch limit was hit.
  bool add_tree(const std::string& folder, std::vector<std::string>* found);
  void forget_tree(const std::string& folder);

  Fd inotify_;
  Fd wake_;
  WatchCallback callback_;
  std::mutex lock_;  // the map and the watch calls
  std::unordered_map<int, std::string> paths_;  // guarded by lock_
  std::thread thread_;
};

}  // namespace quenzo
