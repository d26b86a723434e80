#include "app/shell/file_drops.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text/path_json.h"

namespace quenzo {

namespace {

constexpr const char* kUriList = "text/uri-list";

struct DropState {
  bool inside = false;   // "enter" sent, "leave" not yet
  bool awaiting = false; // a drop asked for its data
};

DropState& state_of(GtkWidget* widget) {
  return *static_cast<DropState*>(g_object_get_data(G_OBJECT(widget), "quenzo-drop"));
}

// Only drags from other programs that offer a file list are ours.
bool is_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    bool found = g_strcmp0(name, kUriList) == 0;
    g_free(name);
    if (found) return true;
  }
  return false;
}

// Each path goes as a member "path" the way every reply writes one: its text,
// and beside it its exact bytes when the name is not UTF-8.
void tell_page(GtkWidget* widget, const char* type, const std::vector<std::string>& paths = {}) {
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& path : paths) {
    nlohmann::json item = nlohmann::json::object();
    put_path(item, "path", path);
    list.push_back(std::move(item));
  }
  std::string script = std::string("globalThis.__quenzoDrop?.(\"") + type + "\"," +
                       list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget), script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_file_drag(context)) return FALSE;
  DropState& s = state_of(widget);
  if (!s.inside) {
    s.inside = true;
    tell_page(widget, "enter");
  }
  tell_page(widget, "over");
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;  // WebKit's own handler never sees it
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (!is_file_drag(context)) return;
  DropState& s = state_of(widget);
  if (s.inside) tell_page(widget, "leave");
  s.inside = false;
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_file_drag(context)) return FALSE;
  state_of(widget).awaiting = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer) {
  DropState& s = state_of(widget);
  if (!s.awaiting) return;
  s.awaiting = false;
  s.inside = false;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      // Only local files: a dropped web address names nothing we can index.
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (!paths.empty()) tell_page(widget, "drop", paths);
}

}  // namespace

void accept_file_drops(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), "quenzo-drop", new DropState,
                         [](gpointer p) { delete static_cast<DropState*>(p); });
  // WebKit's handlers are the class's, run last: ours run first and stop
  // the emission for file drags only.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

}  // namespace quenzo
