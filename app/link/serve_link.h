// ServeLink: the application's side of the one long-lived "quenzo-helper
// serve" worker. request() gives each request the next id (from 1, never
// reset), writes it as one line, and waits for the reply with that id. The
// worker is started when first needed and again when it has ended; a failed
// write starts a new worker and writes once more.
//
// Every waiter carries the generation of the worker its request was written
// to, and a worker whose output ends fails only the waiters of its own
// generation with "the search helper stopped": a request rewritten to the
// next worker is not failed by the old worker's end.
//
// A worker that lets a request run past its time limit is ended, so the next
// request starts a new one: a worker stuck on one request (a hung read, a
// bug) costs that request, not every search until the app restarts. Stuck
// means the request was the oldest one still waiting on that worker (so it
// was not only queued behind a longer one) and the worker wrote no reply
// line, of any kind, since the request was written. Safe from any thread;
// reply readers run on threads of their own, each joined at the next start
// after its worker's output ended, the rest when the object goes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/link/child.h"
#include "app/link/fd.h"
#include "app/link/spawner.h"
#include "base/error.h"

namespace quenzo {

// One request's reply channel.
struct ServeWaiter {
  std::mutex lock;
  std::condition_variable ready;
  std::optional<nlohmann::json> reply;
  std::atomic<std::uint64_t> generation{0};  // the worker it was written to; 0: not yet
  // Set with generation, under the serve_child lock:
  std::atomic<std::uint64_t> order{0};  // the place of its write among all writes
  std::uint64_t replies_at_write = 0;  // its worker's reply lines until then
};

struct ServeWaiters {
  std::mutex lock;
  std::map<std::uint64_t, std::shared_ptr<ServeWaiter>> by_id;
};

// A running serve worker: its process and the write end of its input.
struct ServeChild {
  std::shared_ptr<Child> child;
  Fd input;
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> output_ended;  // set by its reader at the end
  // Reply lines its reader has read (every line but its events).
  std::shared_ptr<std::atomic<std::uint64_t>> replies;
};

class ServeLink {
 public:
  // self_exe as for helper_command. The spawner must outlive the object.
  ServeLink(Spawner& spawner, std::string self_exe = "");
  ~ServeLink();  // ends the worker it holds and joins every reader
  ServeLink(const ServeLink&) = delete;
  ServeLink& operator=(const ServeLink&) = delete;

  // The reply's "result" (null when absent), or its "error" text, "the
  // search failed", "the search took too long", "the search helper stopped",
  // or a start or write failure. A request that is null is sent as {}; any
  // other non-object is refused with "a request must be an object".
  Result<nlohmann::json> request(nlohmann::json request, std::chrono::milliseconds limit);

  // Takes the worker out (leaving none), kills it and waits for it.
  void stop_serve_child();

  // When set, no new worker is started ("the app is quitting").
  void refuse_new_workers() { quitting_ = true; }

  std::mutex serve_child_lock;
  std::optional<ServeChild> serve_child;  // guarded by serve_child_lock

 private:
  Result<ServeChild> spawn_serve_helper();
  Status write_to(ServeChild& worker, ServeWaiter& waiter, const std::string& line);
  // Ends the worker of this generation when it is still the one in use and
  // has written no reply line since it had written replies_at_write.
  void end_stuck_worker(std::uint64_t generation, std::uint64_t replies_at_write);

  Spawner& spawner_;
  const std::string self_exe_;
  std::shared_ptr<ServeWaiters> waiters_ = std::make_shared<ServeWaiters>();
  std::atomic<std::uint64_t> next_id_{1};
  std::atomic<std::uint64_t> next_generation_{1};
  std::uint64_t next_order_ = 1;  // guarded by serve_child_lock
  std::atomic<bool> quitting_{false};
  struct Reader {
    std::thread thread;
    std::shared_ptr<Child> child;  // its worker, ended when the object goes
    std::shared_ptr<std::atomic<bool>> output_ended;
  };
  void join_ended_readers();  // readers_lock_ held
  std::mutex readers_lock_;
  std::vector<Reader> readers_;
};

// The reader thread's body: routes reply lines by id (counting every line
// that is not an event in `replies`) until the output ends, then fails the
// waiters of `generation` and reaps the worker.
void read_serve_replies(std::shared_ptr<ServeWaiters> waiters, Fd output,
                        std::uint64_t generation, std::shared_ptr<std::atomic<bool>> ended,
                        std::shared_ptr<Child> child,
                        std::shared_ptr<std::atomic<std::uint64_t>> replies);

}  // namespace quenzo
