// Files dragged from another program onto a view reach that view's page as
// local paths (shell.js's onDragDrop), in place of WebKit's own handling,
// which would give the page nameless File objects or try to open the file.
// Drags that start inside the application are left to WebKit. Main thread.
#pragma once

#include <webkit2/webkit2.h>

namespace quenzo {

void accept_file_drops(WebKitWebView* view);

}  // namespace quenzo
