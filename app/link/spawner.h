// Spawner: the one long-lived thread that starts every worker process. A
// death signal set with PR_SET_PDEATHSIG fires when the thread that forked
// the child ends, not the process, so every fork happens here and the
// children of the kill group die with this thread (and so with the
// application, however it ends).
//
// Each child gets its own process group, the null device or O_CLOEXEC pipes
// for its standard streams (standard error always discarded) and an argv,
// never a shell. Every child is remembered until reaped, so the application
// can end them all at quit, the kill group's and the one-shot runs alike;
// once new children are refused, none starts. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/link/child.h"
#include "app/link/fd.h"
#include "base/error.h"

namespace quenzo {

struct SpawnOptions {
  bool input_pipe = false;  // else standard input reads the null device
  bool in_group = true;     // death signal and listed by group(); one-shot runs are not
};

struct Spawned {
  std::shared_ptr<Child> child;
  Fd input;   // write end of its standard input, when input_pipe
  Fd output;  // read end of its standard output
};

class Spawner {
 public:
  Spawner();
  ~Spawner();  // ends the thread: the group's children get SIGKILL
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // Starts argv[0] (a path) with argv. Fails with the system's error text
  // when it cannot be started; no child is left behind then.
  Result<Spawned> spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

  // The group's children that are not yet reaped.
  std::vector<std::shared_ptr<Child>> group();
  // Every child not yet reaped, in the group or not.
  std::vector<std::shared_ptr<Child>> children();
  // From now on spawn fails with "the application is quitting"; a child
  // being started meanwhile is ended, so children() after this call lists
  // every child there will be.
  void refuse_new();

 private:
  void run();
  Result<Spawned> fork_child(const std::vector<std::string>& argv, const SpawnOptions& options);

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool ending_ = false;
  bool refusing_ = false;
  struct Member {
    std::weak_ptr<Child> child;
    bool in_group;
  };
  std::vector<Member> members_;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace quenzo
