// check_roots: the roots an index run walks, from the settings' list. A root
// or exclude path holding a NUL character is left out: the system calls
// would cut it at the NUL, so the walk would read another folder than the
// one its rows would name. A trailing "/" is dropped, and roots that then
// name the same folder count once (the first one's excludes hold). Each
// entry left out gets a note naming it; `kept` lists the folders (the part
// of a left-out root before its NUL) whose rows a sync must keep although
// they are not walked. Pure; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "core/settings/config.h"

namespace quenzo {

struct CheckedRoots {
  std::vector<Root> roots;         // to walk, in the settings' order
  std::vector<std::string> notes;  // one per entry left out
  std::vector<std::string> kept;   // folders whose rows stay though not walked
};

CheckedRoots check_roots(const std::vector<Root>& roots);

}  // namespace quenzo
