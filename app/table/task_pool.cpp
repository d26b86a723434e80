#include "app/table/task_pool.h"

namespace quenzo {

TaskPool::~TaskPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
    if (!finish_queue_) dropped.swap(queue_);
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::submit(std::function<void()> task) {
  std::lock_guard<std::mutex> hold(lock_);
  queue_.push_back(std::move(task));
  // Idle threads are counted down as they take work, so more queued tasks
  // than idle threads means one more thread is needed.
  if (queue_.size() > idle_ && threads_.size() < most_) threads_.emplace_back([this] { run(); });
  wake_.notify_one();
}

std::size_t TaskPool::threads() const {
  std::lock_guard<std::mutex> hold(lock_);
  return threads_.size();
}

void TaskPool::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    ++idle_;
    wake_.wait(hold, [this] { return ending_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // ending, nothing left
    auto task = std::move(queue_.front());
    queue_.pop_front();
    hold.unlock();
    task();
    hold.lock();
  }
}

}  // namespace quenzo
