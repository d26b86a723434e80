#include "app/shell/web_setup.h"

#include <cstdlib>

namespace quenzo {

void paint_pages_on_processor() {
  // Painted through GL, each painting thread keeps a GL context and caches
  // of its own, which on a machine without a GPU (Mesa's software GL) held
  // 100-200 MB more for frames no faster.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

void give_back_freed_memory() {
  // glibc raises its mmap threshold to the size of each large block freed,
  // up to 32 MB, so that after the first pictures, tiles and GL buffers are
  // let go, later ones of that size come from the heap and stay in it once
  // freed: the web process grows with every page of cards and every drawing
  // of the backdrop and gives almost nothing back. Fixed thresholds keep
  // large blocks mapped on their own (unmapped when freed) and trim the
  // heap's free top. Measured under Mesa's software GL: 15-20 MB less
  // at rest in both themes. The workers keep glibc's own behaviour (the
  // spawner leaves these out of their environment).
  setenv("MALLOC_MMAP_THRESHOLD_", "131072", 0);
  setenv("MALLOC_TRIM_THRESHOLD_", "131072", 0);
}

void steady_caret() {
  // A blinking caret makes the web process draw the window again twice a
  // second, and drawn in software that is the whole glassy page: a page
  // with nothing happening would never rest. GTK's own entries stop
  // blinking after a few seconds; WebKit never does, so its caret stands.
  // It stands by blinking once in weeks rather than not at all: WebKit's
  // caret with blinking turned off asks for a new frame at every frame
  // for as long as it is shown, which kept a window with a focused search
  // box drawing 60 empty frames a second. The settings are this process's
  // only, passed on to the web process.
  if (GtkSettings* gtk = gtk_settings_get_default())
    g_object_set(gtk, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", G_MAXINT, nullptr);
}

WebKitSettings* page_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  return settings;
}

void make_transparent(GtkWindow* window) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
    gtk_widget_set_visual(GTK_WIDGET(window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }
  // Without an RGBA visual the page's own tint shows over the window's
  // opaque background.
}

}  // namespace quenzo
