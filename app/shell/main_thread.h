// on_main: runs fn on the GTK main thread (at once when already there),
// where every GTK and WebKit call belongs. Safe from any thread.
#pragma once

#include <glib.h>

#include <functional>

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

}  // namespace quenzo
