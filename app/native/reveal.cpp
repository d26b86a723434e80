#include "app/native/reveal.h"

#include <gio/gio.h>
#include <sys/stat.h>

namespace quenzo {

namespace {

constexpr const char* kCouldNotOpen = "the desktop couldn't open it";

bool show_items(const char* uri, int limit_ms) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  const char* uris[] = {uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, limit_ms, nullptr, &error);
  g_object_unref(bus);
  g_clear_error(&error);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

bool is_folder(const char* path) {
  struct stat st {};
  return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder goes to the program for folders by name: the default launch
// would pick a program by what the path is, and a path from the page may
// name a program or a launcher.
bool open_folder(GFile* folder) {
  char* path = g_file_get_path(folder);
  bool ok = is_folder(path);
  g_free(path);
  if (!ok) return false;
  GAppInfo* app = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (!app) return false;
  GList uris{};
  char* uri = g_file_get_uri(folder);
  uris.data = uri;
  GError* error = nullptr;
  ok = g_app_info_launch_uris(app, &uris, nullptr, &error);
  g_clear_error(&error);
  g_free(uri);
  g_object_unref(app);
  return ok;
}

}  // namespace

Status reveal_in_file_manager(const std::string& path, int limit_ms) {
  // Only what is there: a path through a file ("/usr/bin/id/x") names nothing.
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return Error("the file isn't there any more");
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  bool shown = show_items(uri, limit_ms);
  g_free(uri);
  if (shown) {
    g_object_unref(file);
    return {};
  }
  GFile* parent = g_file_get_parent(file);
  g_object_unref(file);
  if (!parent) return Error(kCouldNotOpen);
  bool opened = open_folder(parent);
  g_object_unref(parent);
  if (!opened) return Error(kCouldNotOpen);
  return {};
}

}  // namespace quenzo
