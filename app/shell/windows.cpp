// The two windows: the panel (small, frameless, above the others, out of the
// taskbar, built hidden at start, hidden when it loses the focus unless
// pinned) and the main window (built on first use; closing hides it). Both
// are transparent where the screen has an RGBA visual. Placement follows
// app/rules/placement.h on the monitor under the pointer.
#include <cmath>

#include "app/rules/placement.h"
#include "app/shell/shell.h"
#include "app/shell/web_setup.h"

namespace quenzo {

namespace {

gboolean hide_instead_of_close(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_widget_hide(widget);
  return TRUE;
}

// The panel loses the focus: its window stops being the active one. X sends
// focus-out events also for a window that never had the focus (as the
// pointer's focus moves), so only a change of the active state counts.
void panel_active_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* app = static_cast<App*>(data);
  GtkWindow* window = GTK_WINDOW(object);
  if (!gtk_window_is_active(window) && !app->pinned) gtk_widget_hide(GTK_WIDGET(window));
}

Rect physical(GdkMonitor* monitor) {
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  int s = gdk_monitor_get_scale_factor(monitor);
  return {r.x * s, r.y * s, r.width * s, r.height * s};
}

}  // namespace

void Shell::forget_window(GtkWidget* widget) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it)
    if (GTK_WIDGET((*it)->window) == widget) {
      g_object_unref((*it)->window);
      windows_.erase(it);
      return;
    }
}

ShellWindow* Shell::window(const std::string& label) {
  for (auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

ShellWindow* Shell::build_window(const std::string& label) {
  bool panel = label == "panel";
  auto w = std::make_unique<ShellWindow>();
  w->label = label;
  w->window = GTK_WINDOW(gtk_application_window_new(gtk_app_));
  gtk_window_set_title(w->window, panel ? "Quenzo Search" : "Quenzo");
  gtk_window_set_default_size(w->window, panel ? 820 : 1220, panel ? 560 : 780);
  gtk_window_set_decorated(w->window, FALSE);
  make_transparent(w->window);
  if (panel) {
    gtk_window_set_resizable(w->window, FALSE);
    gtk_window_set_keep_above(w->window, TRUE);
    gtk_window_set_skip_taskbar_hint(w->window, TRUE);
    gtk_window_set_skip_pager_hint(w->window, TRUE);
    g_signal_connect(w->window, "notify::is-active", G_CALLBACK(panel_active_changed), app_.get());
  } else {
    GdkGeometry hints{};
    hints.min_width = 860;
    hints.min_height = 560;
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(hide_instead_of_close), nullptr);
  }
  // The window keeps its widgets (and the view) while hidden; a panel closed
  // for good is forgotten, so later toggles find none.
  g_object_ref(w->window);
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                     static_cast<Shell*>(self)->forget_window(widget);
                   }), this);
  windows_.push_back(std::move(w));
  ShellWindow* made = windows_.back().get();
  made->view = make_view(label);
  gtk_container_add(GTK_CONTAINER(made->window), GTK_WIDGET(made->view));
  gtk_widget_show(GTK_WIDGET(made->view));
  return made;
}

void Shell::toggle_panel() {
  ShellWindow* p = window("panel");
  if (!p) return;
  GtkWidget* widget = GTK_WIDGET(p->window);
  if (gtk_widget_get_visible(widget) && gtk_window_is_active(p->window)) {
    gtk_widget_hide(widget);
    return;
  }
  load_lost_page(*p);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* fallback_monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(widget))
    fallback_monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!fallback_monitor) fallback_monitor = gdk_display_get_primary_monitor(display);
  if (!fallback_monitor && gdk_display_get_n_monitors(display) > 0)
    fallback_monitor = gdk_display_get_monitor(display, 0);
  std::optional<Rect> fallback;
  if (fallback_monitor) fallback = physical(fallback_monitor);

  std::optional<Point> cursor;
  std::vector<Rect> monitors;
  if (GdkSeat* seat = gdk_display_get_default_seat(display))
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      GdkMonitor* under = gdk_display_get_monitor_at_point(display, x, y);
      int s = under ? gdk_monitor_get_scale_factor(under) : 1;
      cursor = Point{double(x) * s, double(y) * s};
    }
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    monitors.push_back(physical(gdk_display_get_monitor(display, i)));

  if (auto monitor = panel_monitor(cursor, monitors, fallback)) {
    int scale = gtk_widget_get_scale_factor(widget);
    int w = 0, h = 0;
    gtk_window_get_size(p->window, &w, &h);
    IntPoint at = panel_position(*monitor, w * scale, h * scale);
    gtk_window_move(p->window, at.x / scale, at.y / scale);
  }
  gtk_window_present_with_time(p->window, GDK_CURRENT_TIME);
  gtk_widget_grab_focus(GTK_WIDGET(p->view));
  send_event_now("panel-shown", "null");
}

void Shell::show_main_window_now(const std::optional<std::string>& view, const std::optional<std::string>& query) {
  ShellWindow* m = window("main");
  bool fresh_page = false;
  if (!m) {
    m = build_window("main");
    fresh_page = true;
  } else {
    fresh_page = load_lost_page(*m);
  }
  // A page that starts now asks for the target once it runs: the event
  // below comes before it listens.
  if (fresh_page) {
    std::lock_guard<std::mutex> hold(app_->launch_lock);
    app_->launch = nlohmann::ordered_json{{"view", view ? nlohmann::ordered_json(*view) : nullptr},
                                          {"query", query ? nlohmann::ordered_json(*query) : nullptr}};
  }
  gtk_window_deiconify(m->window);
  gtk_widget_show(GTK_WIDGET(m->window));
  gtk_window_present_with_time(m->window, GDK_CURRENT_TIME);
  if (view || query) {
    nlohmann::ordered_json target{{"view", view ? nlohmann::ordered_json(*view) : nullptr},
                                  {"query", query ? nlohmann::ordered_json(*query) : nullptr}};
    send_event_now("navigate", target.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

WebKitWebView* Shell::automation_view() {
  // The driver's first browsing context is the main window's view, with its
  // page already loaded.
  ShellWindow* m = window("main");
  if (!m) m = build_window("main");
  return m->view;
}

void Shell::window_operation(ShellWindow& w, const std::string& operation) {
  if (operation == "minimize") {
    gtk_window_iconify(w.window);
  } else if (operation == "toggle_maximize") {
    if (gtk_window_is_maximized(w.window))
      gtk_window_unmaximize(w.window);
    else
      gtk_window_maximize(w.window);
  } else if (operation == "close") {
    // As a close request: the main window hides; the panel closes for good.
    if (w.label == "main")
      gtk_widget_hide(GTK_WIDGET(w.window));
    else
      gtk_window_close(w.window);
  } else if (operation == "hide") {
    gtk_widget_hide(GTK_WIDGET(w.window));
  } else if (operation == "start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
  }
}

}  // namespace quenzo
