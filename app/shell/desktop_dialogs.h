// The pickers and the clipboard over GTK 3. Every call may come from any
// thread; the work runs on the main thread and the caller blocks until the
// dialog closes or the clipboard is set, so never call these from the main
// thread itself. Pickers are GtkFileChooserNative (the desktop's portal
// dialog where there is one), shown modal and answered asynchronously, so
// the main loop keeps running windows and events meanwhile.
#pragma once

#include "app/native/desktop_dialogs.h"

namespace quenzo {

class GtkDesktopDialogs : public FilePickers, public FileClipboard {
 public:
  std::optional<std::string> pick_example() override;
  std::vector<std::string> pick_folders() override;
  // Offers text/uri-list and x-special/gnome-copied-files and hands them to
  // the clipboard manager (gtk_clipboard_store), so a paste still works
  // after the application hides or ends.
  Status copy_files(const std::vector<std::string>& paths) override;
};

}  // namespace quenzo
