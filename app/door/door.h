// The door: a small HTTP/1.1 server on 127.0.0.1 through which programs of
// this computer read the index ("/status", "/search"). One request per
// connection, each served on a thread of its own (at most kDoorConnections
// at once; over that a "503 Service Unavailable" and the close; a head not
// in within receive_ms gets the close alone), checked in this order: Host
// (403), bearer token (401), GET (405), path (404).
//
// start_door binds (SO_REUSEADDR) and starts the accept thread; dropping the
// RunningDoor stops it: stop_intake ends the accept loop and joins it, so
// the listener is closed before it returns and the same port can be bound
// again at once; the destructor then waits for the connections under way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/app.h"
#include "app/core/background.h"
#include "core/settings/config.h"

namespace quenzo {

inline constexpr std::size_t kDoorConnections = 32;

struct DoorLimits {
  // The whole request head must be in this long after the connection's
  // thread starts (right after the accept); after that it is closed unanswered.
  int receive_ms = 5000;
  int send_ms = 30000;
  int drain_ms = 50;
  int accept_wait_ms = 150;  // longest wait between looks at the stop flag
  std::chrono::seconds status_limit{30};
  std::chrono::seconds search_limit{60};
  std::size_t max_connections = kDoorConnections;
  // How a connection thread is started; tests make it fail.
  std::function<std::thread(std::function<void()>)> start_thread =
      [](std::function<void()> body) { return std::thread(std::move(body)); };
};

class RunningDoor : public BackgroundService {
 public:
  RunningDoor(App& app, Door settings, int listener, DoorLimits limits);
  ~RunningDoor() override;
  void stop_intake() override;
  std::uint16_t port() const { return settings_.port; }
  // Connection threads running now (tests, benchmarks).
  std::size_t connections();

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void accept_loop();
  void reap_finished(bool all);

  App& app_;
  const Door settings_;
  const DoorLimits limits_;
  int listener_;
  std::atomic<bool> stop_{false};
  std::mutex accept_lock_;  // stop_intake's join
  std::thread accept_thread_;
  std::mutex connections_lock_;
  std::vector<Connection> connections_;  // guarded by connections_lock_
};

// The running door, or nothing when the port can't be bound (nothing is
// reported).
std::unique_ptr<RunningDoor> start_door(App& app, const Door& settings, DoorLimits limits = {});

// Serves one connection and closes it (the socket is the caller's no more).
void handle_door_request(App& app, const Door& settings, int socket, const DoorLimits& limits);

}  // namespace quenzo
