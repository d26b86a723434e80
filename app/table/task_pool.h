// TaskPool: long-lived threads that run command bodies, one task per call.
// Bodies may block for minutes (a worker's reply), so a task never waits
// behind another: an idle thread takes it, else a new thread is added, up
// to `most` threads; past that, tasks queue until a thread is free. Threads
// are reused, never made per call. The destructor drops the queued tasks
// (the application is ending: nobody waits for their answers) unless the
// pool was made to finish them, lets the running ones end and joins every
// thread. A pool of one thread runs its tasks in the order submitted.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quenzo {

class TaskPool {
 public:
  explicit TaskPool(std::size_t most = 32, bool finish_queue = false)
      : most_(most), finish_queue_(finish_queue) {}
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> task);
  std::size_t threads() const;

 private:
  void run();

  const std::size_t most_;
  const bool finish_queue_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quenzo
