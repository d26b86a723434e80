#include "app/shell/hotkey.h"

#include <gdk/gdk.h>
#include <keybinder.h>

#include <map>
#include <memory>

#include "app/rules/hotkey_text.h"

namespace quenzo {

namespace {

std::map<std::string, std::unique_ptr<std::function<void()>>>& handlers() {
  static std::map<std::string, std::unique_ptr<std::function<void()>>> h;
  return h;
}

void pressed(const char*, void* data) { (*static_cast<std::function<void()>*>(data))(); }

}  // namespace

bool hotkeys_available() {
  GdkDisplay* display = gdk_display_get_default();
  return display && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkX11Display") == 0;
}

Status register_hotkey(const std::string& text, std::function<void()> on_press) {
  static bool ready = (keybinder_init(), true);
  (void)ready;
  auto accel = hotkey_accelerator(text);
  // The reason alone: the settings' save puts it into the sentence the user reads.
  if (!accel) return Error("\"" + text + "\" is not a shortcut");
  auto handler = std::make_unique<std::function<void()>>(std::move(on_press));
  // keybinder calls the handler on the key press only.
  if (!keybinder_bind(accel->c_str(), pressed, handler.get()))
    return Error(*accel + " is taken");
  handlers()[text] = std::move(handler);
  return {};
}

void unregister_hotkey(const std::string& text) {
  auto accel = hotkey_accelerator(text);
  if (!accel) return;
  keybinder_unbind_all(accel->c_str());
  handlers().erase(text);
}

}  // namespace quenzo
