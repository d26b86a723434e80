// Tray: our own StatusNotifierItem on the session bus (Activate, which a
// left click sends, toggles the panel; ToolTip carries the index status; the
// icon goes as pixmap data) with its menu exported through libdbusmenu-glib
// ("search", "window", "pause", "settings", "quit"). It registers with
// org.kde.StatusNotifierWatcher whenever one is on the bus, also one that
// appears later; with none the application runs on without a tray. Main
// thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "base/error.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace quenzo {

class Tray {
 public:
  // on_activate: the left click; on_menu: the chosen item's id.
  Tray(std::function<void()> on_activate, std::function<void(const std::string&)> on_menu);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Builds the menu and exports the item; fails when the session bus or
  // the item's object cannot be had.
  Status start();

  void set_tooltip(const std::string& text);
  void set_pause_title(const std::string& title);

  // Called by GDBus and dbusmenu (public for their C callbacks).
  GVariant* property(const char* name);
  void activate() { on_activate_(); }
  void menu_chosen(const std::string& id) { on_menu_(id); }
  void register_with_watcher();

 private:
  std::function<void()> on_activate_;
  std::function<void(const std::string&)> on_menu_;
  GDBusConnection* bus_ = nullptr;
  guint object_id_ = 0, watch_id_ = 0, name_id_ = 0;
  std::string bus_name_;
  std::string tooltip_ = "Quenzo";
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  DbusmenuMenuitem* pause_item_ = nullptr;
};

}  // namespace quenzo
