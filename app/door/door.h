// The door: a small HTTP/1.1 server on 127.0.0.1 through which programs of
// this computer read the index ("/status", "/search"). One request per
// connection, checked in this order: Host (403), bearer token (401), GET
// (405), path (404).
//
// Heads are read by one intake thread that polls every connection at once,
// so a client trickling its head holds a descriptor and a buffer of at most
// 16 KiB but no thread; a head not in within receive_ms of the accept gets
// the close alone. A head that is in goes to a small pool of answer threads
// (they start as needed and end when idle), which ask the worker and write
// the answer. At most max_connections are held at once; past that, new ones
// wait in the listen backlog until a place frees: nobody is refused.
//
// start_door binds (SO_REUSEADDR) and starts the intake; dropping the
// RunningDoor stops it: stop_intake closes the listener before it returns,
// so the same port can be bound again at once; the destructor then waits
// for the connections under way (heads still coming in, up to their deadline).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/app.h"
#include "app/core/background.h"
#include "app/door/door_http.h"
#include "core/settings/config.h"

namespace quenzo {

// Connections held at once, at most; fewer when the descriptor limit is low
// (a quarter of it), since the rest of the application needs descriptors too.
inline constexpr std::size_t kDoorConnections = 1024;
// Threads answering at once: the worker answers one request at a time, so
// more would only wait for it.
inline constexpr std::size_t kDoorAnswerThreads = 16;

struct DoorLimits {
  // The whole request head must be in this long after the accept; after
  // that the connection is closed unanswered.
  int receive_ms = 5000;
  int send_ms = 30000;
  int drain_ms = 50;
  int accept_wait_ms = 150;  // longest wait between looks at the stop flag
  // An answer thread with nothing to do this long ends.
  int idle_thread_ms = 2000;
  std::chrono::seconds status_limit{30};
  std::chrono::seconds search_limit{60};
  // 0: kDoorConnections, or a quarter of the descriptor limit if less.
  std::size_t max_connections = 0;
  std::size_t answer_threads = kDoorAnswerThreads;
  // How an answer thread is started; tests make it fail.
  std::function<std::thread(std::function<void()>)> start_thread =
      [](std::function<void()> body) { return std::thread(std::move(body)); };
};

// The cap max_connections 0 stands for, under this process's descriptor limit.
std::size_t door_connection_cap();

class RunningDoor : public BackgroundService {
 public:
  RunningDoor(App& app, Door settings, int listener, DoorLimits limits);
  ~RunningDoor() override;
  void stop_intake() override;
  std::uint16_t port() const { return settings_.port; }
  // Connections held now: heads coming in, waiting for an answer thread and
  // being answered (tests, benchmarks).
  std::size_t connections() const { return held_.load(); }
  // Answer threads running now, idle ones included.
  std::size_t answer_threads();
  std::size_t max_connections() const { return max_connections_; }

 private:
  struct Incoming;
  struct Ready {
    int fd;
    DoorHead head;
  };
  struct Answerer {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void intake_loop();
  void close_listener();
  void hand_over(int fd, DoorHead head);
  void answer_loop(std::shared_ptr<std::atomic<bool>> done);
  void reap_answerers(bool all);
  void released();  // one connection closed: wakes the intake if it was full
  void wake();

  App& app_;
  const Door settings_;
  const DoorLimits limits_;
  const std::size_t max_connections_;
  int listener_;
  int wake_fd_ = -1;  // an eventfd: stop, or a place freed
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> held_{0};
  std::thread intake_thread_;

  std::mutex listener_lock_;
  std::condition_variable listener_closed_;
  bool listening_ = true;  // guarded by listener_lock_

  std::mutex work_lock_;
  std::condition_variable work_;
  std::deque<Ready> ready_;            // guarded by work_lock_
  std::vector<Answerer> answerers_;    // guarded by work_lock_
  std::size_t idle_ = 0;               // guarded by work_lock_
  bool closing_ = false;               // guarded by work_lock_: answerers end once the queue is empty
};

// The running door, or nothing when the port can't be bound (nothing is
// reported).
std::unique_ptr<RunningDoor> start_door(App& app, const Door& settings, DoorLimits limits = {});

// Answers one request whose head is read, and closes the connection (the
// socket is the caller's no more).
void answer_door_request(App& app, int socket, const DoorHead& head, const DoorLimits& limits);

}  // namespace quenzo
