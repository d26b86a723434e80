// The shell's fixed facts, built once at start on a thread of its own with
// an 8 MiB stack: names, version, identifier and a check that the embedded
// page is there. A failure there ends the program with exit code 101.
#pragma once

#include <optional>
#include <string>

namespace quenzo {

struct ShellContext {
  std::string product = "Quenzo";
  std::string version = "0.3.0";
  std::string identifier = "app.quenzo.search";
  std::string description = "Search the files on your computer by what's in them";
};

// Builds the context on the 8 MiB thread; on failure prints the Part's
// messages and exits (the thread cannot be made: a message; building
// failed: exit code 101).
ShellContext build_shell_context();

}  // namespace quenzo
