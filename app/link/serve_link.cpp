#include "app/link/serve_link.h"

#include "app/link/helper_command.h"
#include "app/link/line_reader.h"
#include "app/link/process_tree.h"

namespace quenzo {
namespace {

using nlohmann::json;

void deliver(ServeWaiter& waiter, json reply) {
  {
    std::lock_guard<std::mutex> hold(waiter.lock);
    waiter.reply = std::move(reply);
  }
  waiter.ready.notify_all();
}

Result<json> answer_of(const json& reply) {
  auto ok = reply.find("ok");
  if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
    auto result = reply.find("result");
    return result == reply.end() ? json() : *result;
  }
  auto err = reply.find("error");
  if (err != reply.end() && err->is_string()) return Error(err->get<std::string>());
  return Error("the search failed");
}

}  // namespace

void read_serve_replies(std::shared_ptr<ServeWaiters> waiters, Fd output,
                        std::uint64_t generation, std::shared_ptr<std::atomic<bool>> ended,
                        std::shared_ptr<Child> child,
                        std::shared_ptr<std::atomic<std::uint64_t>> replies) {
  LineReader lines(output.get());
  while (auto line = lines.next()) {
    json reply = json::parse(*line, nullptr, false);
    // Any line but an event (the ready line) shows the worker answering.
    if (!reply.is_object() || !reply.contains("event")) replies->fetch_add(1);
    if (!reply.is_object()) continue;
    auto id = reply.find("id");
    // Only a non-negative integer is an id: the ready line, replies without
    // one and ids such as 2.0 or -1 reach nobody.
    if (id == reply.end() || !id->is_number_unsigned()) continue;
    std::lock_guard<std::mutex> hold(waiters->lock);
    auto it = waiters->by_id.find(id->get<std::uint64_t>());
    if (it == waiters->by_id.end()) continue;
    deliver(*it->second, std::move(reply));
    waiters->by_id.erase(it);
  }
  output.reset();
  ended->store(true);
  {
    std::lock_guard<std::mutex> hold(waiters->lock);
    for (auto it = waiters->by_id.begin(); it != waiters->by_id.end();) {
      if (it->second->generation.load() != generation) {
        ++it;
        continue;
      }
      deliver(*it->second, json{{"ok", false}, {"error", "the search helper stopped"}});
      it = waiters->by_id.erase(it);
    }
  }
  // Every worker is reaped; a replaced one leaves once its input is closed.
  (void)child->wait();
}

ServeLink::ServeLink(Spawner& spawner, std::string self_exe)
    : spawner_(spawner), self_exe_(std::move(self_exe)) {}

ServeLink::~ServeLink() {
  stop_serve_child();
  std::vector<Reader> readers;
  {
    std::lock_guard<std::mutex> hold(readers_lock_);
    readers.swap(readers_);
  }
  // A replaced worker that has not left yet is ended, so its reader sees
  // the end of its output.
  for (auto& r : readers) {
    end_worker_family(*r.child);
    r.thread.join();
  }
}

void ServeLink::join_ended_readers() {
  // A reader whose output has ended only reaps its worker, which has closed
  // its output and so is leaving; ended here in case it lingers.
  std::erase_if(readers_, [](Reader& r) {
    if (!r.output_ended->load()) return false;
    end_worker_family(*r.child);
    r.thread.join();
    return true;
  });
}

Result<ServeChild> ServeLink::spawn_serve_helper() {
  if (quitting_) return Error("the app is quitting");
  auto argv = helper_command({"serve"}, self_exe_);
  if (!argv) return argv.error();
  SpawnOptions options;
  options.input_pipe = true;
  auto run = spawner_.spawn(*argv, options);
  if (!run) return Error("can't start the search helper: " + run.error().text());
  ServeChild worker;
  worker.child = run->child;
  worker.input = std::move(run->input);
  worker.generation = next_generation_.fetch_add(1);
  worker.output_ended = std::make_shared<std::atomic<bool>>(false);
  worker.replies = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::lock_guard<std::mutex> hold(readers_lock_);
  join_ended_readers();
  // One reader per worker start, joined once its worker's output has ended
  // (at a later start, or when the object goes).
  readers_.push_back({std::thread(read_serve_replies, waiters_, std::move(run->output),
                                  worker.generation, worker.output_ended, worker.child,
                                  worker.replies),
                      worker.child, worker.output_ended});
  return worker;
}

Status ServeLink::write_to(ServeChild& worker, ServeWaiter& waiter, const std::string& line) {
  waiter.order.store(next_order_++);
  waiter.replies_at_write = worker.replies->load();
  waiter.generation.store(worker.generation);
  // The reader sets output_ended before its sweep: a waiter tagged after the
  // sweep sees it here, so no request is left in a worker that has gone.
  if (worker.output_ended->load()) return Error("the search helper stopped");
  // A worker that has already left closes its input (EPIPE): the same end
  // as one that leaves after the write, so the same words.
  if (Status put = write_all(worker.input.get(), line); !put) return Error("the search helper stopped");
  return {};
}

Result<json> ServeLink::request(json request, std::chrono::milliseconds limit) {
  if (request.is_null()) request = json::object();
  if (!request.is_object()) return Error("a request must be an object");
  std::uint64_t id = next_id_.fetch_add(1);
  request["id"] = id;
  std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";

  auto waiter = std::make_shared<ServeWaiter>();
  {
    std::lock_guard<std::mutex> hold(waiters_->lock);
    waiters_->by_id[id] = waiter;
  }
  auto forget = [&] {
    std::lock_guard<std::mutex> hold(waiters_->lock);
    waiters_->by_id.erase(id);
  };
  {
    std::lock_guard<std::mutex> hold(serve_child_lock);
    bool fresh = !serve_child || serve_child->child->ended() || serve_child->output_ended->load();
    if (fresh) {
      auto worker = spawn_serve_helper();
      if (!worker) {
        forget();
        return worker.error();
      }
      serve_child = std::move(*worker);  // the old one's input closes: it leaves
    }
    if (Status put = write_to(*serve_child, *waiter, line); !put) {
      auto worker = spawn_serve_helper();
      if (!worker) {
        forget();
        return worker.error();
      }
      serve_child = std::move(*worker);
      if (Status again = write_to(*serve_child, *waiter, line); !again) {
        forget();
        return again.error();
      }
    }
  }

  std::unique_lock<std::mutex> hold(waiter->lock);
  if (!waiter->ready.wait_for(hold, limit, [&] { return waiter->reply.has_value(); })) {
    hold.unlock();
    const std::uint64_t generation = waiter->generation.load();
    bool stuck = false;
    {
      std::lock_guard<std::mutex> hold_waiters(waiters_->lock);
      waiters_->by_id.erase(id);
      // The oldest request still waiting on its worker: the one it works on.
      stuck = true;
      for (const auto& [other_id, other] : waiters_->by_id)
        if (other->generation.load() == generation && other->order.load() < waiter->order.load())
          stuck = false;
    }
    hold.lock();
    // A reply routed between the time-out and the removal is still the answer.
    if (!waiter->reply) {
      hold.unlock();
      if (stuck) end_stuck_worker(generation, waiter->replies_at_write);
      return Error("the search took too long");
    }
  }
  return answer_of(*waiter->reply);
}

void ServeLink::end_stuck_worker(std::uint64_t generation, std::uint64_t replies_at_write) {
  std::lock_guard<std::mutex> hold(serve_child_lock);
  if (!serve_child || serve_child->generation != generation) return;
  // A worker that wrote a reply since is answering, only slowly or oddly.
  if (serve_child->replies->load() != replies_at_write) return;
  ServeChild worker = std::move(*serve_child);
  serve_child.reset();
  // Its reader then fails what else was written to it, and the next request
  // starts a new worker.
  end_worker_family(*worker.child);
}

void ServeLink::stop_serve_child() {
  std::lock_guard<std::mutex> hold(serve_child_lock);
  if (!serve_child) return;
  ServeChild worker = std::move(*serve_child);
  serve_child.reset();
  end_worker_family(*worker.child);
}

}  // namespace quenzo
