// Showing a file or folder in the file manager: org.freedesktop.FileManager1's
// ShowItems over the session bus (the file manager selects it); without that
// service, the containing folder is opened with the desktop's default
// program for folders (inode/directory), never with a program chosen by the
// path itself. Only a path that exists is shown. Errors: "the file isn't
// there any more", "the desktop couldn't open it". Safe from any thread;
// waits at most `limit_ms` for the file manager's answer.
#pragma once

#include <string>

#include "base/error.h"

namespace quenzo {

Status reveal_in_file_manager(const std::string& path, int limit_ms = 10000);

}  // namespace quenzo
