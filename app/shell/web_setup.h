// How our web views are drawn: the web process's painting, the caret, the
// views' settings and the windows' transparency. The shell's two windows and
// the page benchmark's bare view (its floor) are set up through these, so
// the floor draws as the pages do. Main thread only, after gtk_init, except
// paint_pages_on_processor, which runs before any thread starts.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quenzo {

// The web process paints tiles on the processor and composites them through
// GL (inherited by the web process; a value the user set stays).
void paint_pages_on_processor();

// The web processes' allocator hands freed memory back at once (inherited
// by the processes WebKit starts; a value the user set stays). Runs before
// any thread starts; this process's own allocator is set up already and
// does not change.
void give_back_freed_memory();

// The caret stands still (see the definition for why not blinking-off).
void steady_caret();

// A view's settings: no file access from file pages, no developer extras,
// no windows opened by scripts, no navigation gestures. The caller owns it.
WebKitSettings* page_settings();

// The window takes the screen's RGBA visual where there is one.
void make_transparent(GtkWindow* window);

}  // namespace quenzo
