// quenzo's entry: raises the descriptor limit, moves a former data folder
// into place, forces GDK's X11 back-end on Wayland (global pointer position,
// window moves and key grabs need it) unless the user chose one, has the
// web process paint on the processor, builds the shell context and runs the
// application. Start options and second starts are read by the shell.
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>

#include "app/core/migrate_home.h"
#include "app/shell/descriptor_limit.h"
#include "app/shell/shell.h"
#include "app/shell/shell_context.h"
#include "app/shell/web_setup.h"

int main(int argc, char** argv) {
  quenzo::raise_descriptor_limit();
  quenzo::migrate_legacy_home();
  if (!std::getenv("GDK_BACKEND") && std::getenv("WAYLAND_DISPLAY")) gdk_set_allowed_backends("x11");
  // Set here, before any thread starts: the web process inherits it.
  quenzo::paint_pages_on_processor();
  quenzo::give_back_freed_memory();
  quenzo::build_shell_context();
  // Tests drive the real windows only when they ask for it.
  const char* automation = std::getenv("QUENZO_AUTOMATION");
  quenzo::Shell shell(automation && std::strcmp(automation, "1") == 0);
  return shell.run(argc, argv);
}
