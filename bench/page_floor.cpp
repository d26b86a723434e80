// The page benchmark's floor: one bare web view the size of the main
// window, set up as the shell sets up its own (the same painting, caret,
// view settings and transparent window), showing a plain page from a file
// and driven through WebKitWebDriver like the application. Whatever the
// renderer costs such a view, the real pages are measured against.
// Usage (started by the driver): page_floor PAGE_FILE DATA_FOLDER
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "app/shell/web_setup.h"

namespace {

WebKitWebView* view = nullptr;

WebKitWebView* answer_create_web_view(WebKitAutomationSession*, gpointer) { return view; }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "page floor");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(answer_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: page_floor PAGE_FILE DATA_FOLDER\n");
    return 2;
  }
  quenzo::paint_pages_on_processor();
  quenzo::give_back_freed_memory();
  gtk_init(&argc, &argv);
  quenzo::steady_caret();
  std::string data = argv[2];
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", (data + "/data").c_str(), "base-cache-directory", (data + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Page floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1220, 780);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  quenzo::make_transparent(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitSettings* settings = quenzo::page_settings();
  // The floor's page and its pictures are files.
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                      "is-controlled-by-automation", TRUE, nullptr));
  g_object_unref(settings);
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  if (!uri) {
    std::fprintf(stderr, "page_floor: not a file path: %s\n", argv[1]);
    return 2;
  }
  webkit_web_view_load_uri(view, uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
