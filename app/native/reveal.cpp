#include "app/native/reveal.h"

#include <gio/gio.h>


namespace quenzo {

namespace {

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

}  // namespace

Status reveal_in_file_manager(const std::string& path, int limit_ms) {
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
  if (!parent) return Error("the desktop couldn't open it");
  char* folder_uri = g_file_get_uri(parent);
  g_object_unref(parent);
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(folder_uri, nullptr, &error);
  g_free(folder_uri);
  g_clear_error(&error);
  if (!ok) return Error("the desktop couldn't open it");
  return {};
}

}  // namespace quenzo
