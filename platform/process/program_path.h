// Where programs are: this program's own path and folder, read from
// /proc/self/exe (the file the process runs, links resolved), and whether a
// path is a program one may run. The worker, its kit programs and the
// embedding back-ends are found beside the running program. Any thread.
#pragma once

#include <string>

#include "base/error.h"

namespace quenzo {

// The absolute path of the running program, however long; the system's
// text ("No such file or directory") when it cannot be read.
Result<std::string> own_program_path();

// The folder holding the running program, without a final slash ("/" for
// a program at the root); "" when its path cannot be read.
std::string own_program_folder();

// A regular file (after links) that this process may execute.
bool is_runnable_file(const std::string& path);

}  // namespace quenzo
