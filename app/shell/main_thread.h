// on_main: runs fn on the GTK main thread (at once when already there),
// where every GTK and WebKit call belongs. Safe from any thread.
//
// MainAnswer: a value another thread waits for from the main thread (a key
// grab, a chooser's choice). Once the main loop has ended (end_main_waits)
// every wait, under way or later, answers its fallback: nothing can answer
// from a loop that no longer runs, and a thread left waiting would keep the
// quitting process alive for good.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quenzo {

inline void on_main(std::function<void()> fn) {
  auto* box = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The one gate every MainAnswer waits at.
struct MainWaits {
  std::mutex lock;
  std::condition_variable wake;
  bool ended = false;  // guarded by lock
};

inline MainWaits& main_waits() {
  static MainWaits gate;
  return gate;
}

// Called once the main loop has stopped: every waiter gets its fallback.
inline void end_main_waits() {
  MainWaits& gate = main_waits();
  {
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.ended = true;
  }
  gate.wake.notify_all();
}

template <class T>
class MainAnswer {
 public:
  // The first value given is the answer; later ones are dropped.
  void give(T value) {
    MainWaits& gate = main_waits();
    {
      std::lock_guard<std::mutex> hold(gate.lock);
      if (!value_) value_ = std::move(value);
    }
    gate.wake.notify_all();
  }

  // The value given, or `otherwise` once the main loop has ended.
  T wait(T otherwise) {
    MainWaits& gate = main_waits();
    std::unique_lock<std::mutex> hold(gate.lock);
    gate.wake.wait(hold, [&] { return value_.has_value() || gate.ended; });
    return value_ ? std::move(*value_) : std::move(otherwise);
  }

 private:
  std::optional<T> value_;  // guarded by the gate's lock
};

// Runs fn on the main thread and waits for its value; `otherwise` when the
// main loop has ended, before or during the wait.
template <class T>
T on_main_wait(std::function<T()> fn, T otherwise) {
  auto answer = std::make_shared<MainAnswer<T>>();
  on_main([answer, fn = std::move(fn)] { answer->give(fn()); });
  return answer->wait(std::move(otherwise));
}

}  // namespace quenzo
